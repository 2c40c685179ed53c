// The microphone page inside the main window, clicked as a user clicks it: what it posts reaches
// the effect host through the right panel in order, what it stores comes back at the next start,
// and stored values it did not write leave it in its built state.
#include "MainComponent.h"
#include "MicPanel.h"
#include "MyMessage.h"
#include "PageClicks.h"
#include "SettingsStore.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace vel::ui;
using vel::panels::MicPanel;
using vel::uitest::click;
using vel::uitest::pump;
using vel::uitest::pumpUntil;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Stands where the engine's effect host will be: writes down each effect request it receives.
struct EffectHost : juce::MessageListener
{
    void handleMessage (const juce::Message& message) override
    {
        if (auto* my = dynamic_cast<const MyMessage*> (&message); my != nullptr && my->code == messageCode::loadEffect)
            received.add (my->text1);
    }
    juce::StringArray received;
};

class MicrophonePage : public ::testing::Test
{
protected:
    void SetUp() override { vel::uitest::startWithoutSettings(); }

    void TearDown() override { component.reset(); }

    // Builds the window's content with stored settings; the host listens before the first post
    // is delivered.
    void build (std::initializer_list<std::pair<const char*, const char*>> stored = {})
    {
        for (const auto& [key, value] : stored)
            getUserSettings().setValue (key, value);
        component.reset();
        host.received.clear();
        component = std::make_unique<MainComponent>();
        component->getRightPanel().setEffectRequestTarget (&host);
        pump (100);
    }

    MicPanel& page() { return component->getRightPanel().getMicrophonePage(); }

    int countOn()
    {
        int on = page().getPlainVoiceButton().getToggleState() ? 1 : 0;
        for (int type = 1; type <= 2; ++type)
            for (int index = 0; index < 6; ++index)
                on += page().getEffectButton (type, index).getToggleState() ? 1 : 0;
        return on;
    }

    bool effectsEnabled (bool expected)
    {
        for (int type = 1; type <= 2; ++type)
            for (int index = 0; index < 6; ++index)
                if (page().getEffectButton (type, index).isEnabled() != expected)
                    return false;
        return true;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    EffectHost host;
    std::unique_ptr<MainComponent> component;
};
} // namespace

TEST_F (MicrophonePage, FreshSettingsPostThePlainVoiceTwiceWithTheEffectsOff)
{
    build();
    EXPECT_EQ (host.received, juce::StringArray (utf8 (MicPanel::plainVoice), utf8 (MicPanel::plainVoice)));
    EXPECT_FALSE (page().getSwitch().getToggleState());
    EXPECT_TRUE (effectsEnabled (false));

    // A disabled button does not answer the mouse.
    click (page().getEffectButton (1, 0));
    pump (50);
    EXPECT_EQ (host.received.size(), 2);
    EXPECT_FALSE (getUserSettings().containsKey ("mic type"));
}

TEST_F (MicrophonePage, ClickedEffectsArePostedInOrderAndComeBackAtTheNextStart)
{
    build ({{"mic type", "1"}, {"mic index", "0"}});
    EXPECT_TRUE (page().getSwitch().getToggleState());
    EXPECT_TRUE (effectsEnabled (true));
    host.received.clear();

    // The voice changers shown beside the singing effects, then one of those, then the same again.
    const std::pair<int, int> clicks[] = {{2, 2}, {2, 4}, {1, 4}, {1, 4}};
    juce::StringArray expected;
    for (const auto& [type, index] : clicks)
    {
        auto& button = page().getEffectButton (type, index);
        ASSERT_TRUE (button.isVisible());
        click (button);
        expected.add (utf8 (MicPanel::effectNames[(size_t) type - 1][(size_t) index]));
        EXPECT_TRUE (button.getToggleState());
        EXPECT_EQ (countOn(), 1);
        EXPECT_EQ (getUserSettings().getIntValue ("mic type"), type);
        EXPECT_EQ (getUserSettings().getIntValue ("mic index"), index);
    }
    ASSERT_TRUE (pumpUntil ([&] { return host.received.size() == expected.size(); }, 2000));
    EXPECT_EQ (host.received, expected);

    // Written through to the file at once, and restored from it.
    EXPECT_TRUE (getSettingsOptions().getDefaultFile().loadFileAsString().contains ("mic index"));
    build();
    EXPECT_EQ (host.received, juce::StringArray (utf8 (MicPanel::plainVoice), utf8 ("唱歌/压声喊麦")));
    EXPECT_TRUE (page().getEffectButton (1, 4).getToggleState());
}

TEST_F (MicrophonePage, AStoredEffectWithoutAButtonIsStillChosen)
{
    build ({{"mic type", "2"}, {"mic index", "0"}});
    EXPECT_EQ (host.received, juce::StringArray (utf8 (MicPanel::plainVoice), utf8 ("变声/男变女")));
    EXPECT_TRUE (page().getEffectButton (2, 0).getToggleState());
    EXPECT_FALSE (page().getEffectButton (2, 0).isVisible());
    EXPECT_EQ (countOn(), 1);
}

TEST_F (MicrophonePage, SwitchOffPostsThePlainVoiceAndOnPostsNothing)
{
    build ({{"mic type", "2"}, {"mic index", "5"}});
    host.received.clear();

    click (page().getSwitch());
    EXPECT_FALSE (page().getSwitch().getToggleState());
    EXPECT_TRUE (effectsEnabled (false));
    EXPECT_EQ (countOn(), 0);
    EXPECT_EQ (getUserSettings().getIntValue ("mic type", -1), 0);
    // The switch leaves the index alone.
    EXPECT_EQ (getUserSettings().getIntValue ("mic index", -1), 5);

    click (page().getSwitch());
    EXPECT_TRUE (effectsEnabled (true));
    pump (100);
    EXPECT_EQ (host.received, juce::StringArray (utf8 (MicPanel::plainVoice)));
}

TEST_F (MicrophonePage, StoredValuesItDidNotWriteLeaveItsBuiltState)
{
    const struct
    {
        const char* type;
        const char* index;
        int posts;
        bool switchOn;
        bool plainOn;
    } cases[] = {
        {"7", "0", 1, false, true},   // no such group: the built state, buttons enabled
        {"1", "9", 1, true, true},    // no such entry: the switch on, nothing chosen
        {"abc", "2", 2, false, true}, // reads as 0: the plain voice
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (juce::String (each.type) + "/" + each.index);
        getUserSettings().setValue ("diyeq2", "keep me");
        build ({{"mic type", each.type}, {"mic index", each.index}});
        EXPECT_EQ (host.received.size(), each.posts);
        EXPECT_EQ (page().getSwitch().getToggleState(), each.switchOn);
        EXPECT_EQ (page().getPlainVoiceButton().getToggleState(), each.plainOn);
        EXPECT_EQ (getUserSettings().getValue ("mic type"), each.type);
        EXPECT_EQ (getUserSettings().getValue ("diyeq2"), "keep me");
    }
}
