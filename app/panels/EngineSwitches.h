// The device manager's switches as the pages set them: the microphone noise reducer and the
// equaliser on the music path. The pages hold this narrow view rather than the whole manager, so
// they neither start nor stop audio themselves.
#pragma once

namespace vel::panels
{

class EngineSwitches
{
public:
    virtual ~EngineSwitches() = default;

    virtual void setMicDenoiseEnabled (bool enabled) = 0;
    virtual void setStereoEffectEnabled (bool enabled) = 0;
};

} // namespace vel::panels
