// The record that panels post to each other's message listeners, so every reaction runs later on
// the message thread in posting order.
#pragma once

#include <juce_events/juce_events.h>

namespace vel::ui
{

// Codes carried in MyMessage::code.
namespace messageCode
{
constexpr int loadEffect = 3; // text1 names the effect ("category/name")
constexpr int scanFinished = 46; // the plug-in list's scan has ended
constexpr int headsetLost = 66;
constexpr int showVolumePage = 68;
constexpr int showEqualiserPage = 69;
constexpr int showMicrophonePage = 71;
} // namespace messageCode

// Window command messages (juce::Component::postCommandMessage).
namespace commandId
{
constexpr int minimiseMainWindow = 1001;
constexpr int hideMainWindow = 1002;
constexpr int reloadTexts = 8001;
} // namespace commandId

class MyMessage : public juce::Message
{
public:
    explicit MyMessage (int messageCode, juce::String firstText = {})
        : code (messageCode), text1 (std::move (firstText))
    {
    }

    juce::int32 code = 0;
    juce::int32 value1 = 0;
    juce::int32 value2 = 0;
    juce::int32 value3 = 0;
    juce::String text1;
    juce::String text2;
};

// Posts a new message with the code (and first text) to a listener; nothing when there is none.
inline void postMyMessage (juce::MessageListener* target, int code, const juce::String& text = {})
{
    if (target != nullptr)
        target->postMessage (new MyMessage (code, text));
}

} // namespace vel::ui
