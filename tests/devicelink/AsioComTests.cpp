// The class factory, reference counting and the IASIO calls that need no driver.
#include "FactoryTemplate.h"
#include "MyAsio.h"

#include <velplatform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

using namespace vel::devicelink;

namespace
{
// An outer object that counts what an aggregated inner object forwards to it.
struct CountingOuter : IUnknown
{
    // Counts each query and always refuses it, so a test can see that an inner object's
    // QueryInterface reached its owner.
    HRESULT QueryInterface (REFIID, void** ppv) override
    {
        ++queries;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The outer lives on the stack, so its count only records what the inner object forwards;
    // reaching zero deletes nothing.
    ULONG AddRef() override { return (ULONG) ++references; }
    ULONG Release() override { return (ULONG) --references; }
    // references starts at 1 for the test's own hold; the aggregation test expects 2 after the
    // inner hands out IASIO and 1 after that is released.
    int references = 1, queries = 0;
};

// Returns the class factory with one reference the caller must Release. EXPECT_EQ is used because
// an ASSERT cannot return a value; on failure f stays null.
IClassFactory* factory()
{
    IClassFactory* f = nullptr;
    EXPECT_EQ (getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&f)), S_OK);
    return f;
}

// With no host in the system folder, nothing finds a headset.
class NoHeadset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place, giving each test a fresh folder.
        char pattern[] = "/tmp/velasio-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        folder = pattern;
        // Points the platform at a sys subfolder SetUp never creates, so no host is found there.
        VelSetSystemFolder ((folder / "sys").c_str());
        auto* f = factory();
        ASSERT_EQ (f->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&asio)), S_OK);
        f->Release();
    }
    void TearDown() override
    {
        if (asio != nullptr)
            asio->Release();
        // Removes the temporary folder and anything written under it.
        std::filesystem::remove_all (folder);
    }
    std::filesystem::path folder;
    IASIO* asio = nullptr;
};
} // namespace

// A request for another class is refused outright; the right class with an unknown interface gets
// E_NOINTERFACE.
TEST (AsioCom, FactoryAnswersOnlyItsInterfacesAndClass)
{
    void* out = nullptr;
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ (getClassObject (other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ (getClassObject (CLSID_VelTaroAsio, other, &out), E_NOINTERFACE);

    auto* f = factory();
    ASSERT_NE (f, nullptr);
    // A null out pointer gives E_POINTER, and a refused query writes null to out.
    EXPECT_EQ (f->QueryInterface (IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ (f->QueryInterface (other, &out), E_NOINTERFACE);
    EXPECT_EQ (out, nullptr);
    EXPECT_EQ (f->QueryInterface (IID_IUnknown, &out), S_OK);
    EXPECT_EQ (out, static_cast<void*> (f));
    // The successful query added a reference, so this Release drops back to 1, the one factory()
    // handed over.
    EXPECT_EQ (f->Release(), 1u);

    EXPECT_EQ (f->CreateInstance (nullptr, CLSID_VelTaroAsio, nullptr), E_POINTER);
    CountingOuter outer;
    // With an outer object, only IID_IUnknown may be asked for, so asking for IASIO is refused.
    EXPECT_EQ (f->CreateInstance (&outer, CLSID_VelTaroAsio, &out), E_NOINTERFACE);
    EXPECT_EQ (f->CreateInstance (nullptr, other, &out), E_NOINTERFACE);
    EXPECT_EQ (out, nullptr);
    EXPECT_EQ (f->LockServer (TRUE), S_OK);
    // LockServer moves a static count shared by all objects, so TRUE then FALSE must net back to
    // zero.
    EXPECT_EQ (CUnknown::serverLockCount(), 1);
    EXPECT_EQ (f->LockServer (FALSE), S_OK);
    EXPECT_EQ (f->Release(), 0u);
    EXPECT_EQ (CUnknown::liveObjectCount(), 0) << "a refused creation left an object behind";
}

// asio holds 1, identity and again add one each, and the explicit AddRef makes 4; each Release
// returns what is left, and the object is deleted only when the last goes.
TEST (AsioCom, ReferenceCountingDeletesOnLastRelease)
{
    auto* f = factory();
    IASIO* asio = nullptr;
    ASSERT_EQ (f->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&asio)), S_OK);
    f->Release();
    EXPECT_EQ (CUnknown::liveObjectCount(), 1);

    IUnknown* identity = nullptr;
    ASSERT_EQ (asio->QueryInterface (IID_IUnknown, reinterpret_cast<void**> (&identity)), S_OK);
    IASIO* again = nullptr;
    // IASIO is asked for by its class ID, and the answer must be the same pointer.
    ASSERT_EQ (asio->QueryInterface (CLSID_VelTaroAsio, reinterpret_cast<void**> (&again)), S_OK);
    EXPECT_EQ (again, asio);
    EXPECT_EQ (asio->AddRef(), 4u);
    EXPECT_EQ (asio->Release(), 3u);
    EXPECT_EQ (again->Release(), 2u);
    EXPECT_EQ (identity->Release(), 1u);
    EXPECT_EQ (CUnknown::liveObjectCount(), 1);
    EXPECT_EQ (asio->Release(), 0u);
    EXPECT_EQ (CUnknown::liveObjectCount(), 0);
}

TEST (AsioCom, AggregatedObjectForwardsToItsOwner)
{
    auto* f = factory();
    CountingOuter outer;
    IUnknown* inner = nullptr;
    // With an outer, the pointer handed back is the inner non-delegating identity, not the IASIO
    // interface.
    ASSERT_EQ (f->CreateInstance (&outer, IID_IUnknown, reinterpret_cast<void**> (&inner)), S_OK);
    f->Release();

    // The inner identity is the non-delegating one; IASIO calls go to the owner.
    auto* nonDelegating = reinterpret_cast<INonDelegatingUnknown*> (inner);
    IASIO* asio = nullptr;
    ASSERT_EQ (nonDelegating->NonDelegatingQueryInterface (CLSID_VelTaroAsio, reinterpret_cast<void**> (&asio)), S_OK);
    // Handing out IASIO took a reference on the outer, not the inner, moving it from 1 to 2.
    EXPECT_EQ (outer.references, 2);
    void* out = nullptr;
    asio->QueryInterface (IID_IUnknown, &out);
    EXPECT_EQ (outer.queries, 1);
    asio->Release();
    EXPECT_EQ (outer.references, 1);
    // The inner's own count started at 1 at creation, and its last non-delegating Release deletes
    // it.
    EXPECT_EQ (nonDelegating->NonDelegatingRelease(), 0u);
    EXPECT_EQ (CUnknown::liveObjectCount(), 0);
}

TEST_F (NoHeadset, InitFailsAndTheObjectAnswersWithItsDefaults)
{
    // init fails because no headset is found, yet the object still answers queries from its
    // defaults.
    EXPECT_EQ (asio->init (nullptr), ASIOFalse);

    // text starts as x so the check proves getErrorMessage wrote an empty string.
    char text[128] = "x";
    asio->getErrorMessage (text);
    EXPECT_STREQ (text, "");
    asio->getDriverName (text);
    EXPECT_STREQ (text, "Vel Taro K1 ASIO 32bit");
    EXPECT_EQ (asio->getDriverVersion(), 2);

    // d starts at -1 to show getBufferSize writes a granularity of 0; minimum and preferred are
    // both 32 frames.
    long a = 0, b = 0, c = 0, d = -1;
    EXPECT_EQ (asio->getChannels (&a, &b), ASE_OK);
    EXPECT_EQ (a, 6);
    EXPECT_EQ (b, 6);
    EXPECT_EQ (asio->getLatencies (&a, &b), ASE_OK);
    EXPECT_EQ (a, 32);
    EXPECT_EQ (b, 64);
    EXPECT_EQ (asio->getBufferSize (&a, &b, &c, &d), ASE_OK);
    EXPECT_EQ (a, 32);
    EXPECT_EQ (c, 32);
    EXPECT_EQ (d, 0);

    // No stream to start; stopping what never started sends nothing and succeeds.
    EXPECT_EQ (asio->start(), ASE_NotPresent);
    EXPECT_EQ (asio->stop(), ASE_OK);
}

TEST_F (NoHeadset, ArgumentsAreCheckedBeforeAnythingChanges)
{
    ASIOChannelInfo info{};
    // Valid channels are 0 to 5; -1 and 6 fall just outside on each side.
    for (long channel : {-1L, 6L})
    {
        info.channel = channel;
        EXPECT_EQ (asio->getChannelInfo (&info), ASE_InvalidParameter) << channel;
    }
    info.channel = 3;
    EXPECT_EQ (asio->getChannelInfo (&info), ASE_InvalidParameter) << "no sample width before init";
    EXPECT_EQ (asio->getChannelInfo (nullptr), ASE_InvalidParameter);

    ASIOCallbacks callbacks{};
    // isInput alternates with i % 2 and channelNum = i / 2 % 6 repeats channels 0 to 5, so entries
    // pair up per channel; 13 is one more than six of each direction.
    ASIOBufferInfo infos[13]{};
    for (int i = 0; i < 13; ++i)
        infos[i] = {i % 2, i / 2 % 6, {nullptr, nullptr}};
    EXPECT_EQ (asio->createBuffers (nullptr, 1, 240, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ (asio->createBuffers (infos, 0, 240, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ (asio->createBuffers (infos, 13, 240, &callbacks), ASE_InvalidParameter);
    // Channel 6 is out of range, and infos[0] shows nothing was filled before the check refused
    // the call.
    infos[2].channelNum = 6;
    EXPECT_EQ (asio->createBuffers (infos, 4, 240, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ (infos[0].buffers[0], nullptr) << "a refused call filled in buffers";

    infos[2].channelNum = 1;
    ASSERT_EQ (asio->createBuffers (infos, 4, 240, &callbacks), ASE_OK);
    // Input 0, output 0, input 1, output 1: eight distinct halves.
    std::set<void*> halves;
    // Each info gets two halves for double buffering; all eight must be distinct and non-null.
    for (int i = 0; i < 4; ++i)
        for (int h = 0; h < 2; ++h)
            halves.insert (infos[i].buffers[h]);
    EXPECT_EQ (halves.size(), 8u);
    EXPECT_EQ (halves.count (nullptr), 0u);
    EXPECT_EQ (asio->disposeBuffers(), ASE_OK);

    // Position and stamp start non-zero, so the check sees them zeroed while nothing streams.
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    EXPECT_EQ (asio->getSamplePosition (&position, &stamp), ASE_OK);
    EXPECT_EQ (position.hi + position.lo + stamp.hi + stamp.lo, 0u);
    EXPECT_EQ (asio->getSamplePosition (nullptr, &stamp), ASE_InvalidParameter);

    // Only one clock source exists, with no associated channel; index 1 is refused.
    ASIOClockSource clocks[2]{};
    long count = 0;
    EXPECT_EQ (asio->getClockSources (clocks, &count), ASE_OK);
    EXPECT_EQ (count, 1);
    EXPECT_STREQ (clocks[0].name, "Internal");
    EXPECT_EQ (clocks[0].associatedChannel, -1);
    EXPECT_EQ (asio->setClockSource (0), ASE_OK);
    EXPECT_EQ (asio->setClockSource (1), ASE_NotPresent);
}

TEST_F (NoHeadset, FutureSelectorsAndControlPanel)
{
    struct Case
    {
        long selector;
        ASIOError result;
    };
    // Time-code, input-monitor and capability queries succeed; transport, output meter and the
    // unknown selector 0 are not present.
    const Case cases[] = {{kAsioEnableTimeCodeRead, ASE_SUCCESS}, {kAsioDisableTimeCodeRead, ASE_SUCCESS},
                          {kAsioSetInputMonitor, ASE_SUCCESS},    {kAsioTransport, ASE_NotPresent},
                          {kAsioGetOutputMeter, ASE_NotPresent},  {kAsioCanInputMonitor, ASE_SUCCESS},
                          {kAsioCanTimeInfo, ASE_SUCCESS},        {kAsioCanTimeCode, ASE_SUCCESS},
                          {kAsioCanTransport, ASE_NotPresent},    {0, ASE_NotPresent}};
    for (const auto& c : cases)
        EXPECT_EQ (asio->future (c.selector, nullptr), c.result) << c.selector;
    EXPECT_EQ (asio->outputReady(), ASE_NotPresent);

    // Static so the lambda can reach them without capturing anything.
    static std::wstring shownText, shownCaption;
    VelSetMessageBoxHandler (
        [] (LPCWSTR text, LPCWSTR caption, UINT) -> int
        {
            shownText = text;
            shownCaption = caption;
            return IDOK;
        });
    // The control panel shows a message box through the handler and still reports ASE_NotPresent.
    EXPECT_EQ (asio->controlPanel(), ASE_NotPresent);
    // Cleared so later tests no longer call into this lambda.
    VelSetMessageBoxHandler (nullptr);
    EXPECT_EQ (shownText, L"Version v1.1");
    EXPECT_EQ (shownCaption, L"提示");
}
