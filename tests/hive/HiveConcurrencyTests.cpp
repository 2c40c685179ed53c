// Writers that share the hive file, as threads or as processes, never lose each other's values.
#include "Hive.h"
#include "TempHive.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vel::kernel::test
{
namespace
{
// Two writers each store 200 dword values under one shared key, either as threads in this process
// or as forked child processes, and every writer opens its own Hive on the same file. After all
// writers finish, a fresh Hive reads the file and must find all 400 values, each with the number
// its writer stored, and no warnings. Values are named w<writer>v<i> and hold writer * 1000 + i,
// so writer 1's value 5 is w1v5 holding 1005; a value dropped or overwritten by the other writer
// shows up by name.
constexpr int writers = 2;
constexpr int valuesPerWriter = 200;
const std::wstring key = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service";

// Each writer uses its own Hive object, as separate programs would.
bool writeValues (const std::filesystem::path& file, int writer)
{
    // Each writer builds its own Hive, so the writers share no in-memory state and can only meet
    // through the file.
    Hive hive (file);
    // Both writers create the same key, so creating a key that already exists must still succeed.
    if (!hive.createKey (key))
        return false;
    for (int i = 0; i < valuesPerWriter; ++i)
    {
        const auto name = L"w" + std::to_wstring (writer) + L"v" + std::to_wstring (i);
        if (!hive.setValue (key, HiveValue::dword (name, static_cast<std::uint32_t> (writer * 1000 + i))))
            return false;
    }
    return true;
}

void expectAllValues (const std::filesystem::path& file)
{
    Hive hive (file);
    // Counting catches extra values as well as missing ones: 2 writers times 200 values gives 400.
    EXPECT_EQ (hive.values (key).size(), static_cast<std::size_t> (writers * valuesPerWriter));
    for (int writer = 0; writer < writers; ++writer)
        for (int i = 0; i < valuesPerWriter; ++i)
        {
            const auto value = hive.getValue (key, L"w" + std::to_wstring (writer) + L"v" + std::to_wstring (i));
            ASSERT_TRUE (value) << "writer " << writer << " value " << i;
            EXPECT_EQ (value->asDword(), static_cast<std::uint32_t> (writer * 1000 + i));
        }
    // A file torn by interleaved writes would show up here as parse warnings, even if every value
    // was found.
    EXPECT_TRUE (hive.warnings().empty());
}

TEST (HiveConcurrency, ThreadsLoseNoValue)
{
    TempHive temp (TempHive::memoryFolder());
    // One slot per writer, so each thread writes only its own element, and join makes the results
    // visible here.
    bool ok[writers] = {};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w] { ok[w] = writeValues (temp.file(), w); });
    for (auto& t : threads)
        t.join();
    for (int w = 0; w < writers; ++w)
        EXPECT_TRUE (ok[w]) << "writer " << w;
    expectAllValues (temp.file());
}

TEST (HiveConcurrency, ProcessesLoseNoValue)
{
    TempHive temp (TempHive::memoryFolder());
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w)
    {
        // fork gives each child its own address space, so the two children behave like separate
        // programs sharing only the file.
        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
            ::_exit (writeValues (temp.file(), w) ? 0 : 1);
        children.push_back (pid);
    }
    for (auto pid : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // A child that crashed, or returned 1 because a write failed, fails this check.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }
    expectAllValues (temp.file());
}

} // namespace
} // namespace vel::kernel::test
