/*
 * Works out where the host's per-run system folder and its lasting state folder lie, from a
 * command-line choice, then an environment variable, then a per-user default, and derives the
 * socket and hive paths inside them. preparePrivateFolder and checkPrivatePath send what lstat
 * reports through one test, judge, while checkSocketPath applies a looser owner-and-type test to
 * the socket. All three return an empty string when the path is fit and one user-facing sentence
 * otherwise. takeOption pulls "--name" options out of argv so their values can be handed to the
 * resolvers. Nothing is shared between calls; each reads only its arguments, the environment and
 * the filesystem.
 */
#include "SystemFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vel::platform
{

std::filesystem::path resolveSystemFolder (const std::optional<std::string>& commandLineChoice)
{
    // An empty choice counts as absent, so "--system-dir=" falls through to the environment
    // instead of yielding an empty path.
    if (commandLineChoice && !commandLineChoice->empty())
        return *commandLineChoice;

    // Set but empty is treated like unset.
    if (const char* fromEnvironment = std::getenv ("VEL_SYSTEM_DIR");
        fromEnvironment != nullptr && *fromEnvironment != 0)
        return fromEnvironment;

    return defaultSystemFolder();
}

std::filesystem::path defaultSystemFolder()
{
    // Without a runtime folder the shared /tmp is used, and the uid in the name keeps users apart:
    // uid 1000 gives /tmp/veltaro-1000.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        return std::filesystem::path (runtime) / "veltaro";

    return std::filesystem::path ("/tmp") / ("veltaro-" + std::to_string ((unsigned long) ::getuid()));
}

std::filesystem::path resolveStateFolder (const std::filesystem::path& systemFolder,
                                          const std::optional<std::string>& commandLineChoice)
{
    if (commandLineChoice && !commandLineChoice->empty())
        return *commandLineChoice;

    // Dropping a trailing separator keeps the result a sibling: "/run/user/1000/veltaro/" has an
    // empty filename, so its parent "/run/user/1000/veltaro" is used and the result is
    // "/run/user/1000/veltaro-state", not ".../veltaro/-state".
    auto folder = systemFolder.lexically_normal();
    if (!folder.has_filename())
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

namespace
{

// Masks to the twelve permission bits and prints four octal digits, so a folder mode 040775 gives
// "0775"; eight chars hold four digits and the terminator.
std::string octalMode (mode_t mode)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) (mode & 07777));
    return text;
}

// The one rule for every folder and file of the host: this user's, and nobody else may write it.
std::string judge (const std::filesystem::path& path, const std::string& role, const struct stat& info, bool wantFolder)
{
    // The checks run in order and the first failure wins, so a link owned by someone else is
    // reported as a link.
    const auto where = "The " + role + " " + path.string();
    // info comes from lstat, so a link shows up as itself and its target is never judged.
    if (S_ISLNK (info.st_mode))
        return where + " is a symbolic link; remove it, or choose another place.";
    if (wantFolder && !S_ISDIR (info.st_mode))
        return where + " is not a folder; remove it, or choose another place.";
    // Compared with the effective uid, the same one geteuid reports in the message.
    if (info.st_uid != ::geteuid())
        return where + " belongs to user " + std::to_string (info.st_uid) + ", not to this user (" +
               std::to_string (::geteuid()) + "); remove it, or choose another place.";
    // Only group or other write bits are refused; their read and search bits pass, so 0755 is fit
    // and 0775 is not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return where + " may be written by other users (mode " + octalMode (info.st_mode) +
               "); make it private (chmod 700), or choose another place.";
    return {};
}

} // namespace

// Missing parents are made by create_directories with its default mode and are not judged; only
// the last folder is made 0700 and checked.
std::string preparePrivateFolder (const std::filesystem::path& folder, const std::string& role)
{
    std::error_code ec;
    // A bare relative name such as "veltaro" has no parent to make, and ec stays clear.
    if (folder.has_parent_path())
        std::filesystem::create_directories (folder.parent_path(), ec);
    if (ec)
        return "Cannot create the " + role + " " + folder.string() + ": " + ec.message() + ".";

    // Plain mkdir, so that EEXIST tells an existing folder from a fresh one; an existing one keeps
    // its mode and must pass judge as it stands.
    const bool created = ::mkdir (folder.c_str(), 0700) == 0;
    // errno is read right after mkdir, before any other call can change it.
    if (!created && errno != EEXIST)
        return "Cannot create the " + role + " " + folder.string() + ": " + std::strerror (errno) + ".";

    struct stat info = {};
    // lstat, not stat: if EEXIST came from a link, the link itself is inspected and judge refuses
    // it.
    if (::lstat (folder.c_str(), &info) != 0)
        return "Cannot inspect the " + role + " " + folder.string() + ": " + std::strerror (errno) + ".";
    // The umask may have taken bits from a folder just made; a fresh one is exactly 0700.
    if (created && ::chmod (folder.c_str(), 0700) != 0)
        return "Cannot make the " + role + " " + folder.string() + " private: " + std::strerror (errno) + ".";
    // info was taken before chmod, so its permission bits are set to what chmod just applied
    // instead of calling lstat again.
    if (created)
        info.st_mode = (info.st_mode & ~07777) | 0700;
    // wantFolder is true, so a regular file at this path is refused.
    return judge (folder, role, info, true);
}

// Any file type passes here, folder or not, as long as it is not a link and passes the owner and
// write tests.
std::string checkPrivatePath (const std::filesystem::path& path, const std::string& role)
{
    struct stat info = {};
    if (::lstat (path.c_str(), &info) != 0)
    {
        if (errno == ENOENT)
            return {};
        return "Cannot inspect the " + role + " " + path.string() + ": " + std::strerror (errno) + ".";
    }
    return judge (path, role, info, false);
}

std::string checkSocketPath (const std::filesystem::path& socketPath)
{
    struct stat info = {};
    if (::lstat (socketPath.c_str(), &info) != 0)
        return errno == ENOENT ? std::string()
                               : "Cannot inspect " + socketPath.string() + ": " + std::strerror (errno) + ".";
    // A socket's permission bits are not judged, only its type and owner.
    if (!S_ISSOCK (info.st_mode))
        return "The host's socket path " + socketPath.string() +
               " holds something that is not a socket; remove it, or choose another system folder.";
    if (info.st_uid != ::geteuid())
        return "The socket " + socketPath.string() + " belongs to user " + std::to_string (info.st_uid) +
               ", not to this user (" + std::to_string (::geteuid()) + "); remove it, or choose another system folder.";
    return {};
}

// Scans from argv[1], skipping the program name, removes every occurrence and keeps the last
// value: for name "state-dir", {"prog","--state-dir","/a","x","--state-dir=/b"} gives "/b", argc 2
// and {"prog","x"}.
std::optional<std::string> takeOption (int& argc, char** argv, const std::string& name)
{
    const auto flag = "--" + name;
    std::optional<std::string> value;

    for (int i = 1; i < argc;)
    {
        int consumed = 0;

        // A bare "--name" as the last argument has no value; it also fails the "--name=" test
        // below and stays in argv.
        if (flag == argv[i] && i + 1 < argc)
        {
            value = argv[i + 1];
            consumed = 2;
        }
        else if (std::strncmp (argv[i], (flag + "=").c_str(), flag.size() + 1) == 0)
        {
            // The value starts after "=" and may be empty; "--name=" yields an empty string, which
            // the resolvers treat as absent.
            value = argv[i] + flag.size() + 1;
            consumed = 1;
        }

        if (consumed == 0)
        {
            ++i;
            continue;
        }

        // Shifts the tail left by consumed; the last copy reads argv[argc], so a main-supplied
        // argv keeps its terminating null. i is not advanced, so the argument shifted into slot i
        // is examined next.
        for (int j = i; j + consumed <= argc; ++j)
            argv[j] = argv[j + consumed];
        argc -= consumed;
    }

    return value;
}

} // namespace vel::platform
