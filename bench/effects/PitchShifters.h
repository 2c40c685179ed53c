// The pitch shifters the comparison runs side by side, behind one streaming interface: a block in,
// whatever the method has ready out. Ours returns exactly a block per block; the libraries hand
// back audio in their own chunks, so a real-time path needs a start-up buffer in front of them,
// which the comparison works out from the counts and adds to their delay.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vel::effects::bench
{

class ShifterUnderTest
{
public:
    virtual ~ShifterUnderTest() = default;

    virtual std::string getName() const = 0;
    // Fresh state for a new signal at a fixed shift (allocation allowed: not timed).
    virtual void start (double sampleRate, int blockSize, double semitones) = 0;
    // Takes numSamples <= blockSize and appends what the method has ready to out (which has room
    // reserved, so appending does not allocate in the timed loop).
    virtual void process (const float* samples, int numSamples, std::vector<float>& out) = 0;
    // What the library says its delay is, in samples, or -1 when it says nothing.
    virtual int getReportedLatency() const = 0;
};

std::vector<std::unique_ptr<ShifterUnderTest>> makeShifters();

} // namespace vel::effects::bench
