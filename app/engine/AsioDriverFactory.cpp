/*
 * Builds the application's class factory from the first factory template. It then uses whichever
 * factory maker it is given to create one driver object, asking for asioInterfaceId and releasing
 * the factory afterwards.
 */
#include "AsioDriverFactory.h"

#include <CClassFactory.h>
#include <FactoryTemplate.h>

#include <windows.h>

namespace vel::engine
{

const IID asioInterfaceId = devicelink::CLSID_VelTaroAsio;

IClassFactory* makeApplicationClassFactory()
{
    auto* factory = new devicelink::CClassFactory (&devicelink::factoryTemplates[0]);
    // This is the reference the caller is handed, which createDriverObject gives back with
    // Release.
    factory->AddRef();
    return factory;
}

bool createDriverObject (const ClassFactoryMaker& makeFactory, IASIO*& driver)
{
    driver = nullptr;
    OutputDebugStringW (L"DllGetClassObject");

    try
    {
        OutputDebugStringW (L"DllGetClassObject1");
        IClassFactory* factory = makeFactory != nullptr ? makeFactory() : nullptr;
        if (factory == nullptr)
            return true; // no factory, no driver object: the caller reports "No Driver"
        OutputDebugStringW (L"DllGetClassObject_OK");

        void* object = nullptr;
        // object starts null, so a CreateInstance that writes nothing leaves driver null; the
        // returned HRESULT plays no part.
        factory->CreateInstance (nullptr, asioInterfaceId, &object);
        driver = static_cast<IASIO*> (object);
        // Released whether or not an object was made.
        factory->Release();
        return true;
    }
    catch (...)
    {
        driver = nullptr;
        return false;
    }
}

} // namespace vel::engine
