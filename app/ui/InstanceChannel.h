// One panel per user, and how a second start reaches it. The framework's own lock here is a single
// file for every user of the machine and its broadcast to the running instance never arrives, so
// the panel keeps a lock of its own per user and the first instance listens on a per-user local
// socket, to which a second start sends its command line.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace vel::ui
{

class InstanceChannel : private juce::Thread
{
public:
    // onMessage runs on the message thread with the second start's command line.
    explicit InstanceChannel (std::function<void (const juce::String&)> onMessage);
    ~InstanceChannel() override;

    // Takes the per-user lock; false when another instance holds it. The lock lasts as long as
    // this object (or the process).
    bool claim();

    // Binds the socket, replacing one a crashed instance left behind (only the lock holder calls
    // this). False when the socket cannot be made; a second start then only ends.
    bool listen();

    // Sends the command line to the running instance, retrying for up to timeoutMs while it is
    // still starting up. False when nobody took it.
    static bool tell (const juce::String& commandLine, int timeoutMs = 10000);

    // One socket and one lock per user and home folder, in $XDG_RUNTIME_DIR (or /tmp):
    // "KR57-<uid>-<hash>.sock" and ".lock".
    static juce::String getSocketPath();
    static juce::String getLockPath();

private:
    struct Receiver;

    void run() override;
    void receiveFrom (int connection);

    std::shared_ptr<Receiver> receiver;
    int lockFile = -1;
    int listener = -1;
    juce::String boundPath;
};

} // namespace vel::ui
