// The equaliser page in the running application with the "VT-MP" component loaded, clicked as a
// user clicks it: bands, presets from the shipped eq.xml, user curves across a restart, reset and
// the switch; the curve file's reader on its own; damaged stored states.
#include "ComponentSlots.h"
#include "EqPanel.h"
#include "EqPresets.h"
#include "MainWindow.h"
#include "PageClicks.h"
#include "PelmorApplication.h"
#include "SettingsStore.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace vel::ui;
using vel::panels::EqPanel;
using vel::panels::EqPresets;
using vel::uitest::click;
using vel::uitest::clickSliderAt;
using vel::uitest::pump;

namespace
{
// Returns -1 when the band has no parameter, a value outside every value the tests compare
// against, so a missing band fails each EXPECT_NEAR instead of passing by chance.
float parameterValue (int band)
{
    auto* parameter = vel::engine::getEqualiserSlot().getParameter (band);
    return parameter != nullptr ? parameter->getValue() : -1.0f;
}

// Fixture: each test gets an empty settings store, a language choice file and a copy of the built
// components, then starts the application itself with start(), so a test can call stop() and
// start() again to restart it.
class EqualiserPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vel::uitest::startWithoutSettings();
        // Written before start() so the application finds a language choice when it initialises.
        installation.writeLanguageChoice ("<lang-set><default>2</default></lang-set>");
        // The components are copied into the installation so the engine can load the equaliser
        // slot that start() asserts on.
        vel::uitest::getBuildBinFolder().getChildFile ("comps").copyDirectoryTo (installation.file ("comps"));
    }

    void TearDown() override { stop(); }

    void start()
    {
        application = std::make_unique<pelmorApplication>();
        // pump(100) lets queued messages run before the slot is checked; a failed ASSERT_TRUE
        // returns only from start(), so a test goes on with whatever state it has.
        application->initialise ({});
        pump (100);
        ASSERT_TRUE (vel::engine::getEqualiserSlot().isLoaded());
    }

    void stop()
    {
        // The null check means a test that never started, or already stopped, can reach stop()
        // again from TearDown.
        if (application != nullptr)
            application->shutdown();
        application.reset();
    }

    // Goes through the current application each time, so after a restart it reaches the new page
    // and never one from the stopped run.
    EqPanel& page() { return application->getMainWindow()->getMainComponent().getRightPanel().getEqualiserPage(); }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    std::unique_ptr<pelmorApplication> application;
};
} // namespace

TEST_F (EqualiserPage, BandsSetTheirParameterAndTheStateIsStoredAtDragEnd)
{
    start();
    const struct
    {
        int band;
        double gain;
        float parameter;
    } cases[] = {{0, -12.0, 0.25f}, {7, 0.0, 0.5f}, {14, 12.0, 0.75f}, {3, 6.0, 0.625f}};

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.band);
        // Band 3 comes last, so its drag is the one whose stored state the restart below must
        // bring back.
        clickSliderAt (page().getBand (each.band), each.gain);
        EXPECT_EQ (page().getBand (each.band).getValue(), each.gain);
        EXPECT_NEAR (parameterValue (each.band), each.parameter, 1.0e-4f);
    }

    // The state of the last drag is what the next start brings back.
    EXPECT_TRUE (getUserSettings().getValue ("eq2 state").isNotEmpty());
    // stop() then start() in the same process is a restart; band 14 must also survive, although it
    // was dragged before band 3.
    stop();
    start();
    EXPECT_EQ (page().getBand (3).getValue(), 6.0);
    EXPECT_NEAR (parameterValue (14), 0.75f, 1.0e-4f);
}

TEST_F (EqualiserPage, PresetButtonsApplyTheShippedCurves)
{
    start();
    // The curves are read from the source tree by their own reader, so the page is compared with
    // the file rather than with itself.
    EqPresets shipped;
    shipped.load (vel::uitest::getSourceContentFolder().getChildFile ("setting/eq.xml"));

    // Only choices 0 to 2 are presets; the later tests show choices 3 and 4 select user slots 1
    // and 2.
    for (int preset = 0; preset < 3; ++preset)
    {
        SCOPED_TRACE (EqPresets::names[(size_t) preset]);
        click (page().getChoice (preset));
        EXPECT_TRUE (page().getChoice (preset).getToggleState());
        EXPECT_FALSE (page().getSaveButton().isVisible());
        const auto& curve = shipped.getCurve (preset);
        for (int band = 0; band < vel::panels::eqBandCount; ++band)
        {
            EXPECT_EQ (page().getBand (band).getValue(), curve[(size_t) band]);
            EXPECT_NEAR (parameterValue (band), EqPanel::toParameter (curve[(size_t) band]), 1.0e-4f);
        }
    }
    // The game curve is a curve, so the check above looked at real values.
    const auto& game = shipped.getCurve (0);
    EXPECT_NE (*std::min_element (game.begin(), game.end()), *std::max_element (game.begin(), game.end()));

    // A preset is not the stored state; reset flattens without touching the choice.
    click (page().getResetButton());
    // Reset does not stay pressed after the click.
    EXPECT_FALSE (page().getResetButton().getToggleState());
    EXPECT_TRUE (page().getChoice (2).getToggleState());
    for (int band = 0; band < vel::panels::eqBandCount; ++band)
        EXPECT_NEAR (parameterValue (band), 0.5f, 1.0e-4f);
    // Settings started empty, so this shows that neither the presets nor reset wrote the stored
    // state.
    EXPECT_FALSE (getUserSettings().containsKey ("eq2 state"));
}

TEST_F (EqualiserPage, ASavedUserCurveSurvivesARestart)
{
    start();
    click (page().getChoice (4)); // user slot 2, empty: flat, save offered
    // Choice index 4 gives slot 2: the slot number is the choice index minus 2.
    EXPECT_EQ (page().getCurrentSlot(), 2);
    EXPECT_TRUE (page().getSaveButton().isVisible());
    for (int band = 0; band < vel::panels::eqBandCount; ++band)
        EXPECT_NEAR (parameterValue (band), 0.5f, 1.0e-4f);

    clickSliderAt (page().getBand (5), -7.0);
    clickSliderAt (page().getBand (10), 9.0);
    click (page().getSaveButton());
    // The slot number is part of the key, so slot 2 is stored under "diyeq2".
    const auto saved = getUserSettings().getValue ("diyeq2");
    EXPECT_TRUE (saved.isNotEmpty());
    // Checks the settings file on disk, which the restart below reads, not only the store in
    // memory.
    EXPECT_TRUE (getSettingsOptions().getDefaultFile().loadFileAsString().contains ("diyeq2"));

    // A preset hides save again; the slot keeps its curve.
    click (page().getChoice (1));
    EXPECT_FALSE (page().getSaveButton().isVisible());
    EXPECT_EQ (getUserSettings().getValue ("diyeq2"), saved);

    stop();
    start();
    // A preset is picked first, so the values checked next come from loading slot 2 by a click and
    // not from what the page showed at start.
    click (page().getChoice (0));
    click (page().getChoice (4));
    EXPECT_EQ (page().getBand (5).getValue(), -7.0);
    EXPECT_EQ (page().getBand (10).getValue(), 9.0);
    EXPECT_NEAR (parameterValue (10), EqPanel::toParameter (9.0), 1.0e-4f);
}

TEST_F (EqualiserPage, SwitchIsOnOnlyWhenStoredAsOne)
{
    const std::pair<const char*, bool> stored[] = {
        {nullptr, false}, {"0", false}, {"2", false}, {"on", false}, {"1", true}};
    for (const auto& [value, on] : stored)
    {
        SCOPED_TRACE (value != nullptr ? value : "(absent)");
        // Cleared and saved before each start, so each run sees only this case's value on disk.
        getUserSettings().clear();
        if (value != nullptr)
            getUserSettings().setValue ("eq switch", value);
        getUserSettings().saveIfNeeded();
        start();
        EXPECT_EQ (page().getSwitch().getToggleState(), on);
        stop();
    }

    start();
    click (page().getSwitch());
    // The last case left "1" stored, so the switch starts on, the first click writes "0" and the
    // second writes "1".
    EXPECT_EQ (getUserSettings().getValue ("eq switch"), "0");
    click (page().getSwitch());
    EXPECT_EQ (getUserSettings().getValue ("eq switch"), "1");
}

TEST_F (EqualiserPage, UndecodableStatesGiveAnEmptyBlockAndLoseNothingElse)
{
    getUserSettings().setValue ("eq2 state", "not a state at all");
    getUserSettings().setValue ("diyeq1", "12.#####");
    // An unrelated key, to show that damaged equaliser entries cost no other setting.
    getUserSettings().setValue ("mic type", "2");
    getUserSettings().saveIfNeeded();
    start();
    click (page().getChoice (3));
    // The slot is still selected although its stored curve cannot be read.
    EXPECT_EQ (page().getCurrentSlot(), 1);
    // The page leaves the damaged strings as they were rather than rewriting them.
    EXPECT_EQ (getUserSettings().getValue ("eq2 state"), "not a state at all");
    EXPECT_EQ (getUserSettings().getValue ("diyeq1"), "12.#####");
    EXPECT_EQ (getUserSettings().getValue ("mic type"), "2");
}

TEST (EqCurveFile, GainsReadAsWholeNumbersAndWhatIsMissingIsFlat)
{
    const std::pair<const char*, int> texts[] = {{" -3dB", -3},  {"dB", 0},  {"", 0},    {"+4", 4},
                                                 {"\n\t12", 12}, {"7.9", 7}, {"- 3", 0}, {"--2", 0}};
    for (const auto& [text, gain] : texts)
        EXPECT_EQ (EqPresets::readGain (juce::CharPointer_UTF8 (text)), gain) << "\"" << text << "\"";

    EqPresets presets;
    // Tag names match without regard to case (ROCK gives curve 3); bands are read from child
    // elements in order and bands past the last child stay 0; "game" holds only text, so it gives
    // a flat curve.
    const auto root = juce::parseXML ("<x><ROCK><a>5</a><b> -3dB</b></ROCK><bass/><game>1</game></x>");
    ASSERT_NE (root, nullptr);
    presets.loadFromXml (*root);
    EXPECT_EQ (presets.getCurve (3)[0], 5);
    EXPECT_EQ (presets.getCurve (3)[1], -3);
    EXPECT_EQ (presets.getCurve (3)[2], 0);
    EXPECT_EQ (presets.getCurve (5), vel::panels::EqCurve{});
    EXPECT_EQ (presets.getCurve (0), vel::panels::EqCurve{});

    vel::uitest::ScratchFolder folder;
    const auto broken = folder.getFolder().getChildFile ("eq.xml");
    broken.replaceWithText ("<eq><game><b>5</b>");
    // A truncated file gives flat curves rather than keeping partial values.
    presets.load (broken);
    EXPECT_EQ (presets.getCurve (0), vel::panels::EqCurve{});
    // After a missing file, curve 3 is flat although it held 5 before, so load replaces every
    // earlier curve.
    presets.load (folder.getFolder().getChildFile ("missing.xml"));
    EXPECT_EQ (presets.getCurve (3), vel::panels::EqCurve{});
}
