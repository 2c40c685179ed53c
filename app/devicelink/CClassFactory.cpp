/*
 * Implements the class factory that getClassObject hands out for a matching entry of
 * factoryTemplates, and that lookup itself. A new factory's count starts at zero, and its own
 * QueryInterface takes the caller's first reference. CreateInstance leaves construction to the
 * template's createInstance and hands out the new object's interface through its non-delegating
 * methods. LockServer only adjusts the server lock count that CUnknown keeps.
 */
#include "CClassFactory.h"

#include <new>

namespace vel::devicelink
{

CClassFactory::CClassFactory (const FactoryTemplate* t) : factoryTemplate (t) {}

HRESULT CClassFactory::QueryInterface (REFIID riid, void** ppv)
{
    OutputDebugStringW (L"QueryInterface\n");
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory)
    {
        *ppv = static_cast<IClassFactory*> (this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef()
{
    return (ULONG) ++referenceCount;
}

ULONG CClassFactory::Release()
{
    if (--referenceCount == 0)
    {
        delete this;
        return 0;
    }
    return (ULONG) referenceCount;
}

HRESULT CClassFactory::CreateInstance (IUnknown* outer, REFIID riid, void** ppv)
{
    OutputDebugStringW (L"CreateInstance\n");
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregating owner must hold the inner object's own identity, nothing else.
    if (outer != nullptr && !(riid == IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT result = S_OK;
    CUnknown* object = factoryTemplate->createInstance (outer, &result);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED (result))
    {
        // The object is deleted directly because it holds no references yet.
        delete object;
        return result;
    }

    // The query takes the caller's reference; the temporary one keeps a failed query from leaking.
    object->NonDelegatingAddRef();
    // With a successful query, the count goes 0 to 1, then 2, then back to 1, which is the
    // caller's reference. With a failed query, the release drops it from 1 to 0 and deletes the
    // object.
    result = object->NonDelegatingQueryInterface (riid, ppv);
    object->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer (BOOL lock)
{
    CUnknown::lockServer (lock != FALSE);
    return S_OK;
}

//==============================================================================

HRESULT getClassObject (REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // This is checked before allocating, so the QueryInterface at the end always succeeds and no
    // new factory is left without a reference.
    if (!(riid == IID_IUnknown) && !(riid == IID_IClassFactory))
        return E_NOINTERFACE;

    for (int i = 0; i < factoryTemplateCount; ++i)
    {
        if (*factoryTemplates[i].clsid == clsid)
        {
            auto* factory = new (std::nothrow) CClassFactory (&factoryTemplates[i]);
            if (factory == nullptr)
                return E_OUTOFMEMORY;
            return factory->QueryInterface (riid, ppv);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace vel::devicelink
