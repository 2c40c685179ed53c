/*
 * Runs the JUCE message loop for the tests, either until a condition holds or a limit passes, or
 * for a fixed time.
 */
#include "DeviceTestSupport.h"

namespace vel::testing
{

bool runMessagesUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so a condition that is already true returns
    // true even with a zero limit.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void runMessagesFor (std::chrono::milliseconds time)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) time.count());
}

} // namespace vel::testing
