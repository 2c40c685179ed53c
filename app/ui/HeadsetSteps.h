// What the engine and the volume page do when the headset arrives or goes. The main window runs
// these in a fixed order (see MainComponent); the engine control panel and the volume page supply
// the bodies.
#pragma once

namespace vel::host
{
class VstPanel;
}

namespace vel::ui
{

class HeadsetSteps
{
public:
    virtual ~HeadsetSteps() = default;

    // Switches the driver's music processing on ({23, 59, 1}), lets the audio device manager pass
    // the stereo signal through and open its devices.
    virtual void startEngineForHeadset() = 0;

    // The engine control panel reads the device's music-processing switch.
    virtual void refreshEngineFromDevice() = 0;

    // The volume page reads levels and switches from the device.
    virtual void refreshVolumeFromDevice() = 0;

    // Closes the audio device so that the effect engine stops.
    virtual void stopEngine() = 0;
};

// The engine's steps, done by the engine control panel.
class EngineSteps : public HeadsetSteps
{
public:
    explicit EngineSteps (host::VstPanel& engineControlPanel) : panel (engineControlPanel) {}

    void startEngineForHeadset() override;
    void refreshEngineFromDevice() override;
    void refreshVolumeFromDevice() override {}
    void stopEngine() override;

private:
    host::VstPanel& panel;
};

} // namespace vel::ui
