// A velhost of the test's own, on fresh temporary folders, and a way to run the programs in
// build/bin against it. Tests that need a host skip when velhost has not been built.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vel::testing
{

struct ProgramResult
{
    int exitCode = -1; // -1 when the program could not be run or did not exit normally
    std::string out;
    std::string err;
};

// Runs build/bin/<program> with the arguments and waits for it (at most timeoutSeconds).
ProgramResult runProgram (const std::string& program, const std::vector<std::string>& arguments,
                          int timeoutSeconds = 30);

std::filesystem::path binFolder();
bool hostAvailable();

// A fresh temporary folder, removed with everything in it when the object goes.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return folder; }

private:
    std::filesystem::path folder;
};

class HostProcess
{
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    // Starts `velhost serve` and waits until its socket exists; on failure the text says why.
    bool start (std::string& whyNot, const std::optional<std::string>& model = std::nullopt);
    void stop();

    ProgramResult control (const std::vector<std::string>& verb);

    std::filesystem::path systemFolder() const { return root.path() / "system"; }
    std::filesystem::path stateFolder() const { return root.path() / "state"; }
    std::string log() const;

private:
    TemporaryFolder root;
    pid_t pid = -1;
};

} // namespace vel::testing
