// What the panel's tests share: a copy of the installation to work on, a message loop to turn,
// and waiting for a condition with a deadline.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vel::uitest
{

// A fresh folder, removed with its contents when the object goes.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
};

// A copy of what build/bin holds for the panel (setting/ from the sources, imgs/ as the build drew
// them), made the application folder for the test's lifetime.
class InstallationCopy
{
public:
    InstallationCopy();
    ~InstallationCopy();

    juce::File file (const juce::String& relativePath) const { return scratch.getFolder().getChildFile (relativePath); }
    void writeLanguageChoice (const juce::String& content) const;
    void reloadLanguages() const;

private:
    ScratchFolder scratch;
};

juce::File getSourceContentFolder();
juce::File getBuildBinFolder();

// Removes the settings file and empties the store that runs without the application, so a test
// starts as a new user does.
void startWithoutSettings();

// Runs the message loop for about ms milliseconds.
void pump (int ms);

// Runs the message loop until the condition holds or timeoutMs pass; true when it held.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

} // namespace vel::uitest
