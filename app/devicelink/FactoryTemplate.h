// What our in-process server can create: one record per class, with its name, class identifier
// and creation function. The application asks getClassObject for a class factory, as a host asks
// an in-process server's DllGetClassObject.
#pragma once

#include "CUnknown.h"

namespace vel::devicelink
{

// Creates an object owned by outer (or standing alone); sets *result below 0 on failure.
using CreateInstanceFunction = CUnknown* (*) (IUnknown* outer, HRESULT* result);
using InitialiseFunction = void (*) (BOOL loading, const CLSID* clsid);

struct FactoryTemplate
{
    const WCHAR* name;
    const CLSID* clsid;
    CreateInstanceFunction createInstance;
    InitialiseFunction initialise; // none for our classes
};

// The driver object's class; it doubles as the IASIO interface identifier, as ASIO drivers do.
inline constexpr CLSID CLSID_VelTaroAsio = {
    0x739A3333, 0xC547, 0x18E2, {0x36, 0x3A, 0x00, 0xA0, 0xC9, 0x9F, 0x5D, 0x19}};

extern const FactoryTemplate factoryTemplates[];
extern const int factoryTemplateCount;

// A class factory for clsid, queried for riid (IID_IClassFactory or IID_IUnknown).
HRESULT getClassObject (REFCLSID clsid, REFIID riid, void** ppv);

} // namespace vel::devicelink
