#include "SessionObjects.h"

#include "../../common/TextConversion.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::win32
{

namespace
{
// The user's runtime folder, else a folder in /tmp that this user made and alone can enter.
std::filesystem::path sessionFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        const auto folder = std::filesystem::path (runtime) / "vel-session";
        ::mkdir (folder.c_str(), 0700);
        struct stat info
        {
        };
        if (::lstat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid())
            return folder;
    }

    const auto folder = std::filesystem::path ("/tmp") / ("vel-session-" + std::to_string ((unsigned long) ::getuid()));
    ::mkdir (folder.c_str(), 0700);
    struct stat info
    {
    };
    // Someone else's folder (or a link) of that name must not receive this user's objects.
    if (::lstat (folder.c_str(), &info) != 0 || !S_ISDIR (info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder;
}
} // namespace

std::filesystem::path sessionObjectPath (const std::wstring& name, const char* ending, DWORD& error)
{
    if (name.empty())
    {
        error = ERROR_INVALID_NAME;
        return {};
    }
    auto fileName = vel::platform::toUtf8 (name);
    for (auto& c : fileName)
        if (c == '/' || c == '\\')
            c = '_';

    const auto folder = sessionFolder();
    if (folder.empty())
    {
        error = ERROR_ACCESS_DENIED;
        return {};
    }
    auto path = folder / (fileName + ending);
    // Mailslots are sockets, whose paths have a length limit of their own.
    if (path.string().size() >= sizeof (sockaddr_un::sun_path))
    {
        error = ERROR_INVALID_NAME;
        return {};
    }
    return path;
}

bool isMailslotPath (const std::wstring& path, std::wstring& name)
{
    static const std::wstring prefix = L"\\\\.\\mailslot\\";
    if (path.size() <= prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (vel::platform::toLowerCase (path[i]) != prefix[i])
            return false;
    name = path.substr (prefix.size());
    return true;
}

} // namespace vel::win32
