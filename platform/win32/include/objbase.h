// COM basics for an in-process server that is created through its own class factory: result
// codes, interface identifiers, IUnknown and IClassFactory, atomic reference counting. No COM
// runtime stands behind them; nothing here registers or looks up classes.
#pragma once

#include "windows.h"

#include <atomic>

using HRESULT = LONG;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

#define STDMETHODCALLTYPE
#define SUCCEEDED(hr) (((HRESULT) (hr)) >= 0)
#define FAILED(hr) (((HRESULT) (hr)) < 0)

#define S_OK ((HRESULT) 0)
#define S_FALSE ((HRESULT) 1)
#define E_NOTIMPL ((HRESULT) 0x80004001u)
#define E_NOINTERFACE ((HRESULT) 0x80004002u)
#define E_POINTER ((HRESULT) 0x80004003u)
#define E_FAIL ((HRESULT) 0x80004005u)
#define E_OUTOFMEMORY ((HRESULT) 0x8007000Eu)
#define E_INVALIDARG ((HRESULT) 0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT) 0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT) 0x80040111u)

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default; // objects go through Release, never delete on an interface
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateInstance (IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer (BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// Memory that a COM call hands to its caller (a known folder's path, for one).
void CoTaskMemFree (LPVOID pv);

// Every thread may use our in-process objects as they are; there is no apartment to join.
inline HRESULT CoInitialize (void*)
{
    return S_OK;
}

inline LONG InterlockedIncrement (LONG volatile* addend)
{
    return std::atomic_ref<LONG> (*const_cast<LONG*> (addend)).fetch_add (1) + 1;
}

inline LONG InterlockedDecrement (LONG volatile* addend)
{
    return std::atomic_ref<LONG> (*const_cast<LONG*> (addend)).fetch_sub (1) - 1;
}
