// The noise reducers' editors: their controls, what they show with the component loaded and
// missing, and that each drives the instance behind its own processor.
#include "ComponentSlots.h"
#include "DenoiseEditors.h"
#include "DenoisePlugins.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace vel::enginetest
{

namespace
{
// Builds the string from UTF-8 bytes, so expected texts written as byte escapes compare as
// characters.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// -1 is returned when the slot has no parameter at that index. It lies outside the 0..1 range the
// tests expect, so a missing parameter fails the comparison instead of passing by accident.
float parameterValue (engine::NoiseSlot which, int index)
{
    auto* parameter = engine::getNoiseSlot (which).getParameter (index);
    return parameter != nullptr ? parameter->getValue() : -1.0f;
}

template <typename Editor> std::unique_ptr<Editor> openEditor (engine::ForwardingProcessor& processor)
{
    // Ownership moves to the typed pointer only after the cast succeeds. If the processor made an
    // editor of another type, the empty result is returned and the original unique_ptr deletes
    // that editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* typed = dynamic_cast<Editor*> (editor.get());
    if (typed == nullptr)
        return {};
    editor.release();
    return std::unique_ptr<Editor> (typed);
}

std::vector<juce::Label*> labelsOf (juce::Component& c)
{
    // Looks only at direct children, in child order; the index checks in the first test rely on
    // that order.
    std::vector<juce::Label*> labels;
    for (auto* child : c.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            labels.push_back (label);
    return labels;
}
} // namespace

TEST (DenoiseEditor, HasItsControlsWhereTheyBelong)
{
    // The layout is checked without the noise-reduction components installed.
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    engine::DenoisePluginC processor;
    auto editor = openEditor<panels::DenoiseEditorC> (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 250);
    EXPECT_EQ (editor->getHeight(), 130);

    const auto labels = labelsOf (*editor);
    ASSERT_EQ (labels.size(), 3u);
    EXPECT_EQ (labels[0]->getText(), utf8 ("\xe9\x98\x88\xe5\x80\xbc:"));
    EXPECT_EQ (labels[0]->getBounds(), juce::Rectangle<int> (10, 10, 40, 30));
    EXPECT_EQ (labels[1]->getText(), utf8 ("\xe5\xbc\xba\xe5\xba\xa6:"));
    EXPECT_EQ (labels[1]->getBounds(), juce::Rectangle<int> (10, 50, 40, 30));
    EXPECT_EQ (labels[2]->getText(), utf8 ("(\xe6\x95\xb0\xe5\x80\xbc\xe8\xb6\x8a\xe5\xa4\xa7,\xe9\x99\x8d\xe5\x99\xaa"
                                           "\xe6\x95\x88\xe6\x9e\x9c\xe8\xb6\x8a\xe5\xa5\xbd,\xe4\xbd\x86\xe6\x98\xaf"
                                           "\xe9\x9f\xb3\xe8\xb4\xa8\xe6\x8d\x9f\xe5\xa4\xb1\xe4\xb9\x9f\xe8\xb6\x8a"
                                           "\xe5\xa4\xa7)"));
    EXPECT_EQ (labels[2]->getBounds(), juce::Rectangle<int> (10, 90, 230, 20));

    // Both sliders share the range 0 to 100 in whole steps, with a read-only text box 40 pixels
    // wide on the right.
    for (auto* slider : {&editor->getThresholdSlider(), &editor->getStrengthSlider()})
    {
        EXPECT_EQ (slider->getMinimum(), 0.0);
        EXPECT_EQ (slider->getMaximum(), 100.0);
        EXPECT_EQ (slider->getInterval(), 1.0);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE (slider->isTextBoxEditable() == false);
        EXPECT_EQ (slider->getTextBoxWidth(), 40);
        EXPECT_TRUE (slider->isVisible());
    }
    EXPECT_EQ (editor->getThresholdSlider().getBounds(), juce::Rectangle<int> (50, 10, 180, 30));
    EXPECT_EQ (editor->getStrengthSlider().getBounds(), juce::Rectangle<int> (50, 50, 180, 30));
}

TEST (DenoiseEditor, WithTheComponentMissingShowsFullAndChangesNothing)
{
    // The installation lacks only the noise reducer, so its slot stays unloaded after
    // loadComponents().
    ScratchInstallation installation (ScratchInstallation::withoutNoiseReducer);
    engine::loadComponents();
    engine::DenoisePluginA processor;
    auto editor = openEditor<panels::DenoiseEditorA> (processor);
    ASSERT_NE (editor, nullptr);
    // With nothing loaded, both sliders show the top of their range.
    EXPECT_EQ (editor->getThresholdSlider().getValue(), 100.0);
    EXPECT_EQ (editor->getStrengthSlider().getValue(), 100.0);

    editor->getThresholdSlider().setValue (35.0, juce::sendNotificationSync);
    editor->getStrengthSlider().setValue (5.0, juce::sendNotificationSync);
    // Moving the sliders must not load the missing component.
    EXPECT_FALSE (engine::getNoiseSlot (engine::NoiseSlot::a).isLoaded());
}

TEST (DenoiseEditor, EachEditorShowsAndDrivesItsOwnInstance)
{
    ScratchInstallation installation;
    engine::loadComponents();

    engine::DenoisePluginA a;
    engine::DenoisePluginB b;
    engine::DenoisePluginC c;
    engine::DenoisePluginD d;
    struct Case
    {
        engine::ForwardingProcessor* processor;
        engine::NoiseSlot slot;
        float threshold;
        float strength;
    };
    // Each slot gets distinct values, so an editor wired to the wrong slot would show numbers that
    // belong to another case.
    const Case cases[] = {{&a, engine::NoiseSlot::a, 0.10f, 0.20f},
                          {&b, engine::NoiseSlot::b, 0.30f, 0.40f},
                          {&c, engine::NoiseSlot::c, 0.50f, 0.60f},
                          {&d, engine::NoiseSlot::d, 0.70f, 0.90f}};

    for (const auto& e : cases)
    {
        engine::getNoiseSlot (e.slot).setParameterValue (engine::denoiseThresholdParameter, e.threshold);
        engine::getNoiseSlot (e.slot).setParameterValue (engine::denoiseStrengthParameter, e.strength);
    }

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& e = cases[i];
        SCOPED_TRACE (e.processor->getName());
        std::unique_ptr<juce::AudioProcessorEditor> opened (e.processor->createEditor());
        auto* editor = dynamic_cast<panels::DenoiseEditor*> (opened.get());
        ASSERT_NE (editor, nullptr);
        // Slider value = 100 × parameter, within 0.51 to allow for the slider's whole-number
        // steps; for example, 0.10 shows as 10.
        EXPECT_NEAR (editor->getThresholdSlider().getValue(), 100.0 * e.threshold, 0.51);
        EXPECT_NEAR (editor->getStrengthSlider().getValue(), 100.0 * e.strength, 0.51);

        // The change is sent synchronously, so the slot's parameter can be checked right away: a
        // slider value of 35 becomes 0.35.
        editor->getThresholdSlider().setValue (35.0, juce::sendNotificationSync);
        EXPECT_NEAR (parameterValue (e.slot, engine::denoiseThresholdParameter), 0.35f, 1e-4);
        editor->getStrengthSlider().setValue (12.0, juce::sendNotificationSync);
        EXPECT_NEAR (parameterValue (e.slot, engine::denoiseStrengthParameter), 0.12f, 1e-4);

        // The instances whose editors have not been moved yet keep their values.
        for (size_t later = i + 1; later < std::size (cases); ++later)
            EXPECT_NEAR (parameterValue (cases[later].slot, engine::denoiseThresholdParameter), cases[later].threshold,
                         1e-4);
    }

    // The A and D processors each create their own editor subclass, not just the shared base type.
    EXPECT_NE (
        dynamic_cast<panels::DenoiseEditorA*> (std::unique_ptr<juce::AudioProcessorEditor> (a.createEditor()).get()),
        nullptr);
    EXPECT_NE (
        dynamic_cast<panels::DenoiseEditorD*> (std::unique_ptr<juce::AudioProcessorEditor> (d.createEditor()).get()),
        nullptr);
}

TEST (DenoiseEditor, ShowsAsAWindowFilledWithTheWindowBackground)
{
    ScratchInstallation installation;
    engine::loadComponents();
    engine::DenoisePluginB processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);

    editor->setTopLeftPosition (100, 100);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);
    // Pumps messages for up to 5000 ms until the window is showing, before the snapshot is taken.
    EXPECT_TRUE (pumpUntil ([&] { return editor->isShowing(); }, 5000));

    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (picture.getWidth(), 250);
    EXPECT_EQ (picture.getHeight(), 130);
    const auto background = editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // (245, 125) lies near the bottom-right corner and (5, 45) in the left margin, beside the
    // labels that start at x = 10; both must be plain window background.
    EXPECT_EQ (picture.getPixelAt (245, 125).getARGB(), background.getARGB());
    EXPECT_EQ (picture.getPixelAt (5, 45).getARGB(), background.getARGB());

    // Something is drawn where the sliders are.
    int differing = 0;
    // Scans row y = 25 across the threshold slider's span, x 50 to 229. More than 20 pixels that
    // differ from the background show that the slider was painted.
    for (int x = 50; x < 230; ++x)
        if (picture.getPixelAt (x, 25).getARGB() != background.getARGB())
            ++differing;
    EXPECT_GT (differing, 20);
    editor->removeFromDesktop();
}

} // namespace vel::enginetest
