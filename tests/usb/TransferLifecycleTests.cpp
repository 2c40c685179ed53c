// How isochronous transfers end other than by running their course: cancellation, unplugging,
// injected faults and malformed requests; and the real-time clock's pace.
#include "StreamHarness.h"

#include "HeadsetRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace vel::usb::test
{
namespace
{
// Each capture transfer has four packets, and each packet takes 1 ms of bus time, so a would end
// at 4 ms, b at 8 ms and c at 12 ms if nothing is cancelled.
TEST (IsochronousCancel, AQueuedTransferEndsAtOnceAndTheRestMoveUp)
{
    StreamHarness bus;
    auto a = bus.capture (4), b = bus.capture (4), c = bus.capture (4);
    for (auto* t : {a.get(), b.get(), c.get()})
        ASSERT_EQ (bus.submit (*t), STATUS_PENDING);

    // At 2 ms, two of a's four packets have passed, so the cancel below hits a transfer that is
    // partly served.
    bus.advance (milliseconds (2));
    // The head, half served, and one waiting behind it.
    EXPECT_TRUE (IoCancelIrp (a->irp));
    // b has not started yet, so its cancel tests removal from the middle of the queue rather than
    // from the head.
    EXPECT_TRUE (IoCancelIrp (b->irp));
    for (auto* t : {a.get(), b.get()})
    {
        EXPECT_TRUE (t->completed);
        EXPECT_EQ (t->status, STATUS_CANCELLED);
        EXPECT_EQ (t->urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
        // Cancellation completes the IRP inside IoCancelIrp, with no clock step, and it still runs
        // the completion routine at DISPATCH_LEVEL as a real bus would.
        EXPECT_EQ (t->completionIrql, DISPATCH_LEVEL);
    }
    // c is still queued; only the two cancelled IRPs have completed.
    EXPECT_FALSE (c->completed);

    bus.advance (milliseconds (4));
    ASSERT_TRUE (c->completed);
    EXPECT_EQ (c->status, STATUS_SUCCESS);
    // c moves to the head when a and b are cancelled at 2 ms, and its four 1 ms packets end at 2 +
    // 4 = 6 ms. If it kept its old place it would end at 12 ms.
    EXPECT_EQ (c->completedAt, milliseconds (6));

    // Completed transfers cannot be cancelled again, and nothing completes twice.
    EXPECT_FALSE (IoCancelIrp (c->irp));
    // Counting completions catches a cancel racing the bus's own completion into a second call of
    // the routine.
    for (auto* t : {a.get(), b.get(), c.get()})
        EXPECT_EQ (t->completions, 1);
}

TEST (IsochronousCancel, AnIrpCancelledBeforeItArrivesIsNotQueued)
{
    StreamHarness bus;
    auto t = bus.capture (2);
    // submit still answers STATUS_PENDING, yet the completion routine has already run with
    // STATUS_CANCELLED before submit returns.
    EXPECT_EQ (bus.submit (*t, true), STATUS_PENDING);
    EXPECT_TRUE (t->completed);
    EXPECT_EQ (t->status, STATUS_CANCELLED);
    // Stepping the clock well past two packets shows the IRP was never queued: a queued copy would
    // complete a second time.
    bus.advance (milliseconds (10));
    EXPECT_EQ (t->completions, 1);
}

TEST (IsochronousCancel, AbortPipeEndsOnlyThatPipesTransfers)
{
    StreamHarness bus;
    auto in = bus.capture (4);
    // Each packet holds 96 interleaved stereo samples, which is 48 frames, one 1 ms packet at
    // 48000 Hz.
    auto out = bus.playback (std::vector<std::vector<std::int16_t>> (4, std::vector<std::int16_t> (96)));
    ASSERT_EQ (bus.submit (*in), STATUS_PENDING);
    ASSERT_EQ (bus.submit (*out), STATUS_PENDING);

    // The abort completes the capture pipe's queue before it returns, and the playback queue is
    // left alone.
    ASSERT_EQ (bus.pipeRequest (URB_FUNCTION_ABORT_PIPE, bus.capturePipe), STATUS_SUCCESS);

    EXPECT_TRUE (in->completed);
    EXPECT_EQ (in->status, STATUS_CANCELLED);
    EXPECT_FALSE (out->completed);
    // The playback transfer keeps its place and finishes after its own four packets.
    bus.advance (milliseconds (4));
    EXPECT_EQ (out->status, STATUS_SUCCESS);
}

//==============================================================================
TEST (IsochronousUnplug, QueuedTransfersFailAtOnceAndNewOnesAreRefused)
{
    StreamHarness bus;
    auto in1 = bus.capture (4), in2 = bus.capture (4);
    auto out = bus.playback (std::vector<std::vector<std::int16_t>> (4, std::vector<std::int16_t> (96)));
    for (auto* t : {in1.get(), in2.get(), out.get()})
        ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
    // After 1 ms, in1 is partly served, so the unplug also hits a transfer that has started.
    bus.advance (milliseconds (1));

    // The unplug completes every queued transfer on both pipes at once.
    bus.headset->unplug();
    for (auto* t : {in1.get(), in2.get(), out.get()})
    {
        EXPECT_TRUE (t->completed) << "without the clock moving";
        EXPECT_EQ (t->status, STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ (t->urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
        EXPECT_EQ (t->completionIrql, DISPATCH_LEVEL);
    }

    auto late = bus.capture (1);
    EXPECT_EQ (bus.submit (*late), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE (late->completed);
}

TEST (IsochronousUnplug, RemovingTheDeviceObjectEndsWhatIsQueued)
{
    auto bus = std::make_unique<StreamHarness>();
    auto t = bus->capture (4);
    ASSERT_EQ (bus->submit (*t), STATUS_PENDING);
    // Destroying the harness tears down the bus and its device object. The transfer outlives it
    // and must already be completed with a failure.
    bus.reset();
    EXPECT_TRUE (t->completed);
    EXPECT_EQ (t->status, STATUS_DEVICE_NOT_CONNECTED);
}

//==============================================================================
TEST (IsochronousFaults, FailedTransfersCarryNoDataThenStreamingResumes)
{
    StreamHarness bus;
    // Only the first two transfers are made to fail; the third must stream normally.
    bus.headset->injectStreamFaults (StreamFault::failed, 2);
    std::vector<std::unique_ptr<IsoTransfer>> ts;
    for (int i = 0; i < 3; ++i)
    {
        ts.push_back (bus.capture (2));
        ASSERT_EQ (bus.submit (*ts.back()), STATUS_PENDING);
    }
    // 6 ms covers three two-packet transfers back to back.
    bus.advance (milliseconds (6));
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (ts[i]->completed);
        EXPECT_EQ (ts[i]->status, STATUS_UNSUCCESSFUL);
        EXPECT_FALSE (USBD_SUCCESS (ts[i]->urb()->UrbHeader.Status));
        EXPECT_EQ (ts[i]->iso().TransferBufferLength, 0u);
        // ErrorCount 2 means both packets of each failed transfer are counted as failed.
        EXPECT_EQ (ts[i]->iso().ErrorCount, 2u);
        // A failure still takes its slots: the first ends at 2 ms and the second at 4 ms, not at
        // once.
        EXPECT_EQ (ts[i]->completedAt, milliseconds (2 * (i + 1))) << "a failure keeps the pace";
    }
    EXPECT_EQ (ts[2]->status, STATUS_SUCCESS);
    // 192 bytes is two full 96-byte packets: 48 frames of 2 bytes each.
    EXPECT_EQ (ts[2]->iso().TransferBufferLength, 192u);
}

TEST (IsochronousFaults, ShortTransfersHaveAHalfLastPacket)
{
    StreamHarness bus (44100);
    bus.headset->injectStreamFaults (StreamFault::shortPacket, 1);
    auto a = bus.capture (8), b = bus.capture (8);
    ASSERT_EQ (bus.submit (*a), STATUS_PENDING);
    ASSERT_EQ (bus.submit (*b), STATUS_PENDING);
    // Two eight-packet transfers need 16 ms.
    bus.advance (milliseconds (16));
    ASSERT_TRUE (a->completed && b->completed);
    EXPECT_EQ (a->status, STATUS_SUCCESS);
    // 44100 Hz: packets 1-8 are all 44 frames; the last of the first transfer is cut to 22.
    for (ULONG i = 0; i < 7; ++i)
        EXPECT_EQ (a->iso().IsoPacket[i].Length, 88u) << i;
    EXPECT_EQ (a->iso().IsoPacket[7].Length, 44u);
    // 7 × 88 + 44 = 660 bytes.
    EXPECT_EQ (a->iso().TransferBufferLength, 7 * 88u + 44u);
    EXPECT_EQ (b->iso().IsoPacket[7].Length, 88u) << "only one transfer was to be short";
}

TEST (IsochronousFaults, AStalledPipeFailsUntilItIsReset)
{
    StreamHarness bus;
    // One fault is injected, but it halts the pipe. That is why both transfers in the loop fail.
    bus.headset->injectStreamFaults (StreamFault::stall, 1);
    for (int i = 0; i < 2; ++i)
    {
        auto t = bus.capture (2);
        ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
        bus.advance (milliseconds (2));
        ASSERT_TRUE (t->completed);
        EXPECT_EQ (t->status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ (t->urb()->UrbHeader.Status, USBD_STATUS_STALL_PID);
        EXPECT_EQ (t->iso().IsoPacket[0].Status, USBD_STATUS_STALL_PID);
    }
    // The halt stays set until the pipe is reset; injected faults alone do not clear it.
    EXPECT_TRUE (bus.headset->captureHalted());

    // The reset clears the halt, and capture then returns a full 192-byte transfer.
    EXPECT_EQ (bus.pipeRequest (URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, bus.capturePipe), STATUS_SUCCESS);
    EXPECT_FALSE (bus.headset->captureHalted());
    auto t = bus.capture (2);
    ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
    bus.advance (milliseconds (2));
    EXPECT_EQ (t->status, STATUS_SUCCESS);
    EXPECT_EQ (t->iso().TransferBufferLength, 192u);
}

//==============================================================================
TEST (IsochronousRequests, MalformedOrMisdirectedOnesFailAtOnce)
{
    StreamHarness bus;
    struct Case
    {
        const char* what;
        std::function<void (IsoTransfer&)> spoil;
    } cases[] = {
        {"no packets", [] (IsoTransfer& t) { t.iso().NumberOfPackets = 0; }},
        {"more packets than the URB holds", [] (IsoTransfer& t) { t.iso().NumberOfPackets = 3; }},
        {"too many packets", [] (IsoTransfer& t) { t.iso().NumberOfPackets = 256; }},
        {"offsets going backwards", [] (IsoTransfer& t) { t.iso().IsoPacket[1].Offset = 300; }},
        {"no buffer", [] (IsoTransfer& t) { t.iso().TransferBuffer = nullptr; }},
        {"unknown pipe", [] (IsoTransfer& t) { t.iso().PipeHandle = &t; }},
    };
    for (auto& c : cases)
    {
        // capture(2) builds a URB with room for two packets only. That is why setting 3 packets
        // counts as "more packets than the URB holds".
        auto t = bus.capture (2);
        c.spoil (*t);
        // Each malformed request is refused in submit itself, and the completion routine has still
        // run by then.
        EXPECT_EQ (bus.submit (*t), STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_TRUE (t->completed) << c.what;
    }

    // 196 samples make a single 392-byte OUT packet.
    auto huge = bus.playback ({std::vector<std::int16_t> (196)});
    EXPECT_EQ (bus.submit (*huge), STATUS_INVALID_PARAMETER) << "an OUT packet over the endpoint's maximum";

    // Both streams back at alternate setting 0: their pipes are no longer on the bus.
    requestOut (*bus.headset, 0x01, 0x0B, 0, HeadsetLayout::captureInterface);
    // With capture back at alternate setting 0, the old capturePipe handle is refused like an
    // unknown one.
    auto idle = bus.capture (1);
    EXPECT_EQ (bus.submit (*idle), STATUS_INVALID_PARAMETER);
}

TEST (IsochronousRequests, APacketTooBigForItsSlotIsDroppedNotWrittenPast)
{
    StreamHarness bus (48000);
    // At 48000 Hz each packet carries 96 bytes, which does not fit in a 64-byte slot, so both
    // packets are dropped.
    auto t = bus.capture (2, 64);
    ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
    bus.advance (milliseconds (2));
    ASSERT_TRUE (t->completed);
    EXPECT_EQ (t->status, STATUS_UNSUCCESSFUL) << "every packet failed";
    for (ULONG i = 0; i < 2; ++i)
    {
        EXPECT_FALSE (USBD_SUCCESS (t->iso().IsoPacket[i].Status));
        EXPECT_EQ (t->iso().IsoPacket[i].Length, 0u);
    }
    // The buffer still holds only 0xEE, so no packet bytes reached it, not even a truncated part.
    EXPECT_TRUE (std::all_of (t->buffer.begin(), t->buffer.end(), [] (auto b) { return b == 0xEE; }));
}

//==============================================================================
// The real-time clock: transfers come back in order and never before their packets have passed,
// and cancellations racing the clock thread complete each transfer exactly once.
TEST (RealTimeClock, PacesTransfersAndSurvivesCancellationRaces)
{
    StreamHarness bus (48000, host::ClockMode::realTime);
    ASSERT_EQ (bus.bus.clockMode(), host::ClockMode::realTime);

    constexpr int count = 12;
    std::vector<std::unique_ptr<IsoTransfer>> ts;
    // Completion times are measured from the bus clock, not the wall clock.
    const auto start = bus.bus.now();
    for (int i = 0; i < count; ++i)
    {
        ts.push_back (bus.capture (2));
        ASSERT_EQ (bus.submit (*ts.back()), STATUS_PENDING);
    }
    std::thread canceller (
        [&]
        {
            // Four transfers are cancelled, at indices 1, 4, 7 and 10, one every 1.5 ms. This
            // races a clock that finishes one transfer every 2 ms, so a cancel may find its
            // transfer already completed.
            for (int i = 1; i < count; i += 3)
            {
                std::this_thread::sleep_for (microseconds (1500));
                IoCancelIrp (ts[i]->irp);
            }
        });
    canceller.join();

    // The test waits up to 10 s of wall time, so a slow machine delays it instead of failing it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of (ts.begin(), ts.end(), [] (auto& t) { return t->completed.load(); }))
        std::this_thread::sleep_for (milliseconds (1));

    int served = 0;
    int previousOrder = 0;
    for (auto& t : ts)
    {
        ASSERT_TRUE (t->completed);
        EXPECT_EQ (t->completions, 1);
        EXPECT_EQ (t->completionIrql, DISPATCH_LEVEL);
        if (t->status == STATUS_CANCELLED)
            continue;
        ASSERT_EQ (t->status, STATUS_SUCCESS);
        ++served;
        EXPECT_EQ (t->iso().TransferBufferLength, 192u);
        // Cancelled transfers free their slots, so only successful ones are counted. The n-th
        // success cannot end before 2n ms: for example, the third success ends no earlier than 6
        // ms.
        EXPECT_GE (t->completedAt - start, milliseconds (2 * served)) << "completed before its packets passed";
        // A clock thread that woke late catches up at once, so times may tie; the order may not.
        EXPECT_GT (t->completionOrder, previousOrder);
        previousOrder = t->completionOrder;
    }
    // At most four transfers are cancelled, so at least eight must be served.
    EXPECT_GE (served, count - 4);
}
} // namespace
} // namespace vel::usb::test
