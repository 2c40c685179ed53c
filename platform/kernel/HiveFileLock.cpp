/*
 * Guards the hive file with an flock held on an open descriptor, which acquire sets up and every
 * other member relies on. acquire opens and locks the file, then checks that the path still names
 * the locked inode, because replace never writes in place: it renames a fresh temporary file over
 * the hive. read takes the whole file through the locked descriptor. keepCopy saves damaged
 * content beside the hive under a name no earlier copy has. The descriptor and the path stored by
 * acquire are the shared state, so acquire must come first; release, also run by the destructor,
 * closes the descriptor and so drops the lock.
 */
#include "HiveFileLock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel::kernel
{

namespace
{
// A hive holds a few hundred values; anything this large is not a hive and is not read into memory.
constexpr off_t maxHiveSize = 256 * 1024 * 1024;

// Reads errno at the moment of the call, so it must come before anything else that could change
// errno; the result looks like "cannot open the hive /x/hive: No such file or directory".
std::string describe (const std::string& what, const std::filesystem::path& file)
{
    return what + " " + file.string() + ": " + std::strerror (errno);
}

// Loops because write may take only part of the buffer. An interrupted call is retried; an error
// or a zero-length write returns false and leaves errno for describe.
bool writeAll (int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size())
    {
        const auto n = ::write (fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t> (n);
    }
    return true;
}

// flock blocks until the lock is granted, but a signal can end the wait early with EINTR. Only
// that case is retried; any other failure is returned as it is.
int lockRetryingOnSignal (int fd, int operation)
{
    int result = 0;
    do
        result = ::flock (fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// A bare file name has no parent, so the current folder is used. replace needs the folder for the
// temporary file, which must be on the same file system for rename to work, and for the folder
// sync.
std::filesystem::path folderOf (const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path (".");
}
} // namespace

HiveFileLock::~HiveFileLock()
{
    release();
}

// Can run any number of times: fd goes back to -1, which every other member treats as holding no
// file.
void HiveFileLock::release()
{
    if (fd >= 0)
        ::close (fd); // closing drops the flock
    fd = -1;
}

bool HiveFileLock::acquire (const std::filesystem::path& file, bool forWriting, std::string& error)
{
    // Drops a lock left from an earlier acquire, so the object never holds two descriptors.
    release();
    path = file;
    if (forWriting && file.has_parent_path())
    {
        // A state folder made here is private to this user, as the hive in it is.
        std::error_code ec;
        // create_directories returns true only when it made a folder, so an existing folder keeps
        // its permissions, and only the innermost folder is set to owner-only. An error from
        // either call lands in ec.
        if (std::filesystem::create_directories (file.parent_path(), ec))
            std::filesystem::permissions (file.parent_path(), std::filesystem::perms::owner_all,
                                          std::filesystem::perm_options::replace, ec);
        if (ec)
        {
            error = "cannot create the folder " + file.parent_path().string() + ": " + ec.message();
            return false;
        }
    }

    // Repeats until the locked descriptor and the path name the same file, since a writer may
    // rename a new file over the hive while this call waits in flock.
    while (true)
    {
        // A writer creates a missing file with mode 0600. O_CLOEXEC keeps the descriptor, and with
        // it the lock, out of programs started through exec.
        fd = ::open (file.c_str(), forWriting ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC), 0600);
        if (fd < 0)
        {
            // A reader that finds no file succeeds with fd at -1, which read turns into empty
            // content.
            if (!forWriting && errno == ENOENT)
                return true; // nothing stored yet
            error = describe ("cannot open the hive", file);
            return false;
        }
        if (lockRetryingOnSignal (fd, forWriting ? LOCK_EX : LOCK_SH) != 0)
        {
            error = describe ("cannot lock the hive", file);
            release();
            return false;
        }
        struct stat locked = {};
        struct stat current = {};
        if (::fstat (fd, &locked) != 0)
        {
            error = describe ("cannot inspect the hive", file);
            release();
            return false;
        }
        // Compares the device and inode the path names now with those of the locked descriptor. A
        // mismatch means the locked file was replaced and can no longer be reached through the
        // path.
        const bool present = ::stat (file.c_str(), &current) == 0;
        if (present && current.st_dev == locked.st_dev && current.st_ino == locked.st_ino)
            return true;
        // Another writer renamed a new file into place while we waited: lock that one instead.
        release();
        // If the hive vanished during the wait, a reader takes that as empty. A writer loops
        // instead and recreates the file through O_CREAT.
        if (!present && !forWriting)
            return true;
    }
}

// Reads through the locked descriptor rather than by path, so the bytes come from the file acquire
// checked. pread at an explicit offset leaves the descriptor's position alone.
bool HiveFileLock::read (std::string& content, std::string& error) const
{
    content.clear();
    // No file was found by a reading acquire, so the result is empty content and no error.
    if (fd < 0)
        return true;
    struct stat info = {};
    if (::fstat (fd, &info) != 0)
    {
        error = describe ("cannot inspect the hive", path);
        return false;
    }
    // The size is checked before resize, so an oversized file never causes an allocation of its
    // size.
    if (info.st_size > maxHiveSize)
    {
        error = "the hive " + path.string() + " is larger than 256 MiB, so it is not a hive; move it away";
        return false;
    }
    content.resize (static_cast<std::size_t> (info.st_size));
    std::size_t done = 0;
    while (done < content.size())
    {
        const auto n = ::pread (fd, content.data() + done, content.size() - done, static_cast<off_t> (done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = describe ("cannot read the hive", path);
            return false;
        }
        if (n == 0)
            break; // shorter than it was a moment ago: only possible if someone ignores the lock
        done += static_cast<std::size_t> (n);
    }
    // Shrinks the result to what was actually read.
    content.resize (done);
    return true;
}

// Uses the path from acquire. After the rename, the held descriptor still refers to the old file.
// Waiters blocked on that file wake when its lock is released, find the inode mismatch in acquire
// and lock the new file.
bool HiveFileLock::replace (const std::string& content, std::string& error)
{
    const auto folder = folderOf (path);
    // For /x/hive the template is /x/.hive.XXXXXX. mkstemp rewrites the X's in place, so temp
    // holds the real name afterwards.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int out = ::mkstemp (temp.data());
    if (out < 0)
    {
        error = describe ("cannot create a temporary file beside", path);
        return false;
    }
    // The new file keeps the owner's bits of the old one and nobody else's: the hive is private.
    struct stat info = {};
    // With no old file, or one that cannot be inspected, chmod is skipped and the mode from
    // mkstemp stays. An old mode of 0644 becomes 0644 & 0700 = 0600.
    const bool ok = writeAll (out, content) &&
                    (fd < 0 || ::fstat (fd, &info) != 0 || ::fchmod (out, info.st_mode & 0700) == 0) &&
                    ::fsync (out) == 0;
    // close may change errno, so the failing call's errno is saved and restored for describe;
    // after a failed rename, errno is the one rename set.
    const auto writeErrno = errno;
    ::close (out);
    if (!ok)
        errno = writeErrno;
    if (!ok || ::rename (temp.c_str(), path.c_str()) != 0)
    {
        error = describe ("cannot write the hive", path);
        ::unlink (temp.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    const int dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is ignored: the new content is already in place,
    // and only the durability of the rename is at stake.
    if (dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return true;
}

std::filesystem::path HiveFileLock::keepCopy (const std::string& content, std::string& error) const
{
    const auto base = path.string() + ".damaged";
    char stamp[32] = {};
    const auto now = std::time (nullptr);
    struct tm local = {};
    ::localtime_r (&now, &local);
    std::strftime (stamp, sizeof (stamp), "%Y%m%d-%H%M%S", &local);

    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        std::string name = base;
        if (attempt > 0)
            name += std::string ("-") + stamp + (attempt > 1 ? "-" + std::to_string (attempt) : "");
        const int out = ::open (name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno == EEXIST)
            continue;
        if (out < 0)
        {
            error = describe ("cannot save a copy of the damaged hive as", name);
            return {};
        }
        const bool ok = writeAll (out, content) && ::fsync (out) == 0;
        ::close (out);
        if (!ok)
        {
            error = describe ("cannot save a copy of the damaged hive as", name);
            ::unlink (name.c_str());
            return {};
        }
        return name;
    }
    error = "cannot save a copy of the damaged hive: too many copies beside " + path.string();
    return {};
}

} // namespace vel::kernel
