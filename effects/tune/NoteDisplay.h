// What the corrector hears and does, live: the sung pitch, the note it is pulled to, and a bar
// centred on zero showing the correction in cents (right = pulled up).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vel::effects
{

class NoteDisplay : public juce::Component, private juce::Timer
{
public:
    struct Reading
    {
        float inputHz;  // 0 = unvoiced
        int targetNote; // MIDI number, or NoteChooser::none
        float correctionCents;
    };

    // read is polled on the message thread, 30 times a second.
    explicit NoteDisplay (std::function<Reading()> read);

    void paint (juce::Graphics&) override;

    static constexpr float rangeCents = 100.0f;

    // "A4", "C#3"; empty for no note.
    static juce::String noteName (int note);

private:
    void timerCallback() override;

    std::function<Reading()> read;
    Reading shown{0.0f, -1000, 0.0f};
    float shownCents = 0.0f;
};

} // namespace vel::effects
