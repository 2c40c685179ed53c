/*
 * Builds the microphone page: a switch that enables the effect buttons, a plain-voice button, and
 * two groups of six effect buttons, of which eight are shown. Each choice clears every button,
 * lights the chosen one, and posts its effect name to target through postMyMessage with the
 * loadEffect code. The choice is stored under "mic type" and, for effects, "mic index". On
 * construction the page posts the plain voice first, then replays the stored choice. Types 1 and 2
 * index effects and effectNames as type - 1.
 */
#include "MicPanel.h"

#include "LanguageTables.h"
#include "MyMessage.h"
#include "SettingsStore.h"

namespace vel::panels
{

namespace
{
// Language entries for the effect buttons' texts, laid out as [type - 1][index], like effects.
constexpr std::array<std::array<int, 6>, 2> textEntries{{{27, 28, 29, 30, 31, 32}, {34, 35, 36, 37, 38, 39}}};

// The row the user sees, in its order: singing 0..4, then voice changers 2, 4 and 5. The other
// effects have buttons too, chosen only through the settings.
constexpr std::array<std::pair<int, int>, 8> shownEffects{
    {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 2}, {2, 4}, {2, 5}}};

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

void store (const juce::String& key, int value)
{
    auto& settings = ui::getUserSettings();
    settings.setValue (key, value);
    settings.saveIfNeeded();
}
} // namespace

// The names that are posted, laid out as [type - 1][index]. The text shown on the buttons comes
// from textEntries instead.
const std::array<std::array<const char*, 6>, 2> MicPanel::effectNames{
    {{"唱歌/唱歌主持", "唱歌/唱歌电音", "唱歌/低音磁性", "唱歌/强烈电音", "唱歌/压声喊麦", "唱歌/变年轻一点"},
     {"变声/男变女", "变声/女变男", "变声/电话效果", "变声/怪兽", "变声/小黄人", "变声/魔音效果"}}};

MicPanel::MicPanel (juce::MessageListener* messageTarget) : target (messageTarget)
{
    title.setFont (juce::Font (30.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, juce::Colour (0xff54c3f1));
    addAndMakeVisible (title);
    reloadTexts();

    addAndMakeVisible (effectSwitch);
    // Lit before any listener is attached, so this does not count as a click.
    plainVoiceButton.setToggleState (true, juce::dontSendNotification);
    effectSwitch.addListener (this);
    plainVoiceButton.addListener (this);
    for (auto& group : effects)
        for (auto& button : group)
        {
            button.addListener (this);
            addChildComponent (button);
        }
    // Only these buttons become visible; the rest stay hidden children but still respond in
    // buttonClicked.
    for (const auto& [type, index] : shownEffects)
        getEffectButton (type, index).setVisible (true);

    // The plain voice first, so the engine starts from it whatever the restored choice does.
    post (utf8 (plainVoice));

    auto& settings = ui::getUserSettings();
    const int type = settings.getIntValue ("mic type", 0);
    const int index = settings.getIntValue ("mic index", 0);
    // Stored type 0 posts the plain voice a second time, then turns the switch off and disables
    // the effect buttons. Any type other than 0, 1 or 2 changes nothing after the first post.
    if (type == 0)
    {
        allOff();
        plainVoiceButton.setToggleState (true, juce::dontSendNotification);
        post (utf8 (plainVoice));
        effectSwitch.setToggleState (false, juce::dontSendNotification);
        enableEffects (false);
    }
    else if (type == 1 || type == 2)
    {
        // With an index outside 0 to 5, the switch turns on but the plain voice stays lit and
        // nothing more is posted. For example, type 1 with index 7 does this.
        effectSwitch.setToggleState (true, juce::dontSendNotification);
        enableEffects (true);
        if (index >= 0 && index < 6)
        {
            allOff();
            getEffectButton (type, index).setToggleState (true, juce::dontSendNotification);
            // type is 1 or 2 here, so type - 1 selects the row of effectNames.
            post (utf8 (effectNames[(size_t) type - 1][(size_t) index]));
        }
    }
}

void MicPanel::reloadTexts()
{
    title.setText (ui::getLangText (24), juce::dontSendNotification);
    plainVoiceButton.setButtonText (ui::getLangText (25));
    for (size_t type = 0; type < effects.size(); ++type)
        for (size_t index = 0; index < 6; ++index)
            effects[type][index].setButtonText (ui::getLangText (textEntries[type][index]));
}

void MicPanel::resized()
{
    title.setBounds (30, 20, 200, 30);
    effectSwitch.setBounds (34, 60, 70, 26);
    plainVoiceButton.setBounds (34, 60, MicToggle::pictureWidth, MicToggle::pictureHeight);

    auto place =
        juce::Rectangle<int> (34, plainVoiceButton.getBottom() + 30, MicToggle::pictureWidth, MicToggle::pictureHeight);
    // The row starts 30 px below the plain-voice button at y 130 and runs at a 100 px pitch. The
    // eighth button lands at x 734.
    for (const auto& [type, index] : shownEffects)
    {
        getEffectButton (type, index).setBounds (place);
        place = place.withX (place.getRight() + 10);
    }
    // The buttons the row does not show sit at the anchor, out of the user's way.
    for (auto& group : effects)
        for (auto& button : group)
            if (!button.isVisible())
                button.setBounds (plainVoiceButton.getBounds());
}

void MicPanel::allOff()
{
    // Clears the plain-voice button as well; each caller lights the one it wants.
    plainVoiceButton.setToggleState (false, juce::dontSendNotification);
    for (auto& group : effects)
        for (auto& button : group)
            button.setToggleState (false, juce::dontSendNotification);
}

void MicPanel::post (const juce::String& effectName)
{
    // This is the page's only route to the engine: the name goes to target as a loadEffect
    // message.
    ui::postMyMessage (target, ui::messageCode::loadEffect, effectName);
}

void MicPanel::enableEffects (bool enabled)
{
    for (auto& group : effects)
        for (auto& button : group)
            button.setEnabled (enabled);
}

void MicPanel::buttonClicked (juce::Button* button)
{
    if (button == &effectSwitch)
    {
        // Switching on only enables the buttons. Nothing is lit, posted or stored until one is
        // clicked.
        if (effectSwitch.getToggleState())
        {
            enableEffects (true);
            return;
        }
        allOff();
        post (utf8 (plainVoice));
        // Only the type is reset to 0; "mic index" keeps its old value, which is unused while the
        // type is 0.
        store ("mic type", 0);
        enableEffects (false);
        return;
    }

    if (button == &plainVoiceButton)
    {
        allOff();
        post (utf8 (plainVoice));
        store ("mic type", 0);
        return;
    }

    // Searches both groups, hidden buttons included, so type and index are recovered from the
    // button pointer.
    for (int type = 1; type <= 2; ++type)
        for (int index = 0; index < 6; ++index)
            if (button == &getEffectButton (type, index))
            {
                allOff();
                getEffectButton (type, index).setToggleState (true, juce::dontSendNotification);
                post (utf8 (effectNames[(size_t) type - 1][(size_t) index]));
                store ("mic type", type);
                store ("mic index", index);
                return;
            }
}

} // namespace vel::panels
