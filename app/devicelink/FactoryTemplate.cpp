/*
 * Lists the one class this server can create: its name, its class identifier and MyAsio's creation
 * function.
 */
#include "FactoryTemplate.h"

#include "MyAsio.h"

namespace vel::devicelink
{

const FactoryTemplate factoryTemplates[] = {
    {L"Vel Taro K1 ASIO 32bit", &CLSID_VelTaroAsio, MyAsio::CreateInstance, nullptr},
};

const int factoryTemplateCount = (int) (sizeof (factoryTemplates) / sizeof (factoryTemplates[0]));

} // namespace vel::devicelink
