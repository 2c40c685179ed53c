/*
 * Holds the process's system folder: currentSystemFolder resolves it on first use,
 * VelSetSystemFolder sets or clears it, and one mutex guards both.
 */
#include "SystemFolder.h"

#include "../../common/SystemFolders.h"
#include "velplatform.h"

#include <mutex>
#include <optional>

namespace vel::win32
{

namespace
{
std::mutex folderMutex;
std::optional<std::filesystem::path> chosenFolder;
} // namespace

std::filesystem::path currentSystemFolder()
{
    std::lock_guard lock (folderMutex);
    if (!chosenFolder)
        chosenFolder = platform::resolveSystemFolder();
    return *chosenFolder;
}

} // namespace vel::win32

void VelSetSystemFolder (const char* path)
{
    std::lock_guard lock (vel::win32::folderMutex);
    // A null or empty path clears the choice, so the next currentSystemFolder resolves the default
    // again.
    if (path == nullptr || *path == 0)
        vel::win32::chosenFolder.reset();
    else
        vel::win32::chosenFolder = vel::platform::resolveSystemFolder (std::string (path));
}
