// How a device gets its driver object: never from the system's list of ASIO drivers, always from
// the application's own class factory, whose driver object talks to the headset over the private
// channel. Tests hand in a factory of their own.
#pragma once

#include <iasio.h>
#include <objbase.h>

#include <functional>

namespace vel::engine
{

// Makes a class factory with one reference held by the caller, or nullptr.
using ClassFactoryMaker = std::function<IClassFactory*()>;

// The application's class factory for "Vel Taro K1 ASIO 32bit".
IClassFactory* makeApplicationClassFactory();

// The driver-loading step. Writes its trace texts, asks the factory for a driver object and keeps
// whatever CreateInstance left in its out pointer (nullptr when it made none). False only when the
// factory or the driver threw, which counts as a failed load.
bool createDriverObject (const ClassFactoryMaker& makeFactory, IASIO*& driver);

// The interface every driver object is asked for: the class identifier of the headset's driver,
// which doubles as its IASIO interface identifier.
extern const IID asioInterfaceId;

} // namespace vel::engine
