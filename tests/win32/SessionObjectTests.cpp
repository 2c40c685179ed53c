// Named mutexes and mailslots as the control panel uses them to stay single: the first creator
// of a name owns it until it closes its handle, and a mailslot carries whole messages from other
// processes of the session.
#include "ScopedEnvironment.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Each test runs with a new folder of its own as XDG_RUNTIME_DIR, and inChild lets a test look up
// from a second process the objects that the first one made.
class SessionObjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the array must be writable and the folder name
        // is read back from it.
        char pattern[] = "/tmp/velsession-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        folder = pattern;
        runtime = std::make_unique<vel::testing::ScopedEnvironment> ("XDG_RUNTIME_DIR", folder.string());
    }

    void TearDown() override
    {
        // Restores the variable before deleting the folder it pointed at.
        runtime.reset();
        std::filesystem::remove_all (folder);
    }

    // Runs body in a child process of this session; its exit code.
    template <typename Body> static int inChild (Body body)
    {
        // The child leaves by _exit with the body's result, so the parent's atexit handlers and
        // test teardown never run in it.
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit (body());
        int status = 0;
        ::waitpid (pid, &status, 0);
        // A child ended by a signal, not by exiting, yields -1.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::filesystem::path folder;
    std::unique_ptr<vel::testing::ScopedEnvironment> runtime;
};

constexpr const wchar_t* mailslot = L"\\\\.\\mailslot\\KR57-test";
} // namespace

TEST_F (SessionObjects, TheFirstCreatorOfAMutexNameOwnsItUntilItsHandleCloses)
{
    // ERROR_SUCCESS marks this call as the creator of the name rather than an opener of it.
    HANDLE first = CreateMutexW (nullptr, FALSE, L"Local\\KR57-test");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (GetLastError(), ERROR_SUCCESS);

    // Another process of the session, and the same name spelled with the other prefix.
    EXPECT_EQ (inChild (
                   []
                   {
                       // The child gets a handle, but ERROR_ALREADY_EXISTS shows that it opened
                       // the parent's mutex.
                       HANDLE second = CreateMutexW (nullptr, FALSE, L"Global\\KR57-test");
                       return second != nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
                   }),
               0);
    HANDLE other = CreateMutexW (nullptr, FALSE, L"Local\\KR57-other");
    EXPECT_EQ (GetLastError(), ERROR_SUCCESS) << "another name is another mutex";

    // With the only handle to the name closed, the next child is a creator again and sees
    // ERROR_SUCCESS.
    ASSERT_TRUE (CloseHandle (first));
    EXPECT_EQ (inChild (
                   []
                   {
                       HANDLE again = CreateMutexW (nullptr, FALSE, L"Local\\KR57-test");
                       return again != nullptr && GetLastError() == ERROR_SUCCESS ? 0 : 1;
                   }),
               0);
    CloseHandle (other);
    // An unnamed mutex is refused with ERROR_NOT_SUPPORTED.
    EXPECT_EQ (CreateMutexW (nullptr, FALSE, nullptr), nullptr);
    EXPECT_EQ (GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F (SessionObjects, AMailslotCarriesWholeMessagesFromOtherProcesses)
{
    EXPECT_EQ (CreateFileW (mailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
               INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_FILE_NOT_FOUND) << "no server yet";

    // Messages of up to 1024 bytes; reads wait at most 100 milliseconds for one.
    HANDLE server = CreateMailslotW (mailslot, 1024, 100, nullptr);
    ASSERT_NE (server, INVALID_HANDLE_VALUE);
    EXPECT_EQ (CreateMailslotW (mailslot, 1024, 100, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_ALREADY_EXISTS);

    char buffer[2048];
    DWORD got = 0;
    // Nothing has been sent yet, so the read waits out the timeout and fails with
    // ERROR_SEM_TIMEOUT.
    EXPECT_FALSE (ReadFile (server, buffer, sizeof (buffer), &got, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_SEM_TIMEOUT);

    // The 1000-byte message sits just under the 1024-byte limit, and the last one must keep its
    // quotes and spaces byte for byte.
    const std::string messages[] = {"hide", std::string (1000, 'x'), "--system-dir \"/tmp/a b\" hide"};
    ASSERT_EQ (inChild (
                   [&]
                   {
                       for (const auto& message : messages)
                       {
                           // Each message goes through a client handle of its own, which is opened
                           // and closed again.
                           HANDLE client = CreateFileW (mailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                        OPEN_EXISTING, 0, nullptr);
                           DWORD written = 0;
                           // A failed open, a failed write or a short write makes the child exit
                           // with 1, which fails the ASSERT.
                           if (client == INVALID_HANDLE_VALUE ||
                               !WriteFile (client, message.data(), (DWORD) message.size(), &written, nullptr) ||
                               written != message.size())
                               return 1;
                           CloseHandle (client);
                       }
                       return 0;
                   }),
               0);

    for (const auto& message : messages)
    {
        // Each read returns one whole message, in the order sent, with got set to its length.
        ASSERT_TRUE (ReadFile (server, buffer, sizeof (buffer), &got, nullptr)) << GetLastError();
        EXPECT_EQ (std::string (buffer, got), message);
    }

    // Too small a buffer leaves the message for a later read.
    HANDLE client = CreateFileW (mailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (client, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE (WriteFile (client, "twelve bytes", 12, &written, nullptr));
    // The 12-byte message does not fit in 4 bytes, so it stays queued for the full-size read
    // below.
    EXPECT_FALSE (ReadFile (server, buffer, 4, &got, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE (ReadFile (server, buffer, sizeof (buffer), &got, nullptr));
    EXPECT_EQ (std::string (buffer, got), "twelve bytes");
    CloseHandle (client);

    // Closed, the mailslot is gone; a new server can take the name at once.
    ASSERT_TRUE (CloseHandle (server));
    EXPECT_EQ (CreateFileW (mailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
               INVALID_HANDLE_VALUE);
    HANDLE next = CreateMailslotW (mailslot, 1024, MAILSLOT_WAIT_FOREVER, nullptr);
    EXPECT_NE (next, INVALID_HANDLE_VALUE);
    CloseHandle (next);
}

TEST_F (SessionObjects, AServerThatDiedLeavesANameTheNextOneCanTake)
{
    ASSERT_EQ (inChild (
                   []
                   {
                       // Ends without closing: what a crash leaves behind.
                       return CreateMailslotW (mailslot, 1024, 100, nullptr) != INVALID_HANDLE_VALUE ? 0 : 1;
                   }),
               0);
    // The dead server's name takes no clients, yet a new server in this process can still claim
    // it.
    EXPECT_EQ (CreateFileW (mailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
               INVALID_HANDLE_VALUE);
    HANDLE server = CreateMailslotW (mailslot, 1024, 100, nullptr);
    EXPECT_NE (server, INVALID_HANDLE_VALUE);
    CloseHandle (server);
}
