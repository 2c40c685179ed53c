// `velhost reg`: reads and edits the hive file from the command line, with or without a running host.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vel::kernel
{

// args are the words after "reg": get KEY [NAME] | set KEY NAME dword:N|sz:TEXT | delete KEY [NAME].
// Returns the exit code: 0 done, 1 key or value not found, 2 bad usage or value, 3 the hive file
// could not be read or written.
int runRegistryCommand (const std::vector<std::string>& args, const std::filesystem::path& hiveFile, std::ostream& out,
                        std::ostream& err);

} // namespace vel::kernel
