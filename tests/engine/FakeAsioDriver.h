// A scripted IASIO driver and its class factory, for the device and manager tests: what the driver
// answers is set beforehand, what the device asked is recorded. While started, the driver's own
// thread fills the input halves with a fixed pattern and calls the host's buffer switch every
// millisecond, as a driver's streaming thread does.
#pragma once

#include <iasio.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vel::testing
{

struct FakeDriverScript
{
    bool initSucceeds = true;
    std::string errorMessage;
    bool channelsSucceed = true;
    long inputs = 6, outputs = 6;
    bool bufferSizeSucceeds = true;
    long minSize = 240, maxSize = 240, preferredSize = 240, granularity = 0;
    double rate = 48000;
    std::vector<double> acceptedRates{48000};
    int createBuffersFailures = 0; // how many createBuffers calls fail before one succeeds
    bool startSucceeds = true;
    bool switchesWhenStarted = true;
    ASIOSampleType sampleType = ASIOSTInt16LSB;
    // The bytes of one input sample, repeated over every input half before each switch; a channel
    // listed in inputSamples gets its own.
    std::vector<unsigned char> inputSample{0x00, 0x40};
    std::vector<std::vector<unsigned char>> inputSamples;
    bool throwOnCreate = false;
    bool factoryMakesNothing = false;
    // How long controlPanel() keeps the message loop running, as a modal panel would.
    int controlPanelMs = 0;
};

// What all drivers made by one factory share: the script, and a record of what the device did.
struct FakeDriverWorld
{
    FakeDriverScript script;

    std::mutex lock;
    std::atomic<int> created{0}, released{0}, inits{0}, starts{0}, stops{0}, switches{0};
    std::vector<long> createBuffersSizes;
    std::vector<double> setRates;
    // The bytes of each output record's half after the last switch, in record order.
    std::vector<std::vector<unsigned char>> lastOutputs;
    // Called on the driver's thread just before and just after each buffer switch, with its number.
    std::function<void (int)> beforeSwitch, afterSwitch;

    // While paused the driver's own thread delivers nothing; switchNow delivers one buffer switch
    // on the calling thread instead (benchmarks time it). False when no driver is started.
    std::atomic<bool> paused{false};
    bool switchNow();
    std::function<void()> deliverOne; // set by the started driver
    std::atomic<ASIOCallbacks*> callbacks{nullptr};
    std::atomic<int> live{0};

    long sendMessage (long selector, long value);
    void sendRateChange (double rate);
};

// A class factory maker for MyASIOAudioIODeviceType and MyASIOAudioIODevice.
std::function<IClassFactory*()> fakeFactoryMaker (std::shared_ptr<FakeDriverWorld> world);

} // namespace vel::testing
