// The class factory of one factory template.
#pragma once

#include "FactoryTemplate.h"

namespace vel::devicelink
{

class CClassFactory : public IClassFactory
{
public:
    explicit CClassFactory (const FactoryTemplate* factoryTemplate);
    virtual ~CClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance (IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer (BOOL lock) override;

private:
    const FactoryTemplate* const factoryTemplate;
    // A factory is used by the thread that asked for it, as COM's in-process factories are.
    LONG referenceCount = 0;
};

} // namespace vel::devicelink
