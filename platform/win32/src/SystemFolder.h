// The system folder the Windows functions of this process talk to.
#pragma once

#include <filesystem>

namespace vel::win32
{

std::filesystem::path currentSystemFolder();

} // namespace vel::win32
