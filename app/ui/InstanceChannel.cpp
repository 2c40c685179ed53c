#include "InstanceChannel.h"

#include <windows.h>

#include <vector>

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
constexpr DWORD maxCommandLineBytes = 64 * 1024;
constexpr DWORD readTimeoutMs = 100; // how soon the listener notices that it should end

// Per user: the session already separates users on Windows; the logon name keeps two accounts
// of one session apart.
std::wstring objectName()
{
    return (L"KR57-" + juce::SystemStats::getLogonName()).toWideCharPointer();
}

std::wstring mailslotPath()
{
    return L"\\\\.\\mailslot\\" + objectName();
}

HANDLE openMailslot()
{
    return CreateFileW (mailslotPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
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

    if (mailslot != nullptr)
        CloseHandle (mailslot);
    if (mutex != nullptr)
        CloseHandle (mutex);
}

bool InstanceChannel::claim()
{
    if (mutex != nullptr)
        return true;

    const auto name = L"Local\\" + objectName();
    HANDLE created = CreateMutexW (nullptr, FALSE, name.c_str());
    if (created == nullptr)
        return true; // without a mutex to share, each start runs on its own

    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle (created);
        return false;
    }

    mutex = created;
    return true;
}

bool InstanceChannel::listen()
{
    if (mailslot != nullptr)
        return true;

    HANDLE slot = CreateMailslotW (mailslotPath().c_str(), maxCommandLineBytes, readTimeoutMs, nullptr);
    if (slot == INVALID_HANDLE_VALUE)
        return false;

    mailslot = slot;
    startThread();
    return true;
}

bool InstanceChannel::isListening()
{
    HANDLE slot = openMailslot();
    if (slot == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle (slot);
    return true;
}

void InstanceChannel::run()
{
    std::vector<char> buffer (maxCommandLineBytes);
    while (!threadShouldExit())
    {
        DWORD received = 0;
        if (!ReadFile (mailslot, buffer.data(), (DWORD) buffer.size(), &received, nullptr))
            continue; // nothing came within the read timeout

        const auto commandLine = juce::String::fromUTF8 (buffer.data(), (int) received);
        juce::MessageManager::callAsync (
            [target = receiver, commandLine]
            {
                if (target->alive && target->onMessage)
                    target->onMessage (commandLine);
            });
    }
}

bool InstanceChannel::tell (const juce::String& commandLine, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto utf8 = commandLine.toStdString();
    if (utf8.size() > maxCommandLineBytes)
        return false;

    for (;;)
    {
        if (HANDLE slot = openMailslot(); slot != INVALID_HANDLE_VALUE)
        {
            DWORD written = 0;
            const bool sent =
                WriteFile (slot, utf8.data(), (DWORD) utf8.size(), &written, nullptr) && written == (DWORD) utf8.size();
            CloseHandle (slot);
            return sent;
        }

        // The running instance creates the mutex before it listens; give it time to get there.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (50);
    }
}

} // namespace vel::ui
