// What the effect host's tests share: an installation of the test's own (the build's key file and
// default effect, effects of the test's own), a control device whose answers the test sets, and the
// message loop to wait on.
#pragma once

#include "MyDevice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <vector>

namespace vel::hosttest
{

juce::File getBuildBinFolder();

// A fresh folder made the application folder while the object lives: setting/efx.key and
// effect/default.efx from the build.
class TestInstallation
{
public:
    TestInstallation();
    ~TestInstallation();

    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }

    // Writes effect/<name>.efx: the microphone (input channel 0) to the first `outputs` output
    // channels, so that each effect of a test can be told from the others by its connections.
    juce::File writeEffect (const juce::String& name, int outputs) const;

    // Writes effect/<name>.efx with the build's VT Tone between the microphone and the output,
    // marked as having its editor open, as a file saved with the window open is.
    juce::File writeEffectWithOpenEditor (const juce::String& name) const;

private:
    juce::TemporaryFile holder;
    juce::File folder;
};

// Runs the message loop until the condition holds or timeoutMs pass; true when it held.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);
void pump (int ms);

// A control device as the driver would answer it: open or not, every exchange's result, and the
// music-processing switch in the mixer reply. It writes down every command it is sent.
class ScriptedDevice : public devicelink::MyDevice
{
public:
    bool open = true;
    int exchangeResult = 1;
    std::uint32_t processMusic = 0;
    std::vector<std::array<std::uint32_t, 3>> sent;

    bool openDevice() override { return open = true; }
    bool closeDevice() override
    {
        const bool was = open;
        open = false;
        return was;
    }
    bool isOpen() const override { return open; }
    int passthrough (void*, DWORD, void*, DWORD) override { return -1; }
    int exchange (void* input, DWORD inputSize, void* output, DWORD outputSize) override;
    int controlTransfer (DWORD, BYTE, WORD, WORD, DWORD, BYTE*, BYTE) override { return -1; }
};

} // namespace vel::hosttest
