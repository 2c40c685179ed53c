// Exclusive use of the hive file across threads and processes. The lock is an flock on the hive file
// itself; because a write replaces the file by renaming a new one over it, a waiter that wakes up
// holding the lock of a file that is no longer there opens the new one and locks again.
#pragma once

#include <filesystem>
#include <string>

namespace vel::kernel
{

class HiveFileLock
{
public:
    HiveFileLock() = default;
    ~HiveFileLock();
    HiveFileLock (const HiveFileLock&) = delete;
    HiveFileLock& operator= (const HiveFileLock&) = delete;

    // forWriting creates the folder and the file when missing and locks exclusively; otherwise a
    // missing file reads as empty and the lock is shared. Returns false with error set.
    bool acquire (const std::filesystem::path& file, bool forWriting, std::string& error);

    bool read (std::string& content, std::string& error) const;

    // Writes a temporary file in the same folder, syncs it and renames it over the hive, so a reader
    // sees either the old content or the new, never a mix, even after a power cut.
    bool replace (const std::string& content, std::string& error);

    // Keeps a copy of content beside the hive as <file>.damaged, or with a time stamp when that name
    // is taken, never overwriting an earlier copy. Returns the copy's path, or empty with error set.
    std::filesystem::path keepCopy (const std::string& content, std::string& error) const;

private:
    void release();

    std::filesystem::path path;
    int fd = -1;
};

} // namespace vel::kernel
