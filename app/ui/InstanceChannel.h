// One panel per user, and how a second start reaches it. The framework's own check would find the
// running instance through a window broadcast that does not arrive here, so the panel keeps its
// own: a named mutex that only the first instance creates, and a mailslot on which the first
// instance takes the command line of every later start.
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

    // Creates the per-user mutex; false when another instance has it. It lasts as long as this
    // object (or the process).
    bool claim();

    // Opens the mailslot and starts taking messages (only the mutex holder calls this). False
    // when it cannot be made; a second start then only ends.
    bool listen();

    // Sends the command line to the running instance, retrying for up to timeoutMs while it is
    // still starting up. False when nobody took it.
    static bool tell (const juce::String& commandLine, int timeoutMs = 10000);

    // Whether a running instance takes messages now.
    static bool isListening();

private:
    struct Receiver;

    void run() override;

    std::shared_ptr<Receiver> receiver;
    void* mutex = nullptr;
    void* mailslot = nullptr;
};

} // namespace vel::ui
