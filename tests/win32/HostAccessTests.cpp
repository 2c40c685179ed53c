// Who may reach the host: its folders are private to its user, a socket path it did not make is
// refused, and both ends of a connection refuse a peer of another user (root excepted). The cases
// with another user run a child process under uid 65534 ("nobody"); they need root to change
// user and skip, saying so, without it.
#include "FakeDevice.h"
#include "HandleServer.h"
#include "SystemFolders.h"

#include "HostSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vel::test
{
namespace
{

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;

// A fresh folder under /tmp, removed with everything in it.
struct TempFolder
{
    TempFolder()
    {
        char pattern[] = "/tmp/velaccess-XXXXXX";
        if (::mkdtemp (pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all (path, ec);
    }
    fs::path path;
};

mode_t modeOf (const fs::path& path)
{
    struct stat info = {};
    ::lstat (path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs job in a child process under otherUser; returns the child's exit code (or -1).
int runAsOtherUser (const std::function<int()>& job)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (100);
        ::_exit (job());
    }
    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || !WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

// A listening socket at path, as a process of otherUser would leave it: the child binds and
// listens, says so through a pipe and then serves nobody until it is killed.
pid_t listenAsOtherUser (const fs::path& path)
{
    int ready[2];
    if (::pipe (ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (ready[0]);
        if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (100);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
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
    const bool listening = ::read (ready[0], &byte, 1) == 1;
    ::close (ready[0]);
    if (!listening && child > 0)
    {
        ::waitpid (child, nullptr, 0);
        return -1;
    }
    return child;
}

void endChild (pid_t child)
{
    if (child <= 0)
        return;
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
}

#define VEL_NEEDS_ROOT()                                                                                               \
    if (::geteuid() != 0)                                                                                              \
    GTEST_SKIP() << "needs root to run a process as another user (uid " << otherUser << ")"

} // namespace

//==============================================================================
// Folders

TEST (PrivateFolders, AFreshFolderIsMadeForThisUserAlone)
{
    TempFolder temp;
    const auto folder = temp.path / "made" / "here";
    const auto oldMask = ::umask (0);
    const auto why = platform::preparePrivateFolder (folder, "system folder");
    ::umask (oldMask);
    EXPECT_EQ (why, "");
    EXPECT_EQ (modeOf (folder), 0700u);
}

TEST (PrivateFolders, FoldersOthersMayWriteOrThatAreNotFoldersAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void (const fs::path&)> make;
        const char* sentence; // part of the refusal
    };
    const Case cases[] = {
        {"mode 0777",
         [] (const fs::path& p)
         {
             fs::create_directory (p);
             ::chmod (p.c_str(), 0777);
         },
         "may be written by other users"},
        {"group writable",
         [] (const fs::path& p)
         {
             fs::create_directory (p);
             ::chmod (p.c_str(), 0770);
         },
         "may be written by other users"},
        {"a link to a folder", [] (const fs::path& p) { fs::create_directory_symlink ("/tmp", p); }, "symbolic link"},
        {"a file", [] (const fs::path& p) { std::fclose (std::fopen (p.c_str(), "w")); }, "not a folder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto folder = temp.path / "squatted";
        c.make (folder);
        const auto why = platform::preparePrivateFolder (folder, "system folder");
        EXPECT_NE (why.find (c.sentence), std::string::npos) << why;
        EXPECT_NE (why.find (folder.string()), std::string::npos) << why;
    }
}

TEST (PrivateFolders, AFolderOfAnotherUserIsRefused)
{
    VEL_NEEDS_ROOT();
    TempFolder temp;
    const auto folder = temp.path / "theirs";
    fs::create_directory (folder);
    ::chmod (folder.c_str(), 0700);
    ASSERT_EQ (::chown (folder.c_str(), otherUser, otherUser), 0);
    const auto why = platform::preparePrivateFolder (folder, "system folder");
    EXPECT_NE (why.find ("belongs to user " + std::to_string (otherUser)), std::string::npos) << why;
    EXPECT_NE (platform::checkPrivatePath (folder, "state folder"), "");
}

TEST (PrivateFolders, OwnFoldersOthersCannotWriteAreKept)
{
    TempFolder temp;
    for (mode_t mode : {0700, 0755, 0711})
    {
        const auto folder = temp.path / ("mine" + std::to_string (mode));
        fs::create_directory (folder);
        ::chmod (folder.c_str(), mode);
        EXPECT_EQ (platform::preparePrivateFolder (folder, "system folder"), "") << std::oct << mode;
        EXPECT_EQ (modeOf (folder), mode) << "a folder the user set up is not changed";
    }
    EXPECT_EQ (platform::checkPrivatePath (temp.path / "missing", "registry hive"), "");
}

//==============================================================================
// The host's socket

class HostSocketAccess : public ::testing::Test
{
protected:
    fs::path systemFolder() const { return temp.path / "sys"; }
    fs::path socketPath() const { return platform::hostSocketPath (systemFolder()); }

    bool startServer (std::string& error)
    {
        server = std::make_unique<host::HandleServer> (device, socketPath());
        return server->start (error);
    }

    TempFolder temp;
    FakeDevice device;
    std::unique_ptr<host::HandleServer> server;
};

TEST_F (HostSocketAccess, TheHostMakesItsSocketForItsUserAlone)
{
    std::string error;
    ASSERT_TRUE (startServer (error)) << error;
    EXPECT_EQ (modeOf (systemFolder()), 0700u);
    EXPECT_EQ (modeOf (socketPath()) & 0077u, 0u);
    const int fd = protocol::connectToHost (socketPath());
    EXPECT_GE (fd, 0) << "a client of the same user is served";
    if (fd >= 0)
        ::close (fd);
}

TEST_F (HostSocketAccess, ASocketPathThatIsNotASocketIsRefusedAndKept)
{
    fs::create_directory (systemFolder());
    ::chmod (systemFolder().c_str(), 0700);
    std::fclose (std::fopen (socketPath().c_str(), "w"));
    std::string error;
    EXPECT_FALSE (startServer (error));
    EXPECT_NE (error.find ("not a socket"), std::string::npos) << error;
    EXPECT_TRUE (fs::is_regular_file (socketPath())) << "what the user left there stays";
}

TEST_F (HostSocketAccess, ASocketOfAnotherUserIsRefused)
{
    VEL_NEEDS_ROOT();
    // A folder another user may write, so their process can put its socket where the host's goes.
    fs::create_directory (systemFolder());
    ::chmod (temp.path.c_str(), 0755);
    ::chmod (systemFolder().c_str(), 0777);
    const pid_t squatter = listenAsOtherUser (socketPath());
    ASSERT_GT (squatter, 0);
    ::chmod (systemFolder().c_str(), 0700); // the folder is fit again; the socket in it is not

    // The host refuses the socket, and the client refuses to talk to the process behind it.
    std::string error;
    EXPECT_FALSE (startServer (error));
    EXPECT_NE (error.find (socketPath().string()), std::string::npos) << error;
    EXPECT_NE (error.find ("belongs to user " + std::to_string (otherUser)), std::string::npos) << error;
    errno = 0;
    const int fd = protocol::connectToHost (socketPath());
    EXPECT_EQ (fd, -1);
    EXPECT_EQ (errno, EACCES);
    endChild (squatter);
}

TEST_F (HostSocketAccess, TheHostClosesAConnectionFromAnotherUser)
{
    VEL_NEEDS_ROOT();
    std::string error;
    ASSERT_TRUE (startServer (error)) << error;
    // Let the other user reach the socket file, as a careless setup would; the host itself must
    // still turn the connection away.
    ::chmod (temp.path.c_str(), 0755);
    ::chmod (systemFolder().c_str(), 0755);
    ::chmod (socketPath().c_str(), 0777);

    // The child sends a control request and reports 0 when the host closes without a reply, 1
    // when it answers, 2 when it cannot connect at all.
    const std::string path = socketPath().string();
    const int outcome = runAsOtherUser (
        [&path]
        {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                return 2;
            // A control frame with one argument, "status": length, type 5, flags, count, string.
            const unsigned char frame[] = {14, 0, 0, 0, 5, 0,   0,   0,   1,   0,   0,
                                           0,  6, 0, 0, 0, 's', 't', 'a', 't', 'u', 's'};
            if (::send (fd, frame, sizeof (frame), MSG_NOSIGNAL) != (ssize_t) sizeof (frame))
                return 0; // already closed
            pollfd p{fd, POLLIN, 0};
            if (::poll (&p, 1, 5000) <= 0)
                return 1;
            char byte;
            return ::recv (fd, &byte, 1, 0) <= 0 ? 0 : 1;
        });
    EXPECT_EQ (outcome, 0) << "1: the host answered another user; 2: could not connect; -1: the child failed";

    // A client of the host's own user is still served.
    const int fd = protocol::connectToHost (socketPath());
    EXPECT_GE (fd, 0);
    if (fd >= 0)
        ::close (fd);
}

} // namespace vel::test
