#include "InstanceChannel.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::ui
{

// The callback outlives nothing: messages already posted when the channel goes are dropped.
struct InstanceChannel::Receiver
{
    std::function<void (const juce::String&)> onMessage;
    bool alive = true;
};

namespace
{
constexpr int maxCommandLineBytes = 64 * 1024;

bool makeAddress (const juce::String& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto utf8 = path.toStdString();
    if (utf8.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, utf8.c_str(), utf8.size());
    return true;
}
} // namespace

InstanceChannel::InstanceChannel (std::function<void (const juce::String&)> onMessage)
    : juce::Thread ("instance channel"), receiver (std::make_shared<Receiver>())
{
    receiver->onMessage = std::move (onMessage);
}

InstanceChannel::~InstanceChannel()
{
    receiver->alive = false;
    stopThread (-1);

    if (listener >= 0)
    {
        ::close (listener);
        ::unlink (boundPath.toRawUTF8());
    }

    if (lockFile >= 0)
        ::close (lockFile);
}

namespace
{
juce::String getChannelBase()
{
    auto folder = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (!juce::File::isAbsolutePath (folder) || !juce::File (folder).isDirectory())
        folder = "/tmp";

    const auto home = juce::File ("~").getFullPathName();
    return folder + "/KR57-" + juce::String ((int) ::getuid()) + "-" + juce::String::toHexString (home.hashCode64());
}
} // namespace

juce::String InstanceChannel::getSocketPath()
{
    return getChannelBase() + ".sock";
}

juce::String InstanceChannel::getLockPath()
{
    return getChannelBase() + ".lock";
}

bool InstanceChannel::claim()
{
    if (lockFile >= 0)
        return true;

    const int fd = ::open (getLockPath().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // without a lock file to share, each start runs on its own

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }

    lockFile = fd;
    return true;
}

bool InstanceChannel::listen()
{
    sockaddr_un address{};
    const auto path = getSocketPath();
    if (!makeAddress (path, address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    ::unlink (path.toRawUTF8());
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0)
    {
        ::close (fd);
        return false;
    }

    listener = fd;
    boundPath = path;
    startThread();
    return true;
}

void InstanceChannel::run()
{
    while (!threadShouldExit())
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll (&waiting, 1, 100) <= 0)
            continue;

        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;

        receiveFrom (connection);
        ::close (connection);
    }
}

void InstanceChannel::receiveFrom (int connection)
{
    juce::MemoryBlock text;
    char buffer[4096];

    // A sender that stalls must not stop later starts from getting through.
    while (text.getSize() < (size_t) maxCommandLineBytes)
    {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll (&waiting, 1, 1000) <= 0)
            break;

        const auto received = ::recv (connection, buffer, sizeof (buffer), 0);
        if (received <= 0)
            break;

        text.append (buffer, (size_t) received);
    }

    const auto commandLine = text.toString();
    juce::MessageManager::callAsync (
        [target = receiver, commandLine]
        {
            if (target->alive && target->onMessage)
                target->onMessage (commandLine);
        });
}

bool InstanceChannel::tell (const juce::String& commandLine, int timeoutMs)
{
    sockaddr_un address{};
    if (!makeAddress (getSocketPath(), address))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            const auto utf8 = commandLine.toStdString();
            bool sent = true;
            for (size_t done = 0; done < utf8.size();)
            {
                const auto written = ::send (fd, utf8.data() + done, utf8.size() - done, MSG_NOSIGNAL);
                if (written <= 0)
                {
                    sent = false;
                    break;
                }
                done += (size_t) written;
            }

            ::close (fd);
            return sent;
        }

        ::close (fd);

        // The running instance holds the lock before it listens; give it time to get there.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (50);
    }
}

} // namespace vel::ui
