// Where the host and its clients meet: one system folder per running host, found the same way by
// every program, and the host's state folder for what outlives a run (registry hive, recordings).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vel::platform
{

// --system-dir DIR, else VEL_SYSTEM_DIR, else $XDG_RUNTIME_DIR/veltaro, else /tmp/veltaro-<uid>.
std::filesystem::path resolveSystemFolder (const std::optional<std::string>& commandLineChoice = std::nullopt);

// The folder used when neither --system-dir nor VEL_SYSTEM_DIR chooses one.
std::filesystem::path defaultSystemFolder();

// --state-dir DIR, else the folder beside the system folder named after it with "-state".
std::filesystem::path resolveStateFolder (const std::filesystem::path& systemFolder,
                                          const std::optional<std::string>& commandLineChoice = std::nullopt);

// The socket the host listens on inside its system folder.
std::filesystem::path hostSocketPath (const std::filesystem::path& systemFolder);

// The registry hive file inside a state folder.
std::filesystem::path hiveFilePath (const std::filesystem::path& stateFolder);

// Only this user may reach the host: its folders are private, as ssh-agent's and the X server's
// are. Both return an empty text when the path is fit, else one sentence for the user.
//
// Creates the folder (and missing parents) if needed, private to this user (0700), and checks one
// that exists: a real folder, not a link, owned by this user and writable by nobody else.
std::string preparePrivateFolder (const std::filesystem::path& folder, const std::string& role);

// Checks an existing folder or file the same way without creating anything; a missing one is fit.
std::string checkPrivatePath (const std::filesystem::path& path, const std::string& role);

// Checks what already lies where the host's socket goes: only a socket of this user may be
// replaced (a dead host's); anything else is someone else's and stays. Missing is fine.
std::string checkSocketPath (const std::filesystem::path& socketPath);

// Scans argv-style arguments for "--name VALUE" or "--name=VALUE" and removes them; returns the value.
std::optional<std::string> takeOption (int& argc, char** argv, const std::string& name);

} // namespace vel::platform
