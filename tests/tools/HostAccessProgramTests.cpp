// velhost and velctl as a user meets them when another local user has prepared a trap: a system or
// state folder others may write or that belongs to someone else, a hive others may write, a socket
// served by another user's process. Each is refused with one line and a failing exit code; the
// normal paths keep working and leave private folders and a private hive behind.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using vel::testing::runProgram;
using vel::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace
{

constexpr uid_t otherUser = 65534;
const std::string serviceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-access-test";

// Uses lstat, so a symlink's own mode is read rather than its target's. Masking with 07777 keeps
// only permission and special bits: a folder made 0700 returns 0700, not its type bits as well.
// Since info starts zeroed, a path that cannot be read yields 0.
mode_t modeOf (const fs::path& path)
{
    struct stat info = {};
    ::lstat (path.c_str(), &info);
    return info.st_mode & 07777;
}

// Counts newline characters, so one message ending in '\n' counts 1, and text with no trailing
// newline counts one less than its visible lines.
std::size_t lineCount (const std::string& text)
{
    return (std::size_t) std::count (text.begin(), text.end(), '\n');
}

// Each test gets its own TemporaryFolder root; the system and state folders are only paths under
// it until a test or the program creates them.
class HostAccessPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";
    }

    fs::path systemFolder() const { return root.path() / "system"; }
    fs::path stateFolder() const { return root.path() / "state"; }

    vel::testing::ProgramResult serve()
    {
        return runProgram (
            "velhost",
            {"serve", "--no-headset", "--system-dir", systemFolder().string(), "--state-dir", stateFolder().string()},
            20);
    }

    // Takes the arguments by value so it can wrap them: {"get", key, "play12vol"} becomes {"reg",
    // "get", key, "play12vol", "--state-dir", <state>}. Every reg call therefore uses the
    // fixture's state folder.
    vel::testing::ProgramResult reg (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), {"reg"});
        arguments.insert (arguments.end(), {"--state-dir", stateFolder().string()});
        return runProgram ("velhost", arguments);
    }

    TemporaryFolder root;
};

// create_directories is subject to the umask, so the explicit chmod is what gives the exact mode,
// such as 0777. Only the last folder in the path gets that mode.
void makeFolder (const fs::path& path, mode_t mode)
{
    fs::create_directories (path);
    ::chmod (path.c_str(), mode);
}

} // namespace

TEST_F (HostAccessPrograms, ServeRefusesFoldersOthersMayWriteInOneLine)
{
    struct Case
    {
        const char* name;
        bool systemSquatted;
    };
    for (const auto& c : {Case{"system folder 0777", true}, Case{"state folder 0777", false}})
    {
        SCOPED_TRACE (c.name);
        // Both folders are cleared so each case starts with only the one folder it opens up.
        fs::remove_all (systemFolder());
        fs::remove_all (stateFolder());
        makeFolder (c.systemSquatted ? systemFolder() : stateFolder(), 0777);
        const auto result = serve();
        EXPECT_EQ (result.exitCode, 1) << result.out << result.err;
        EXPECT_EQ (lineCount (result.err), 1u) << result.err;
        EXPECT_NE (result.err.find ("may be written by other users"), std::string::npos) << result.err;
        EXPECT_FALSE (fs::exists (systemFolder() / "host.sock")) << "no socket is served in a refused place";
    }
}

TEST_F (HostAccessPrograms, ServeRefusesASystemFolderOfAnotherUser)
{
    // chown to another uid needs root, so ordinary runs skip this case.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    makeFolder (systemFolder(), 0700);
    ASSERT_EQ (::chown (systemFolder().c_str(), otherUser, otherUser), 0);
    const auto result = serve();
    EXPECT_EQ (result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ (lineCount (result.err), 1u) << result.err;
    EXPECT_NE (result.err.find ("belongs to user " + std::to_string (otherUser)), std::string::npos) << result.err;
}

// The normal path runs first so the later refusals happen on a hive that is known to hold 8.
TEST_F (HostAccessPrograms, RegRefusesAStateFolderOrHiveOthersMayWrite)
{
    // The normal path first: a fresh state folder and hive are made private.
    auto result = reg ({"set", serviceKey, "play12vol", "dword:7"});
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (modeOf (stateFolder()), 0700u);
    const auto hive = stateFolder() / "registry.hive";
    EXPECT_EQ (modeOf (hive), 0600u);
    result = reg ({"set", serviceKey, "play12vol", "dword:8"});
    EXPECT_EQ (modeOf (hive), 0600u) << "a rewritten hive stays private";

    ::chmod (hive.c_str(), 0666);
    // A read is refused too, not only a write, once the hive may be written by others.
    result = reg ({"get", serviceKey, "play12vol"});
    EXPECT_EQ (result.exitCode, 1) << result.out;
    EXPECT_EQ (lineCount (result.err), 1u) << result.err;
    EXPECT_NE (result.err.find ("registry hive"), std::string::npos) << result.err;

    ::chmod (hive.c_str(), 0600);
    ::chmod (stateFolder().c_str(), 0777);
    result = reg ({"set", serviceKey, "play12vol", "dword:9"});
    EXPECT_EQ (result.exitCode, 1) << result.out;
    EXPECT_NE (result.err.find ("state folder"), std::string::npos) << result.err;

    ::chmod (stateFolder().c_str(), 0700);
    result = reg ({"get", serviceKey, "play12vol"});
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("8"), std::string::npos) << "the refused write changed nothing: " << result.out;
}

TEST_F (HostAccessPrograms, VelctlRefusesAHostOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    // Another user's process listening where the host's socket would be.
    ::chmod (root.path().c_str(), 0755);
    makeFolder (systemFolder(), 0777);
    const auto socketPath = systemFolder() / "host.sock";
    // The pipe makes the parent wait until the child listens, so velctl never runs before the
    // socket exists.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0)
    {
        ::close (ready[0]);
        // The gid is dropped before the uid, because after setuid the process may no longer change
        // its group.
        if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (100);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most size-1 bytes into the zeroed address keeps sun_path NUL-terminated.
        std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
            ::listen (fd, 8) != 0)
            ::_exit (101);
        [[maybe_unused]] auto written = ::write (ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    ::close (ready[1]);
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    ::close (ready[0]);

    // The squatter is killed only after velctl has run, then reaped with waitpid so no zombie is
    // left behind.
    const auto result = runProgram ("velctl", {"--system-dir", systemFolder().string(), "status"});
    ::kill (squatter, SIGKILL);
    ::waitpid (squatter, nullptr, 0);
    // velctl reports this refusal with exit code 2, whereas velhost's refusals above exit with 1.
    EXPECT_EQ (result.exitCode, 2) << result.out << result.err;
    EXPECT_NE (result.err.find ("of user " + std::to_string (otherUser)), std::string::npos) << result.err;
}
