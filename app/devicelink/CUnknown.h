// The reference-counted base of the objects our class factory makes. The non-delegating interface
// is the object's own identity; an aggregated object forwards its IUnknown calls to its owner.
#pragma once

#include <objbase.h>

#include <atomic>

namespace vel::devicelink
{

struct INonDelegatingUnknown
{
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface (REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown
{
public:
    // outer: the aggregating object's IUnknown, or nullptr when the object stands alone.
    explicit CUnknown (IUnknown* outer);
    virtual ~CUnknown();

    CUnknown (const CUnknown&) = delete;
    CUnknown& operator= (const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface (REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // What the object's public IUnknown methods forward to: the owner when aggregated, else the
    // object's own non-delegating methods.
    HRESULT ownerQueryInterface (REFIID riid, void** ppv);
    ULONG ownerAddRef();
    ULONG ownerRelease();

    IUnknown* aggregatingOwner() const noexcept { return outerOwner; }

    // Live objects of this server and its lock count: the usual in-process bookkeeping.
    static LONG liveObjectCount() noexcept;
    static LONG serverLockCount() noexcept;
    static void lockServer (bool lock) noexcept;

protected:
    volatile LONG referenceCount = 0;

private:
    IUnknown* const outerOwner;
};

} // namespace vel::devicelink
