// The Run value "KR57" under the current user's Run key, which starts the panel at log-on.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::ui
{

class AutostartEntry
{
public:
    static constexpr const wchar_t* valueName = L"KR57";

    // The value's data: the executable's full path in double quotes, then " hide".
    static juce::String commandLineFor (const juce::File& executable);

    // Whether the value exists; its data is not examined.
    static bool exists();

    // The value's data; empty when there is none.
    static juce::String read();

    static bool write (const juce::String& commandLine);
    static bool remove();
};

} // namespace vel::ui
