// The pages' switches on the application's device manager: the microphone noise reducer and the
// equaliser on the music path, read by the audio block at its next stage.
#pragma once

#include "EngineSwitches.h"
#include "SpecialAudioMgr.h"

namespace vel::ui
{

class ManagerSwitches : public panels::EngineSwitches
{
public:
    explicit ManagerSwitches (engine::SpecialAudioMgr& deviceManager) : manager (deviceManager) {}

    void setMicDenoiseEnabled (bool enabled) override { manager.micDenoiseEnabled = enabled; }
    void setStereoEffectEnabled (bool enabled) override { manager.stereoEffectEnabled = enabled; }

private:
    engine::SpecialAudioMgr& manager;
};

} // namespace vel::ui
