/*
 * Runs programs from the build's bin folder as child processes and keeps one velhost server per
 * HostProcess. spawn forks and execs with stdin from /dev/null and stdout and stderr sent to
 * files, and waitFor polls the child until it exits or a deadline passes, then kills and reaps it.
 * runProgram captures a one-off program's output in a TemporaryFolder removed on return, while
 * HostProcess keeps its server's output under its own root folder. start must succeed before
 * control and log mean anything; stop and the destructor end the server.
 */
#include "HostProcess.h"

#include <SystemFolders.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vel::testing
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
std::string readWhole (const fs::path& file)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in (file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with stdout and stderr going to the given files; -1 on failure.
pid_t spawn (const fs::path& executable, const std::vector<std::string>& arguments, const fs::path& outFile,
             const fs::path& errFile)
{
    std::vector<std::string> words{executable.string()};
    words.insert (words.end(), arguments.begin(), arguments.end());

    // argv is built before fork so the child only hands prepared pointers to execv; they stay
    // valid because words lives until execv replaces the process.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    const pid_t child = ::fork();
    // The parent returns here with the child's pid, or with -1 when fork failed.
    if (child != 0)
        return child;

    const int out = ::open (outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open (errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = ::open ("/dev/null", O_RDONLY);
    // Exit code 127 marks a child that could not redirect its streams or exec the program.
    if (out < 0 || err < 0 || nothing < 0)
        ::_exit (127);
    ::dup2 (nothing, 0);
    ::dup2 (out, 1);
    ::dup2 (err, 2);
    ::execv (argv[0], argv.data());
    ::_exit (127);
}

// The exit code, or -1 if it was killed or did not end within the time.
int waitFor (pid_t child, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;

    for (;;)
    {
        // Polled without blocking every 10 ms so the deadline can be checked.
        const pid_t done = ::waitpid (child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        if (done < 0)
            return -1;
        // Past the deadline the child is killed with SIGKILL and reaped, so no zombie is left
        // behind.
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for (10ms);
    }

    ::kill (child, SIGKILL);
    ::waitpid (child, &status, 0);
    return -1;
}
} // namespace

fs::path binFolder()
{
    return VEL_BIN_DIR;
}

bool hostAvailable()
{
    // Only checks that velhost exists and is executable, not that it runs.
    return ::access ((binFolder() / "velhost").c_str(), X_OK) == 0;
}

ProgramResult runProgram (const std::string& program, const std::vector<std::string>& arguments, int timeoutSeconds)
{
    // The output files live in a temporary folder removed when this function returns, after both
    // have been read.
    TemporaryFolder capture;
    const auto outFile = capture.path() / "out";
    const auto errFile = capture.path() / "err";

    ProgramResult result;
    const pid_t child = spawn (binFolder() / program, arguments, outFile, errFile);
    // With no child the result keeps exitCode -1 and empty output; an exec failure inside the
    // child shows as exit code 127 instead.
    if (child < 0)
        return result;

    result.exitCode = waitFor (child, std::chrono::seconds (timeoutSeconds));
    result.out = readWhole (outFile);
    result.err = readWhole (errFile);
    return result;
}

//==============================================================================
TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "veltest-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the buffer then holds the created folder's name.
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    fs::remove_all (folder, ignored);
}

//==============================================================================
HostProcess::~HostProcess()
{
    stop();
}

bool HostProcess::start (std::string& whyNot, const std::optional<std::string>& model)
{
    fs::create_directories (systemFolder());
    fs::create_directories (stateFolder());

    std::vector<std::string> arguments{"serve", "--system-dir", systemFolder().string(), "--state-dir",
                                       stateFolder().string()};
    if (model)
        arguments.insert (arguments.end(), {"--model", *model});

    // Server output goes under root, which outlives each start, so log can read it after a
    // failure.
    pid = spawn (binFolder() / "velhost", arguments, root.path() / "host.out", root.path() / "host.err");
    if (pid < 0)
    {
        whyNot = "velhost could not be started";
        return false;
    }

    const auto socket = platform::hostSocketPath (systemFolder());
    const auto deadline = std::chrono::steady_clock::now() + 15s;

    // Ready means the socket file exists; checked every 20 ms for up to 15 seconds.
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (fs::exists (socket))
            return true;

        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // The child was already reaped by waitpid, so pid is cleared and stop will not signal
            // it.
            pid = -1;
            whyNot = "velhost ended before it listened:\n" + log();
            return false;
        }

        std::this_thread::sleep_for (20ms);
    }

    whyNot = "velhost did not create " + socket.string() + " within 15 s:\n" + log();
    // A host that never listened is stopped so it does not outlive the test.
    stop();
    return false;
}

void HostProcess::stop()
{
    // Makes stop harmless when nothing runs, including the destructor after a failed start.
    if (pid <= 0)
        return;

    // A host that does not end on SIGTERM is killed and reaped by waitFor.
    ::kill (pid, SIGTERM);
    waitFor (pid, 5s);
    pid = -1;
}

ProgramResult HostProcess::control (const std::vector<std::string>& verb)
{
    std::vector<std::string> arguments{"ctl", "--system-dir", systemFolder().string()};
    arguments.insert (arguments.end(), verb.begin(), verb.end());
    // A separate velhost ctl process pointed at the same system folder, with runProgram's default
    // 30 second limit.
    return runProgram ("velhost", arguments);
}

std::string HostProcess::log() const
{
    return readWhole (root.path() / "host.out") + readWhole (root.path() / "host.err");
}

} // namespace vel::testing
