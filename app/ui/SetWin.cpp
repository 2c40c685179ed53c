/*
 * Builds the settings content: labels, an autostart switch that shows and changes the log-on
 * entry, a language box, a second box with one item, and a cross close button over a background
 * image. Choosing a language sets it, posts the text-reload command to the main window and reloads
 * this window's own texts. The close button ends the modal state of whichever top-level window
 * holds this content.
 */
#include "SetWin.h"

#include "AppFolder.h"
#include "AutostartEntry.h"
#include "LanguageTables.h"
#include "MyMessage.h"
#include "WindowButtons.h"

namespace vel::ui
{

SetWin::SetWin (juce::Component* owner)
    : mainWindow (owner), closeButton ("close", juce::Colours::white, juce::Colours::white, juce::Colours::white)
{
    for (auto* label : {&heading, &autostartLabel, &languageLabel, &secondLabel})
        addAndMakeVisible (*label);
    heading.setJustificationType (juce::Justification::topLeft);
    heading.setMinimumHorizontalScale (1.0f); // wrap rather than squeeze the sentence

    addAndMakeVisible (autostartSwitch);
    // Set without notification, so opening the window neither writes nor removes the log-on entry.
    autostartSwitch.setToggleState (AutostartEntry::exists(), juce::dontSendNotification);
    autostartSwitch.addListener (this);

    // The language names stay in their own language so that anyone can find theirs.
    languageBox.addItem (juce::CharPointer_UTF8 ("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"), 1);
    languageBox.addItem ("English", 2);
    languageBox.addItem ("Spanish", 3);
    // The item ids 1 to 3 double as the language numbers that setLanguage receives in
    // comboBoxChanged.
    languageBox.setSelectedId (getLanguages().getCurrentLanguage(), juce::dontSendNotification);
    languageBox.addListener (this);
    addAndMakeVisible (languageBox);

    secondBox.addItem ("Default", 1);
    // This box has only the one item, and comboBoxChanged ignores it.
    secondBox.setSelectedId (1, juce::dontSendNotification);
    secondBox.addListener (this);
    addAndMakeVisible (secondBox);

    styleWindowButton (closeButton, makeCrossShape());
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    background = loadAppImage ("imgs/set/bk.png");
    icon = loadAppImage ("imgs/set/set.png");

    // Texts are set before setSize, so the first layout and paint already have them.
    reloadTexts();
    setSize (width, height);
}

void SetWin::reloadTexts()
{
    heading.setText (getLangText (55), juce::dontSendNotification);
    autostartLabel.setText (getLangText (40), juce::dontSendNotification);
    languageLabel.setText (getLangText (41), juce::dontSendNotification);
    secondLabel.setText (getLangText (42), juce::dontSendNotification);
    repaint();
}

void SetWin::resized()
{
    // Rows are 20 high with 10-pixel gaps: autostart at y 100, language at 130, the second box at
    // 160, each control at x 120, after its 100-wide label.
    heading.setBounds (20, 30, 200, 60);
    autostartLabel.setBounds (20, 100, 100, 20);
    autostartSwitch.setBounds (120, 100, 100, 20);
    languageLabel.setBounds (autostartLabel.getX(), autostartLabel.getBottom() + 10, 100, 20);
    languageBox.setBounds (languageLabel.getRight(), languageLabel.getY(), 100, 20);
    secondLabel.setBounds (languageLabel.getX(), languageLabel.getBottom() + 10, 100, 20);
    secondBox.setBounds (secondLabel.getRight(), secondLabel.getY(), 100, 20);
    closeButton.setBounds (getWidth() - 25, 5, 20, 20);
}

void SetWin::paint (juce::Graphics& g)
{
    const auto grey = juce::Colour (0xff808080);
    // Each channel is 128 times 0.4, truncated to 51, with the grey's full alpha: an opaque dark
    // grey under the images.
    g.fillAll (juce::Colour ((juce::uint8) (grey.getRed() * 0.4), (juce::uint8) (grey.getGreen() * 0.4),
                             (juce::uint8) (grey.getBlue() * 0.4), grey.getAlpha()));

    // A missing image is skipped, leaving the fill visible.
    if (background.isValid())
        g.drawImageAt (background, 0, 0);
    if (icon.isValid())
        g.drawImageAt (icon, 5, 5);

    g.setColour (juce::Colours::white);
    // Entry 1 is read from the tables on every paint, so it follows a language change without
    // reloadTexts.
    g.drawText (getLangText (1), 30, 5, 60, 20, juce::Justification::centredLeft, true);
}

void SetWin::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &languageBox)
        return;

    // The language is switched before the refresh is posted, so the main window's reload reads the
    // new tables.
    setLanguage (languageBox.getSelectedId());
    if (mainWindow != nullptr)
        mainWindow->postCommandMessage (commandId::reloadTexts);
    reloadTexts();
}

void SetWin::buttonClicked (juce::Button* button)
{
    if (button == &autostartSwitch)
    {
        // A failed write or removal is not reported; the switch keeps what the user chose.
        if (autostartSwitch.getToggleState())
            AutostartEntry::write (AutostartEntry::commandLineFor (getExecutableFile()));
        else
            AutostartEntry::remove();
        return;
    }

    if (button == &closeButton)
        if (auto* window = getTopLevelComponent())
            window->exitModalState (1);
}

} // namespace vel::ui
