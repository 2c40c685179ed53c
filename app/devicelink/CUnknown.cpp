/*
 * Keeps the reference count and the aggregation routing for the objects the class factory creates.
 * Each object is counted in liveObjects from construction to destruction. The non-delegating
 * methods manage the object's own count. The owner methods forward to the aggregating owner when
 * one was given, and to those non-delegating methods otherwise.
 */
#include "CUnknown.h"

namespace vel::devicelink
{

namespace
{
std::atomic<LONG> liveObjects{0};
LONG serverLocks = 0; // changed only by LockServer on the host's thread
} // namespace

CUnknown::CUnknown (IUnknown* outer) : outerOwner (outer)
{
    ++liveObjects;
}

CUnknown::~CUnknown()
{
    --liveObjects;
}

HRESULT CUnknown::NonDelegatingQueryInterface (REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // Only IUnknown is answered here. A derived class answers its own interfaces first and falls
    // back to this method.
    if (riid == IID_IUnknown)
    {
        *ppv = static_cast<INonDelegatingUnknown*> (this);
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    const LONG count = InterlockedIncrement (&referenceCount);
    // The value returned is never below one, even when the incremented count is zero or negative.
    return (ULONG) (count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = InterlockedDecrement (&referenceCount);
    if (count == 0)
    {
        // Releases made while the object takes itself apart must not bring it back to zero.
        referenceCount = 1;
        delete this;
        return 0;
    }
    return (ULONG) (count > 1 ? count : 1);
}

HRESULT CUnknown::ownerQueryInterface (REFIID riid, void** ppv)
{
    return outerOwner != nullptr ? outerOwner->QueryInterface (riid, ppv) : NonDelegatingQueryInterface (riid, ppv);
}

ULONG CUnknown::ownerAddRef()
{
    return outerOwner != nullptr ? outerOwner->AddRef() : NonDelegatingAddRef();
}

ULONG CUnknown::ownerRelease()
{
    return outerOwner != nullptr ? outerOwner->Release() : NonDelegatingRelease();
}

LONG CUnknown::liveObjectCount() noexcept
{
    return liveObjects.load();
}

LONG CUnknown::serverLockCount() noexcept
{
    return serverLocks;
}

void CUnknown::lockServer (bool lock) noexcept
{
    serverLocks += lock ? 1 : -1;
}

} // namespace vel::devicelink
