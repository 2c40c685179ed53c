/*
 * Shows the corrector's live state, drawn from a reading function polled 30 times a second on a
 * timer. Each tick stores the reading and eases a cents value toward its correction. Paint then
 * draws three things: the target note's name, a line with the sung frequency and its cents from
 * that note, and a bar that grows from the centre in proportion to the eased correction.
 */
#include "NoteDisplay.h"

#include "MusicalScale.h"
#include "NoteChooser.h"

#include <cmath>

namespace vel::effects
{

NoteDisplay::NoteDisplay (std::function<Reading()> r) : read (std::move (r))
{
    startTimerHz (30);
}

juce::String NoteDisplay::noteName (int note)
{
    if (note == NoteChooser::none)
        return {};
    // The double modulo keeps the pitch class in 0..11 even for negative notes. For example, 61
    // gives class 1 and octave (61 - 1) / 12 - 1 = 4, so "C#4".
    const int pitchClass = ((note % 12) + 12) % 12;
    const int octave = (note - pitchClass) / 12 - 1;
    return juce::String (keyNames[size_t (pitchClass)]) + juce::String (octave);
}

void NoteDisplay::timerCallback()
{
    shown = read();
    // A non-finite correction counts as 0, so NaN never reaches the bar. The target is clamped to
    // ±rangeCents, and each tick halves the remaining gap: a jump from 0 to 80 shows 40, 60, 70
    // and so on.
    const float cents = std::isfinite (shown.correctionCents) ? shown.correctionCents : 0.0f;
    // Eased a little, so a snapping correction stays readable without lagging the voice.
    shownCents += 0.5f * (juce::jlimit (-rangeCents, rangeCents, cents) - shownCents);
    repaint();
}

void NoteDisplay::paint (juce::Graphics& g)
{
    const juce::Colour accent (0xff54c3f1);
    auto area = getLocalBounds().reduced (8);
    g.setColour (juce::Colour (0xff1b2430));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    // The initial reading holds NoteChooser::none, so the display reads unvoiced until the first
    // poll says otherwise.
    const bool voiced = shown.inputHz > 0.0f && shown.targetNote != NoteChooser::none;
    auto text = area.removeFromTop (area.getHeight() / 2);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText (voiced ? noteName (shown.targetNote) : juce::String ("-"), text.removeFromLeft (90),
                juce::Justification::centredLeft);

    g.setFont (14.0f);
    if (voiced)
    {
        // For example, 445 Hz sung against A4 (69) gives pitch 69.196, shown as "+20 cents".
        const float sungCents = 100.0f * (pitchOfFrequency (shown.inputHz) - float (shown.targetNote));
        g.drawText ("sung " + juce::String (shown.inputHz, 1) + " Hz (" + (sungCents >= 0.0f ? "+" : "") +
                        juce::String (juce::roundToInt (sungCents)) + " cents)",
                    text, juce::Justification::centredLeft);
    }
    else
    {
        g.drawText ("no voiced input", text, juce::Justification::centredLeft);
    }

    auto barArea = area.reduced (0, 6).toFloat();
    g.setColour (juce::Colour (0xff0a3552));
    g.fillRoundedRectangle (barArea, 3.0f);
    const float centre = barArea.getCentreX();
    // Half the bar's width equals rangeCents. With a 200-pixel bar and 50 cents, the end sits 50
    // pixels right of centre; negative values go left, and min/max below keep the rectangle's
    // edges in order.
    const float end = centre + barArea.getWidth() * 0.5f * shownCents / rangeCents;
    g.setColour (accent);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (centre, end), barArea.getY() + 2.0f,
                                                            std::max (centre, end), barArea.getBottom() - 2.0f));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.drawLine (centre, barArea.getY(), centre, barArea.getBottom(), 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (12.0f);
    g.drawText ((shownCents >= 0.0f ? "+" : "") + juce::String (juce::roundToInt (shownCents)) + " cents",
                barArea.toNearestInt().reduced (6, 0), juce::Justification::centredRight);
}

} // namespace vel::effects
