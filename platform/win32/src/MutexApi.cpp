// Named mutexes as far as the system uses them: whether a name exists. The creator holds an
// exclusive lock on the name's file for as long as its handle is open; a second creator finds it
// taken.
#include "SessionObjects.h"
#include "Win32Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace vel::win32;

namespace
{
class MutexObject : public KernelObject
{
public:
    explicit MutexObject (int lockedFile) : fd (lockedFile) {}
    ~MutexObject() override { close(); }

    void close() override
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

private:
    int fd;
};

std::wstring withoutNamespace (std::wstring name)
{
    for (const std::wstring prefix : {L"Local\\", L"Global\\"})
        if (name.rfind (prefix, 0) == 0)
            return name.substr (prefix.size());
    return name;
}
} // namespace

HANDLE CreateMutexW (LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR lpName)
{
    // An unnamed mutex would need waiting and releasing, which nothing here asks for.
    if (lpName == nullptr || *lpName == 0)
        return fail (ERROR_NOT_SUPPORTED, (HANDLE) nullptr);

    DWORD error = ERROR_SUCCESS;
    const auto path = sessionObjectPath (withoutNamespace (lpName), ".mutex", error);
    if (path.empty())
        return fail (error, (HANDLE) nullptr);

    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail (ERROR_ACCESS_DENIED, (HANDLE) nullptr);

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        SetLastError (ERROR_SUCCESS);
        return insertObject (std::make_shared<MutexObject> (fd));
    }

    ::close (fd);
    const HANDLE handle = insertObject (std::make_shared<MutexObject> (-1));
    SetLastError (ERROR_ALREADY_EXISTS);
    return handle;
}
