/*
 * Runs one ASIO driver as a framework audio device. The constructor registers the device in its
 * slot so that driver callbacks reach handleBufferSwitch and handleDriverMessage; loadAndProbe
 * then loads the driver, reads its channels, buffer sizes and rates, and runs it briefly on dummy
 * buffers. open creates buffers for the chosen channels, starts the driver and waits for its first
 * buffer switch. From then on processBuffer converts each block to float, calls the installed
 * callback and converts back, under callbackLock, which close and stop also take. A reset request
 * leads to timerCallback closing and reopening the device with the same settings.
 */
#include "MyASIOAudioIODevice.h"

#include "AsioDeviceSlots.h"
#include "MyASIOAudioIODeviceType.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vel::engine
{

namespace
{
// Rates a driver is asked about; it offers those it accepts through canSampleRate.
constexpr double candidateRates[] = {8000.0,  11025.0, 16000.0, 22050.0,  24000.0,  32000.0,  44100.0,
                                     48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0};

// Requested buffer sizes outside 8..16384 make open use the driver's preferred size instead.
constexpr int smallestRequest = 8, largestRequest = 16384;
// Used when the driver's sizes cannot be read again while choosing a buffer size.
constexpr int fallbackBufferSize = 1024;
// Set when a probed rate lies outside 1..192001 Hz, and used by open when it finds no usable rate.
constexpr double fallbackSampleRate = 44100.0;

juce::String textOf (const char* text, std::size_t size)
{
    // Stops at the first zero byte or at the array's end, so a name that fills every byte without
    // a terminator is cut at the array's size.
    return juce::String::fromUTF8 (text, (int) strnlen (text, size));
}
} // namespace

//==============================================================================
// Construction: load the driver once to learn what it offers, then leave it stopped.

MyASIOAudioIODevice::MyASIOAudioIODevice (MyASIOAudioIODeviceType* ownerType, const juce::String& deviceName,
                                          const CLSID& id, int slotNumber, ClassFactoryMaker factoryMaker)
    : juce::AudioIODevice (deviceName, MyASIOAudioIODeviceType::typeName), owner (ownerType), classId (id),
      slot (slotNumber), makeFactory (std::move (factoryMaker))
{
    // The driver is a COM object, created from its class id during the probe below.
    CoInitialize (nullptr);
    // Entered before probing, because the probe creates buffers with this slot's callbacks and
    // starts the driver.
    AsioDeviceSlots::enter (slot, this);
    loadAndProbe();
}

MyASIOAudioIODevice::~MyASIOAudioIODevice()
{
    // Stopped first, so that no driver callback is still on its way into this device when it
    // leaves its slot.
    close();
    AsioDeviceSlots::leave (this);
    releaseDriver();
}

juce::String MyASIOAudioIODevice::loadAndProbe()
{
    // Every field the device reports is cleared first, so a failed probe leaves no values from an
    // earlier driver.
    needToReset = false;
    inputChannelNames.clear();
    outputChannelNames.clear();
    bufferSizes.clear();
    sampleRates.clear();
    deviceIsOpen = false;
    totalInputs = totalOutputs = 0;
    numActiveInputs = numActiveOutputs = 0;
    xruns = 0;
    currentCallback = nullptr;
    error.clear();

    // An unnamed device loads nothing and reports no error.
    if (getName().isEmpty())
        return error;

    if (!loadDriver())
        error = "No such device";
    else if ((error = initialiseDriver()).isEmpty())
    {
        if (driver->getChannels (&totalInputs, &totalOutputs) != ASE_OK)
            error = "Can't detect asio channels";
        else
        {
            // One record per channel plus four spare: 2 inputs and 2 outputs give 8.
            const auto records = (std::size_t) (totalInputs + totalOutputs + 4);
            bufferInfos.assign (records, ASIOBufferInfo{});
            inputFormats.assign (records, AsioSampleFormat{});
            outputFormats.assign (records, AsioSampleFormat{});

            if (refreshBufferSizes() != ASE_OK)
                error = "Can't detect buffer sizes";
            else
            {
                auto rate = readDriverSampleRate();
                if (rate < 1.0 || rate > 192001.0)
                {
                    // Example: a driver reporting 0 Hz is set to 44100 and read again; whatever it
                    // then reports is kept.
                    driver->setSampleRate (fallbackSampleRate);
                    rate = readDriverSampleRate();
                }
                currentSampleRate = rate;
                // Drivers that accept outputReady are told after each buffer switch that the
                // output is filled.
                postOutput = driver->outputReady() == ASE_OK;

                updateSampleRates();
                readLatencies();
                // Some drivers only settle after a first set of buffers and a start and stop.
                createDummyBuffers();
                readLatencies();
                driver->start();
                // The driver runs for 80 ms on the dummy buffers before it is stopped.
                juce::Thread::sleep (80);
                driver->stop();
            }
        }
    }

    if (error.isNotEmpty())
    {
        // On failure the driver is released; open sees driver == nullptr and answers by probing
        // again.
        disposeBuffers();
        releaseDriver();
    }

    deviceIsOpen = false;
    needToReset = false;
    // The probe always leaves the device closed and with no timer pending.
    stopTimer();
    return error;
}

bool MyASIOAudioIODevice::loadDriver()
{
    // A driver already held is released before a new object replaces it.
    releaseDriver();
    return createDriverObject (makeFactory, driver);
}

void MyASIOAudioIODevice::releaseDriver()
{
    if (driver == nullptr)
        return;
    // A Release that throws is ignored; the pointer is cleared either way.
    try
    {
        driver->Release();
    }
    catch (...)
    {
    }
    driver = nullptr;
    // The buffers belonged to the released object, so disposeBuffers must not call a later object
    // for them.
    buffersCreated = false;
}

juce::String MyASIOAudioIODevice::initialiseDriver()
{
    if (driver == nullptr)
        return "No Driver";

    // The driver gets no window: ours accepts any handle, and there is no message window here.
    const bool initialised = driver->init (nullptr) > 0;
    juce::String driverError;

    // Some drivers report success from init and still leave an error message.
    if (!initialised || getName().containsIgnoreCase ("denon dj"))
    {
        char text[512]{};
        driver->getErrorMessage (text);
        driverError = textOf (text, sizeof (text));
    }

    // Callers treat an empty text as success, so a failed init always gets a message.
    if (!initialised && driverError.isEmpty())
        driverError = "Driver failed to initialise";

    if (driverError.isEmpty())
    {
        char name[512]{};
        driver->getDriverName (name); // some drivers expect to be asked once
    }
    return driverError;
}

//==============================================================================
// What the driver offers

void MyASIOAudioIODevice::updateSampleRates()
{
    juce::Array<double> rates;
    if (driver != nullptr)
        for (auto rate : candidateRates)
            if (driver->canSampleRate (rate) == ASE_OK)
                rates.add (rate);

    // When no candidate is accepted, the driver's current rate is the only entry; if that is 0
    // too, the list stays empty.
    if (rates.isEmpty())
    {
        const auto current = driver != nullptr ? readDriverSampleRate() : 0.0;
        if (current > 0)
            rates.add ((int) current);
    }
    sampleRates.swapWith (rates);
}

void MyASIOAudioIODevice::reloadChannelNames()
{
    long ins = 0, outs = 0;
    // A failed query keeps the previous counts and names.
    if (driver == nullptr || driver->getChannels (&ins, &outs) != ASE_OK)
        return;

    totalInputs = ins;
    totalOutputs = outs;
    inputChannelNames.clear();
    outputChannelNames.clear();

    auto nameOf = [this] (long channel, bool isInput)
    {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = isInput ? ASIOTrue : ASIOFalse;
        driver->getChannelInfo (&info);
        return textOf (info.name, sizeof (info.name));
    };
    for (long i = 0; i < totalInputs; ++i)
        inputChannelNames.add (nameOf (i, true));
    for (long i = 0; i < totalOutputs; ++i)
        outputChannelNames.add (nameOf (i, false));

    inputChannelNames.trim();
    outputChannelNames.trim();
    // Duplicate names get numbers, the first one included, so every channel has a name of its own.
    inputChannelNames.appendNumbersToDuplicates (false, true);
    outputChannelNames.appendNumbersToDuplicates (false, true);
}

long MyASIOAudioIODevice::refreshBufferSizes()
{
    const auto result =
        driver->getBufferSize (&minBufferSize, &maxBufferSize, &preferredBufferSize, &bufferGranularity);
    // The list is rebuilt only when the query succeeds.
    if (result == ASE_OK)
    {
        bufferSizes.clear();
        addBufferSizes();
    }
    return result;
}

void MyASIOAudioIODevice::addBufferSizes()
{
    if (bufferGranularity >= 0)
    {
        // Steps of the driver's granularity (at least 16) from the minimum, rounded up to 16.
        const int step = juce::jmax (16, (int) bufferGranularity);
        // Example: a minimum of 100 rounds up to 112; with granularity 32 the list runs 96, 128,
        // 160 and so on, while the size stays within the smaller of the maximum and 6400.
        const int first = juce::jmax ((int) (minBufferSize + 15) & ~15, step);
        for (int size = first; size <= juce::jmin (6400, (int) maxBufferSize); size += step)
            bufferSizes.addIfNotAlreadyThere (step * (size / step));
    }
    else
    {
        // A negative granularity means powers of two.
        for (int power = 0; power < 18; ++power)
            if (const int size = 1 << power; size >= minBufferSize && size <= maxBufferSize)
                bufferSizes.add (size);
    }
    // The preferred size is always offered, and the list ends sorted.
    bufferSizes.addIfNotAlreadyThere ((int) preferredBufferSize);
    bufferSizes.sort();
}

// The requested size unless the driver's preferred one must be used instead.
int MyASIOAudioIODevice::chooseBufferSize (int requested)
{
    // Zeroed, so a failed query leaves no stale limits behind.
    minBufferSize = maxBufferSize = bufferGranularity = 0;
    long newPreferred = 0;
    if (driver->getBufferSize (&minBufferSize, &maxBufferSize, &newPreferred, &bufferGranularity) == ASE_OK)
    {
        // A preferred size that has changed since the last read, as after the control panel, wins
        // over the request.
        if (preferredBufferSize != 0 && newPreferred != 0 && newPreferred != preferredBufferSize)
            shouldUsePreferredSize = true;
        if (requested < minBufferSize || requested > maxBufferSize)
            shouldUsePreferredSize = true;
        preferredBufferSize = newPreferred;
    }

    // Some drivers crash when their buffer size changes under them.
    shouldUsePreferredSize = shouldUsePreferredSize || getName().containsIgnoreCase ("Digidesign");

    if (shouldUsePreferredSize)
    {
        // Example: a driver allowing 128..1024 and preferring 256 turns a request for 64 into 256;
        // if the sizes cannot be read again, 1024 is used.
        requested = refreshBufferSizes() == ASE_OK ? (int) preferredBufferSize : fallbackBufferSize;
        // Cleared, so the next open honours its own request again.
        shouldUsePreferredSize = false;
    }
    return requested;
}

double MyASIOAudioIODevice::readDriverSampleRate() const
{
    // Stays 0 if the driver cannot report its rate, which callers treat as no usable rate.
    ASIOSampleRate rate = 0;
    driver->getSampleRate (&rate);
    return rate;
}

void MyASIOAudioIODevice::setDriverSampleRate (double newRate)
{
    // open sets currentSampleRate to the driver's actual rate first, so the driver is asked only
    // when the rate really changes.
    if (currentSampleRate == newRate)
        return;

    auto result = driver->setSampleRate (newRate);
    juce::Thread::sleep (10);

    if (result == ASE_NoClock && numClockSources > 0)
    {
        // A driver locked to another clock may accept the rate on its first clock source.
        driver->setClockSource (clocks[0].index);
        juce::Thread::sleep (10);
        result = driver->setSampleRate (newRate);
        juce::Thread::sleep (10);
    }

    // A refused change leaves the device running at the rate it has.
    if (result == ASE_OK)
        currentSampleRate = newRate;
}

void MyASIOAudioIODevice::updateClockSources()
{
    std::fill (std::begin (clocks), std::end (clocks), ASIOClockSource{});
    long count = (long) std::size (clocks);
    driver->getClockSources (clocks, &count);
    // The driver's count is clamped to between 0 and the size of the array.
    numClockSources = (int) juce::jlimit (0L, (long) std::size (clocks), count);

    bool oneIsCurrent = false;
    for (int i = 0; i < numClockSources; ++i)
        oneIsCurrent = oneIsCurrent || clocks[i].isCurrentSource != ASIOFalse;

    // With several sources and none of them current, the first is chosen so that the driver has a
    // clock.
    if (numClockSources > 1 && !oneIsCurrent)
    {
        driver->setClockSource (clocks[0].index);
        juce::Thread::sleep (20);
    }
}

void MyASIOAudioIODevice::readLatencies()
{
    inputLatency = outputLatency = 0;
    // Latencies read as 0 when the driver cannot report them.
    if (driver->getLatencies (&inputLatency, &outputLatency) != ASE_OK)
        inputLatency = outputLatency = 0;
}

void MyASIOAudioIODevice::createDummyBuffers()
{
    numActiveInputs = numActiveOutputs = 0;
    int records = 0;
    // Up to two inputs and then up to two outputs: the layout that the clearing loop below indexes
    // through firstOutput.
    for (long i = 0; i < juce::jmin (2L, totalInputs); ++i)
        bufferInfos[(std::size_t) records++] = {ASIOTrue, i, {nullptr, nullptr}};
    const int firstOutput = records;
    for (long i = 0; i < juce::jmin (2L, totalOutputs); ++i)
        bufferInfos[(std::size_t) records++] = {ASIOFalse, i, {nullptr, nullptr}};

    callbacks = AsioDeviceSlots::callbacksFor (slot);
    // Without a preferred size, no buffers are made for the probe.
    if (preferredBufferSize > 0)
        driver->createBuffers (bufferInfos.data(), records, preferredBufferSize, &callbacks);

    long ins = 0, outs = 0;
    driver->getChannels (&ins, &outs);
    totalInputs = ins;
    totalOutputs = outs;
    // The channel count may have changed: the tables must hold every channel again.
    const auto needed = (std::size_t) (totalInputs + totalOutputs + 4);
    if (bufferInfos.size() < needed)
    {
        bufferInfos.resize (needed);
        inputFormats.resize (needed);
        outputFormats.resize (needed);
    }

    updateSampleRates();
    reloadChannelNames();

    for (long i = 0; i < totalOutputs; ++i)
    {
        ASIOChannelInfo info{};
        info.channel = i;
        info.isInput = ASIOFalse;
        driver->getChannelInfo (&info);
        outputFormats[(std::size_t) i] = AsioSampleFormat (info.type);

        // Both halves of the probe's output buffers are cleared, so the brief start plays silence.
        if (i < 2 && firstOutput + i < records)
            for (auto* half : bufferInfos[(std::size_t) (firstOutput + i)].buffers)
                outputFormats[(std::size_t) i].clear (half, (int) preferredBufferSize);
    }
}

//==============================================================================
// Opening, starting, stopping, closing

int MyASIOAudioIODevice::prepareBufferInfos (const juce::BigInteger& inputs, const juce::BigInteger& outputs)
{
    numActiveInputs = numActiveOutputs = 0;
    const auto needed = (std::size_t) (totalInputs + totalOutputs + 4);
    if (bufferInfos.size() < needed)
        bufferInfos.resize (needed);

    int records = 0;
    for (long i = 0; i < totalInputs; ++i)
        if (inputs[(int) i])
        {
            activeInputs.setBit ((int) i);
            bufferInfos[(std::size_t) records++] = {ASIOTrue, i, {nullptr, nullptr}};
            ++numActiveInputs;
        }
    for (long i = 0; i < totalOutputs; ++i)
        if (outputs[(int) i])
        {
            activeOutputs.setBit ((int) i);
            bufferInfos[(std::size_t) records++] = {ASIOFalse, i, {nullptr, nullptr}};
            ++numActiveOutputs;
        }
    return records;
}

juce::String MyASIOAudioIODevice::open (const juce::BigInteger& inputs, const juce::BigInteger& outputs,
                                        double requestedRate, int requestedBufferSize)
{
    // Reopening always starts from a closed device.
    if (isOpen())
        close();

    if (requestedBufferSize < smallestRequest || requestedBufferSize > largestRequest)
        shouldUsePreferredSize = true;

    // A failed earlier probe left no driver; probing again yields either a driver or the reason
    // there is none.
    if (driver == nullptr)
    {
        const auto loadError = loadAndProbe();
        if (driver == nullptr)
            return loadError;
    }

    isStarted = false;
    driver->getChannels (&totalInputs, &totalOutputs);

    currentSampleRate = requestedRate;
    activeInputs.clear();
    activeOutputs.clear();

    updateSampleRates();
    auto rate = requestedRate;
    // Example: a request of 44100 against offered rates of 48000 and 96000 becomes 48000; a
    // request of 0 with no rates offered becomes 44100.
    if (rate == 0 || (!sampleRates.isEmpty() && !sampleRates.contains (rate)))
        rate = sampleRates.isEmpty() ? 0.0 : sampleRates[0];
    if (rate == 0)
        rate = fallbackSampleRate;

    updateClockSources();
    // The driver's actual rate, so setDriverSampleRate skips the call when nothing changes.
    currentSampleRate = readDriverSampleRate();
    error.clear();
    buffersCreated = false;

    setDriverSampleRate (rate);
    currentBlockSize = chooseBufferSize (requestedBufferSize);

    // A rate change may change the channel count.
    driver->getChannels (&totalInputs, &totalOutputs);

    // Set by timerCallback before it reopens the device.
    if (needToReset)
    {
        // The driver asked for a reset: it comes back as a new object, with whatever the headset
        // now says.
        needToReset = false;
        if (!loadDriver())
            error = "No such device";
        else
            error = initialiseDriver();

        if (error.isNotEmpty())
        {
            // Nothing to start: the headset is gone or refuses the link. A later open loads the
            // driver afresh instead of waiting seconds for buffer switches that cannot come.
            releaseDriver();
            deviceIsOpen = false;
            return error;
        }
        // Records the reloaded driver's own rate as the current one.
        setDriverSampleRate (readDriverSampleRate());
        driver->getChannels (&totalInputs, &totalOutputs);
    }

    const int records = prepareBufferInfos (inputs, outputs);
    callbacks = AsioDeviceSlots::callbacksFor (slot);

    // Buffers still held, such as the probe's, are disposed of before new ones are made.
    driver->disposeBuffers();
    auto result = driver->createBuffers (bufferInfos.data(), records, currentBlockSize, &callbacks);
    if (result != ASE_OK)
    {
        // Once more at the size the driver prefers.
        currentBlockSize = (int) preferredBufferSize;
        driver->disposeBuffers();
        result = driver->createBuffers (bufferInfos.data(), records, currentBlockSize, &callbacks);
    }

    if (result == ASE_OK)
    {
        buffersCreated = true;
        const auto blockSize = (std::size_t) juce::jmax (0, currentBlockSize);
        // One block of floats per record plus 32 spare: 3 records of 256 samples take 800.
        floatSpace.assign ((std::size_t) records * blockSize + 32, 0.0f);
        inputPointers.assign ((std::size_t) numActiveInputs, nullptr);
        outputPointers.assign ((std::size_t) numActiveOutputs, nullptr);
        inputFormats.resize (juce::jmax (inputFormats.size(), (std::size_t) numActiveInputs));
        outputFormats.resize (juce::jmax (outputFormats.size(), (std::size_t) numActiveOutputs));
        // The reported bit depth is the largest of any active channel, and at least 16.
        currentBitDepth = 16;

        auto formatOf = [this] (long channel, bool isInput)
        {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = isInput ? ASIOTrue : ASIOFalse;
            driver->getChannelInfo (&info);
            return AsioSampleFormat (info.type);
        };

        for (int n = 0; n < numActiveInputs; ++n)
        {
            inputPointers[(std::size_t) n] = floatSpace.data() + blockSize * (std::size_t) n;
            inputFormats[(std::size_t) n] = formatOf (bufferInfos[(std::size_t) n].channelNum, true);
            currentBitDepth = juce::jmax (currentBitDepth, inputFormats[(std::size_t) n].bitDepth());
        }
        for (int n = 0; n < numActiveOutputs; ++n)
        {
            const auto record = (std::size_t) (numActiveInputs + n);
            outputPointers[(std::size_t) n] = floatSpace.data() + blockSize * record;
            outputFormats[(std::size_t) n] = formatOf (bufferInfos[record].channelNum, false);
            currentBitDepth = juce::jmax (currentBitDepth, outputFormats[(std::size_t) n].bitDepth());
            // Both halves of each output buffer start silent.
            for (auto* half : bufferInfos[record].buffers)
                outputFormats[(std::size_t) n].clear (half, currentBlockSize);
        }

        readLatencies();
        refreshBufferSizes();
        deviceIsOpen = true;

        // handleBufferSwitch sets this flag; open polls it for up to startWaitSteps times
        // startWaitStepMs.
        calledBack = false;
        if (driver->start() != ASE_OK)
        {
            deviceIsOpen = false;
            juce::Thread::sleep (10);
            driver->stop();
            error = "Can't start device";
            juce::Thread::sleep (10);
        }
        else
        {
            for (int step = 0; step < startWaitSteps && !calledBack; ++step)
                juce::Thread::sleep (startWaitStepMs);

            isStarted = true;
            if (!calledBack)
            {
                error = "Device didn't start correctly";
                driver->stop();
            }
        }
    }
    else
        error = "Can't create i/o buffers";

    if (error.isNotEmpty())
    {
        disposeBuffers();
        juce::Thread::sleep (20);
        isStarted = false;
        deviceIsOpen = false;

        // close clears the error, so it is kept here and put back for the caller.
        const auto kept = error;
        close(); // clears the error
        error = kept;
    }

    needToReset = false;
    return error;
}

void MyASIOAudioIODevice::close()
{
    // The callback is removed first, so it hears audioDeviceStopped before the driver stops.
    error.clear();
    stopTimer();
    stop();

    // Only an open device has a running driver and buffers to stop and free.
    if (driver != nullptr && deviceIsOpen)
    {
        {
            // From here on a buffer switch does no more than note that it came.
            const juce::ScopedLock sl (callbackLock);
            deviceIsOpen = false;
            isStarted = false;
            needToReset = false;
        }
        // Not under the lock: a driver's stop may wait for its streaming thread, which may be
        // waiting for the lock in a buffer switch.
        driver->stop();
        disposeBuffers();
    }

    // A reset the driver asked for while it was being stopped is void: the device is closed.
    stopTimer();
}

void MyASIOAudioIODevice::disposeBuffers()
{
    // The flag makes a second call do nothing until buffers are created again.
    if (driver != nullptr && buffersCreated)
    {
        buffersCreated = false;
        driver->disposeBuffers();
    }
}

void MyASIOAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;
    // The callback is prepared before it is installed, outside the lock, so a buffer switch never
    // reaches it unprepared.
    callback->audioDeviceAboutToStart (this);
    const juce::ScopedLock sl (callbackLock);
    currentCallback = callback;
}

void MyASIOAudioIODevice::stop()
{
    juce::AudioIODeviceCallback* last = nullptr;
    {
        const juce::ScopedLock sl (callbackLock);
        // Taken out under the lock and told to stop outside it, so a buffer switch waiting on the
        // lock is not held up by the callback's own work.
        last = std::exchange (currentCallback, nullptr);
    }
    if (last != nullptr)
        last->audioDeviceStopped();
}

bool MyASIOAudioIODevice::showControlPanel()
{
    bool changed = false;
    // While this is set, a reset request that arrives meanwhile waits until the panel has closed.
    insideControlPanel = true;
    const auto openedAt = juce::Time::getMillisecondCounter();

    if (driver != nullptr)
    {
        driver->controlPanel();
        // A panel kept open for a while may have changed the buffer size: take the driver's next time.
        if (juce::Time::getMillisecondCounter() - openedAt > 300)
        {
            // The result is true only after a panel that stayed open this long.
            shouldUsePreferredSize = true;
            changed = true;
        }
    }

    insideControlPanel = false;
    return changed;
}

//==============================================================================
// The driver's side

void MyASIOAudioIODevice::handleBufferSwitch (long bufferIndex) noexcept
{
    // Until open marks the device started, the driver still gets outputReady, and the switch is
    // noted in calledBack, which open waits on.
    if (isStarted)
        processBuffer (bufferIndex);
    else if (postOutput && driver != nullptr)
        driver->outputReady();

    calledBack = true;
}

void MyASIOAudioIODevice::processBuffer (long bufferIndex) noexcept
{
    // Held for the whole block, so close and stop cannot change the callback or the open state
    // partway through it.
    const juce::ScopedLock sl (callbackLock);

    // Only buffer halves 0 and 1 exist; any other index skips the audio but still signals
    // outputReady.
    if (bufferIndex == 0 || bufferIndex == 1)
    {
        const int samples = currentBlockSize;
        const auto* infos = bufferInfos.data();

        if (currentCallback != nullptr)
        {
            for (int i = 0; i < numActiveInputs; ++i)
                inputFormats[(std::size_t) i].toFloat (infos[i].buffers[bufferIndex], inputPointers[(std::size_t) i],
                                                       samples);

            currentCallback->audioDeviceIOCallbackWithContext (inputPointers.data(), numActiveInputs,
                                                               outputPointers.data(), numActiveOutputs, samples, {});

            for (int i = 0; i < numActiveOutputs; ++i)
                outputFormats[(std::size_t) i].fromFloat (outputPointers[(std::size_t) i],
                                                          infos[numActiveInputs + i].buffers[bufferIndex], samples);
        }
        else
        {
            // With no callback installed, the outputs are filled with silence.
            for (int i = 0; i < numActiveOutputs; ++i)
                outputFormats[(std::size_t) i].clear (infos[numActiveInputs + i].buffers[bufferIndex], samples);
        }
    }

    if (postOutput && driver != nullptr)
        driver->outputReady();
}

long MyASIOAudioIODevice::handleDriverMessage (long selector, long value) noexcept
{
    switch (selector)
    {
        case kAsioSelectorSupported:
            // The six selectors listed here are the ones reported as supported.
            return value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioResyncRequest ||
                           value == kAsioLatenciesChanged || value == kAsioSupportsInputMonitor ||
                           value == kAsioOverload
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            return 2;
        // Reset, buffer-size change and resync requests all go through resetRequest.
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
        case kAsioResyncRequest:
            resetRequest();
            return 1;
        case kAsioLatenciesChanged:
            return 1;
        case kAsioOverload:
            // Overloads are only counted.
            ++xruns;
            return 1;
        default:
            return 0;
    }
}

// The driver asked for a reset: reopen as before, unless its control panel is still showing.
void MyASIOAudioIODevice::timerCallback()
{
    // While the control panel is showing, the reopen is retried every controlPanelRetryMs.
    if (insideControlPanel)
    {
        startTimer (controlPanelRetryMs);
        return;
    }

    stopTimer();
    // Kept, because close clears the installed callback.
    auto* previousCallback = currentCallback;
    close();
    // Makes open reload the driver as a new object.
    needToReset = true;
    // Copies are passed because open clears activeInputs and activeOutputs before it selects
    // channels from its arguments.
    open (juce::BigInteger (activeInputs), juce::BigInteger (activeOutputs), currentSampleRate, currentBlockSize);
    // Channel names are read again, since the reloaded driver may report different channels.
    reloadChannelNames();

    if (previousCallback != nullptr)
        start (previousCallback);

    // The owning type is told only if it still exists.
    if (auto* type = owner.get())
        type->sendDeviceChange();
}

} // namespace vel::engine
