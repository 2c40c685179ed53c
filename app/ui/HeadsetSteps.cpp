/*
 * Forwards each engine step unchanged to the engine control panel given at construction.
 */
#include "HeadsetSteps.h"

#include "VstPanel.h"

namespace vel::ui
{

void EngineSteps::startEngineForHeadset()
{
    panel.startEngineForHeadset();
}

void EngineSteps::refreshEngineFromDevice()
{
    panel.refreshFromDevice();
}

void EngineSteps::stopEngine()
{
    panel.stopEngine();
}

} // namespace vel::ui
