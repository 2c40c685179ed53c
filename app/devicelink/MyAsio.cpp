#include "MyAsio.h"

#include "ControlPath.h"
#include "FactoryTemplate.h"

#include <vel/channel/Channel.h>

#include <avrt.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace vel::devicelink
{

using namespace vel::channel;

namespace
{
// Between status polls the watcher waits on its stop event rather than sleeping in 1 ms steps:
// the poll keeps its 50 ms period and a stop still ends the wait at once, without a thousand
// wake-ups a second in every client.
constexpr DWORD watcherPeriodMs = 50;
} // namespace

//==============================================================================
// Creation and destruction

CUnknown* MyAsio::CreateInstance (IUnknown* outer, HRESULT* result)
{
    auto* object = new (std::nothrow) MyAsio (outer, result);
    return object;
}

MyAsio::MyAsio (IUnknown* outer, HRESULT* result) : CUnknown (outer)
{
    // Every buffer the streaming thread touches is made here, so no exchange allocates.
    request.reset (new (std::nothrow) std::uint8_t[audioDataRecordSize]());
    reply.reset (new (std::nothrow) std::uint8_t[audioDataRecordSize]());
    buffers.reset (new (std::nothrow) AsioBuffers{});
    if (buffers != nullptr)
        cutter.reset (new (std::nothrow) PeriodCutter (*buffers, (int) periodFrames));

    dataReady = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    hostEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    streamEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    watcherEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    watcherStop = CreateEventW (nullptr, TRUE, FALSE, nullptr);

    if (request == nullptr || reply == nullptr || cutter == nullptr || dataReady == nullptr || hostEvent == nullptr ||
        streamEvent == nullptr || watcherEvent == nullptr || watcherStop == nullptr)
        if (result != nullptr)
            *result = E_OUTOFMEMORY;
}

MyAsio::~MyAsio()
{
    endWatcher();

    if (started)
        stop();
    endStreamingThread();

    if (device.load() != nullptr && linkId != 0)
        sendLinkCommand (AUDIO_DETACH);

    if (auto d = device.load(); d != nullptr && guardPending)
    {
        DWORD transferred = 0;
        if (CancelIoEx (d, &guardOverlapped))
            GetOverlappedResult (d, &guardOverlapped, &transferred, TRUE);
    }
    guardPending = false;

    closeDevice();
    for (HANDLE* event : {&dataReady, &hostEvent, &streamEvent, &watcherEvent, &watcherStop})
        if (*event != nullptr)
            CloseHandle (*event);
}

HRESULT MyAsio::NonDelegatingQueryInterface (REFIID riid, void** ppv)
{
    if (riid == CLSID_VelTaroAsio)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = static_cast<IASIO*> (this);
        static_cast<IASIO*> (this)->AddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface (riid, ppv);
}

//==============================================================================
// Requests on the control path

bool MyAsio::control (HANDLE event, std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize)
{
    const HANDLE d = device.load();
    if (d == nullptr)
        return false;

    // The handle is overlapped: every request carries an OVERLAPPED and is waited for on the
    // caller's event, which is set on every way a request ends (done, aborted, handle closed).
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (DeviceIoControl (d, IOCTL_AUDIO_CHANNEL, in, inSize, out, outSize, nullptr, &overlapped))
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    // The event, not the handle, is waited for: the watcher may close the handle meanwhile, and
    // the request must have ended before its OVERLAPPED goes. A closed handle counts as a failure.
    WaitForSingleObject (event, INFINITE);
    DWORD transferred = 0;
    return GetOverlappedResult (d, &overlapped, &transferred, FALSE) != FALSE;
}

bool MyAsio::sendLinkCommand (std::uint32_t opcode)
{
    std::uint8_t in[audioControlRecordSize]{}, out[audioControlRecordSize]{};
    writeLinkRequest (in, opcode, linkId);
    return control (hostEvent, in, sizeof (in), out, sizeof (out));
}

void MyAsio::closeDevice()
{
    // The watcher and the host's thread may both get here; only one of them closes.
    if (HANDLE d = device.exchange (nullptr); d != nullptr)
        CloseHandle (d);
}

//==============================================================================
// init, start, stop

ASIOBool MyAsio::init (void*)
{
    if (device.load() != nullptr)
        return ASIOTrue; // already attached; a second link would only be refused

    // A watcher that closed the device has ended: collect it before a new one starts.
    endWatcher();

    if (!discovery.discover())
        return ASIOFalse;

    WCHAR path[controlPathUnits];
    if (!buildControlPath (discovery.devicePath(), path, controlPathUnits))
        return ASIOFalse;

    HANDLE d = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (d == INVALID_HANDLE_VALUE || d == nullptr)
        return ASIOFalse;
    device = d;

    std::uint8_t in[audioAttachRecordSize]{}, out[audioAttachRecordSize]{};
    writeAttachRequest (in, (std::uint64_t) reinterpret_cast<std::uintptr_t> (dataReady));
    if (!control (hostEvent, in, sizeof (in), out, sizeof (out)))
    {
        closeDevice();
        return ASIOFalse;
    }

    const auto attached = readAttachReply (out);
    linkId = attached.linkId;
    sampleRate = (int) attached.sampleRate;
    bitsPerSample = (int) attached.bitsPerSample;
    channelsReported = (int) attached.channels;
    bufferSize = (int) periodFrames;

    // The guard stays pending for the life of the link; if this process dies, its cancellation
    // is what ends the link in the driver.
    guardRequest.fill (0);
    guardReply.fill (0);
    writeLinkRequest (guardRequest.data(), AUDIO_GUARD, linkId);
    guardOverlapped = OVERLAPPED{};
    const BOOL done = DeviceIoControl (d, IOCTL_AUDIO_CHANNEL, guardRequest.data(), (DWORD) guardRequest.size(),
                                       guardReply.data(), (DWORD) guardReply.size(), nullptr, &guardOverlapped);
    guardPending = !done && GetLastError() == ERROR_IO_PENDING;

    stopWatcher = false;
    ResetEvent (watcherStop);
    watcherThread = CreateThread (nullptr, 0, watcherMain, this, 0, nullptr);
    return ASIOTrue;
}

ASIOError MyAsio::start()
{
    if (started)
        return ASE_OK;
    if (device.load() == nullptr)
        return ASE_NotPresent;

    cutter->clearCapture();
    samplePosition = 0.0;
    timeStampNanoseconds = 0;

    // A host that stops and starts again from inside its bufferSwitch is on the streaming thread,
    // which has not ended: it goes on streaming, and no second thread shares the cutter.
    if (streamingThread != nullptr && GetCurrentThreadId() == streamingThreadId.load())
    {
        started = true;
        stopStreaming = false;
        sendLinkCommand (AUDIO_START);
        return ASE_OK;
    }

    // A streaming thread that ended on its own (a failed read) is collected before a new one starts.
    endStreamingThread();

    started = true;
    stopStreaming = false;

    SetPriorityClass (GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    DWORD threadId = 0;
    streamingThread = CreateThread (nullptr, 0, streamingMain, this, 0, &threadId);
    streamingThreadId = threadId;
    if (streamingThread == nullptr)
    {
        started = false;
        return ASE_HWMalfunction;
    }

    sendLinkCommand (AUDIO_START);
    return ASE_OK;
}

ASIOError MyAsio::stop()
{
    if (!started)
        return ASE_OK;
    started = false;
    sendLinkCommand (AUDIO_STOP);
    stopStreaming = true;
    SetEvent (dataReady);
    endStreamingThread();
    return ASE_OK;
}

void MyAsio::endStreamingThread()
{
    if (streamingThread == nullptr)
        return;
    // A host that stops from inside its bufferSwitch is on the streaming thread: it cannot wait
    // for itself. The thread ends when the callback returns; the handle is collected later.
    if (GetCurrentThreadId() == streamingThreadId.load())
        return;
    WaitForSingleObject (streamingThread, INFINITE);
    CloseHandle (streamingThread);
    streamingThread = nullptr;
    streamingThreadId = 0;
}

//==============================================================================
// The streaming thread. Per period it allocates nothing and takes no lock: it blocks only on
// dataReady and on the two requests of each exchange.

DWORD MyAsio::streamingMain (LPVOID self)
{
    static_cast<MyAsio*> (self)->streamingLoop();
    return 0;
}

void MyAsio::streamingLoop()
{
    SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW (L"Pro Audio", &taskIndex);
    if (task != nullptr)
        AvSetMmThreadPriority (task, AVRT_PRIORITY_HIGH);
    mmcssHandle = task;

    while (!stopStreaming)
    {
        WaitForSingleObject (dataReady, INFINITE);
        if (stopStreaming)
            break;
        if (!exchange())
            break;
    }

    if (task != nullptr)
        AvRevertMmThreadCharacteristics (task);
    mmcssHandle = nullptr;
}

bool MyAsio::exchange()
{
    // Both records travel whole and zero-filled but for what this exchange writes into them. Each
    // exchange clears again only what it wrote, not the whole of both records twice a period.
    writeLinkRequest (request.get(), AUDIO_READ, linkId);
    if (!control (streamEvent, request.get(), audioDataRecordSize, reply.get(), audioDataRecordSize))
    {
        std::memset (reply.get(), 0, audioDataRecordSize); // whatever a failed request left in it
        // The link is gone (a rate or buffer change, a detach, the headset lost): the host reopens us.
        if (auto* host = callbacks.load(); host != nullptr && host->asioMessage != nullptr)
            host->asioMessage (kAsioResetRequest, 0, nullptr, nullptr);
        return false;
    }

    // A length the driver cannot have sent is dropped like capture that does not fit; the driver
    // may then have written anywhere in the reply.
    const auto length = (std::int32_t) readU32 (reply.get(), readReply::length);
    const bool lengthFits = length >= 0 && (std::uint32_t) length <= maxCaptureBlockBytes;
    if (length > 0 && lengthFits)
        cutter->appendCapture (reply.get() + readReply::block, (std::size_t) length);
    std::memset (reply.get(), 0, lengthFits ? readReply::block + (std::size_t) length : audioDataRecordSize);

    cutter->cut (
        [this] (int half)
        {
            auto* host = callbacks.load();
            if (!started || host == nullptr)
                return;
            timeStampNanoseconds = (std::uint64_t) timeGetTime() * 1000000ull;
            if (host->bufferSwitch != nullptr)
                host->bufferSwitch (half, ASIOTrue);
            samplePosition = samplePosition.load() + bufferSize;
        });

    if (cutter->playbackSize() > 0)
    {
        // The driver writes nothing into a write's reply: it stays as clean as the read left it.
        const auto size = (std::uint32_t) cutter->playbackSize();
        writeWriteRequestHeader (request.get(), linkId, size);
        std::memcpy (request.get() + writeRequest::block, cutter->playback(), size);
        control (streamEvent, request.get(), audioDataRecordSize, reply.get(), audioDataRecordSize);
        std::memset (request.get() + writeRequest::length, 0, writeRequest::block - writeRequest::length + size);
    }
    return true;
}

//==============================================================================
// The watcher: the headset unplugged or released closes the device within about 50 ms.

void MyAsio::endWatcher()
{
    if (watcherThread == nullptr)
        return;
    stopWatcher = true;
    SetEvent (watcherStop);
    WaitForSingleObject (watcherThread, INFINITE);
    CloseHandle (watcherThread);
    watcherThread = nullptr;
}

DWORD MyAsio::watcherMain (LPVOID self)
{
    static_cast<MyAsio*> (self)->watcherLoop();
    return 0;
}

void MyAsio::watcherLoop()
{
    std::uint8_t in[deviceCommandRecordSize], out[deviceCommandRecordSize];
    for (;;)
    {
        if (WaitForSingleObject (watcherStop, watcherPeriodMs) != WAIT_TIMEOUT || stopWatcher)
            return;

        std::memset (in, 0, sizeof (in));
        std::memset (out, 0, sizeof (out));
        writeCommandRequest (in, CMD_GET, GET_STATUS);

        const HANDLE d = device.load();
        bool ok = d != nullptr;
        if (ok)
        {
            OVERLAPPED overlapped{};
            overlapped.hEvent = watcherEvent;
            ok = DeviceIoControl (d, IOCTL_DEVICE_COMMAND, in, sizeof (in), out, sizeof (out), nullptr, &overlapped);
            if (!ok && GetLastError() == ERROR_IO_PENDING)
            {
                WaitForSingleObject (watcherEvent, INFINITE);
                DWORD transferred = 0;
                ok = GetOverlappedResult (d, &overlapped, &transferred, FALSE);
            }
        }

        if (!ok || (std::int32_t) readU32 (out, status::release) > 0)
        {
            closeDevice();
            // Wake the streaming thread so that its next read fails now instead of waiting for a
            // signal that a vanished driver will never send.
            SetEvent (dataReady);
            return;
        }
    }
}

//==============================================================================
// The rest of IASIO

void MyAsio::getDriverName (char* name)
{
    if (name != nullptr)
        std::strcpy (name, driverName);
}

long MyAsio::getDriverVersion()
{
    return driverVersion;
}

void MyAsio::getErrorMessage (char* string)
{
    if (string != nullptr)
        std::strcpy (string, errorText);
}

ASIOError MyAsio::getChannels (long* numInputChannels, long* numOutputChannels)
{
    if (numInputChannels != nullptr)
        *numInputChannels = asioChannels;
    if (numOutputChannels != nullptr)
        *numOutputChannels = asioChannels;
    return ASE_OK;
}

ASIOError MyAsio::getLatencies (long* input, long* output)
{
    if (input != nullptr)
        *input = inputLatency;
    if (output != nullptr)
        *output = 2 * outputLatency;
    return ASE_OK;
}

ASIOError MyAsio::getBufferSize (long* minSize, long* maxSize, long* preferredSize, long* granularity)
{
    for (long* size : {minSize, maxSize, preferredSize})
        if (size != nullptr)
            *size = bufferSize;
    if (granularity != nullptr)
        *granularity = 0;
    return ASE_OK;
}

ASIOError MyAsio::canSampleRate (ASIOSampleRate rate)
{
    return rate == (ASIOSampleRate) sampleRate ? ASE_OK : ASE_NoClock;
}

ASIOError MyAsio::getSampleRate (ASIOSampleRate* rate)
{
    if (rate == nullptr)
        return ASE_InvalidParameter;
    *rate = (ASIOSampleRate) sampleRate;
    return ASE_OK;
}

ASIOError MyAsio::setSampleRate (ASIOSampleRate rate)
{
    // The rate is the driver's setting; a host can only confirm it.
    return canSampleRate (rate);
}

ASIOError MyAsio::getClockSources (ASIOClockSource* clocks, long* numSources)
{
    if (clocks == nullptr || numSources == nullptr)
        return ASE_InvalidParameter;
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    std::strcpy (clocks->name, "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError MyAsio::setClockSource (long reference)
{
    return reference == 0 ? ASE_OK : ASE_NotPresent;
}

ASIOError MyAsio::getSamplePosition (ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (sPos == nullptr || tStamp == nullptr)
        return ASE_InvalidParameter;
    const std::uint64_t stamp = timeStampNanoseconds.load();
    tStamp->hi = (unsigned long) (stamp >> 32);
    tStamp->lo = (unsigned long) (stamp & 0xFFFFFFFFu);
    const auto position = (std::uint64_t) samplePosition.load();
    sPos->hi = (unsigned long) (position >> 32);
    sPos->lo = (unsigned long) (position & 0xFFFFFFFFu);
    return ASE_OK;
}

ASIOError MyAsio::getChannelInfo (ASIOChannelInfo* info)
{
    if (info == nullptr || info->channel < 0 || info->channel >= asioChannels)
        return ASE_InvalidParameter;
    switch (bitsPerSample)
    {
        case 16:
            info->type = ASIOSTInt16LSB;
            break;
        case 24:
            info->type = ASIOSTInt24LSB;
            break;
        case 32:
            info->type = ASIOSTInt32LSB;
            break;
        default:
            return ASE_InvalidParameter;
    }
    info->channelGroup = 0;
    info->isActive = ASIOTrue;
    std::snprintf (info->name, sizeof (info->name), "Channel %d", (int) info->channel);
    return ASE_OK;
}

ASIOError MyAsio::createBuffers (ASIOBufferInfo* bufferInfos, long numChannels, long, ASIOCallbacks* hostCallbacks)
{
    // Six buffer pairs per direction: more cannot be honoured. Nothing changes unless all fit.
    if (bufferInfos == nullptr || numChannels <= 0 || numChannels > 2 * asioChannels)
        return ASE_InvalidParameter;
    for (long i = 0; i < numChannels; ++i)
        if (bufferInfos[i].channelNum < 0 || bufferInfos[i].channelNum >= asioChannels)
            return ASE_InvalidParameter;

    callbacks = hostCallbacks;
    for (long i = 0; i < numChannels; ++i)
    {
        auto& info = bufferInfos[i];
        auto& pair = info.isInput != ASIOFalse ? buffers->input[info.channelNum] : buffers->output[info.channelNum];
        info.buffers[0] = pair[0];
        info.buffers[1] = pair[1];
    }
    return ASE_OK;
}

ASIOError MyAsio::disposeBuffers()
{
    // The buffers live as long as the object.
    return ASE_OK;
}

ASIOError MyAsio::controlPanel()
{
    MessageBoxW (nullptr, L"Version v1.1", L"提示", MB_OK);
    return ASE_NotPresent;
}

ASIOError MyAsio::future (long selector, void*)
{
    switch (selector)
    {
        case kAsioEnableTimeCodeRead:
            timeCodeRead = true;
            return ASE_SUCCESS;
        case kAsioDisableTimeCodeRead:
            timeCodeRead = false;
            return ASE_SUCCESS;
        case kAsioSetInputMonitor:
        case kAsioCanInputMonitor:
        case kAsioCanTimeInfo:
        case kAsioCanTimeCode:
            return ASE_SUCCESS;
        default:
            return ASE_NotPresent;
    }
}

ASIOError MyAsio::outputReady()
{
    return ASE_NotPresent;
}

} // namespace vel::devicelink
