#include "SystemFolders.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vel::platform
{

std::filesystem::path resolveSystemFolder (const std::optional<std::string>& commandLineChoice)
{
    if (commandLineChoice && ! commandLineChoice->empty())
        return *commandLineChoice;

    if (const char* fromEnvironment = std::getenv ("VEL_SYSTEM_DIR"); fromEnvironment != nullptr && *fromEnvironment != 0)
        return fromEnvironment;

    return defaultSystemFolder();
}

std::filesystem::path defaultSystemFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        return std::filesystem::path (runtime) / "veltaro";

    return std::filesystem::path ("/tmp") / ("veltaro-" + std::to_string ((unsigned long) ::getuid()));
}

std::filesystem::path resolveStateFolder (const std::filesystem::path& systemFolder,
                                          const std::optional<std::string>& commandLineChoice)
{
    if (commandLineChoice && ! commandLineChoice->empty())
        return *commandLineChoice;

    auto folder = systemFolder.lexically_normal();
    if (! folder.has_filename())
        folder = folder.parent_path();

    return folder.parent_path() / (folder.filename().string() + "-state");
}

std::filesystem::path hostSocketPath (const std::filesystem::path& systemFolder)
{
    return systemFolder / "host.sock";
}

std::filesystem::path hiveFilePath (const std::filesystem::path& stateFolder)
{
    return stateFolder / "registry.hive";
}

std::optional<std::string> takeOption (int& argc, char** argv, const std::string& name)
{
    const auto flag = "--" + name;
    std::optional<std::string> value;

    for (int i = 1; i < argc;)
    {
        int consumed = 0;

        if (flag == argv[i] && i + 1 < argc)
        {
            value = argv[i + 1];
            consumed = 2;
        }
        else if (std::strncmp (argv[i], (flag + "=").c_str(), flag.size() + 1) == 0)
        {
            value = argv[i] + flag.size() + 1;
            consumed = 1;
        }

        if (consumed == 0)
        {
            ++i;
            continue;
        }

        for (int j = i; j + consumed <= argc; ++j)
            argv[j] = argv[j + consumed];
        argc -= consumed;
    }

    return value;
}

} // namespace vel::platform
