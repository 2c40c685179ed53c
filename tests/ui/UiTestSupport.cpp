#include "UiTestSupport.h"

#include "SettingsStore.h"

#include "AppFolder.h"
#include "LanguageTables.h"

namespace vel::uitest
{

ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velpanel-test", {}))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

juce::File getSourceContentFolder()
{
    return juce::File (VEL_SOURCE_DIR).getChildFile ("content");
}

juce::File getBuildBinFolder()
{
    return juce::File (VEL_BIN_DIR);
}

InstallationCopy::InstallationCopy()
{
    getSourceContentFolder().getChildFile ("setting").copyDirectoryTo (file ("setting"));
    getBuildBinFolder().getChildFile ("imgs").copyDirectoryTo (file ("imgs"));
    ui::useAppFolder (scratch.getFolder());
    reloadLanguages();
}

InstallationCopy::~InstallationCopy()
{
    ui::useAppFolder ({});
}

void InstallationCopy::writeLanguageChoice (const juce::String& content) const
{
    file ("setting/lang-set.xml").replaceWithText (content);
}

void InstallationCopy::reloadLanguages() const
{
    ui::loadLanguages();
}

void startWithoutSettings()
{
    // Emptied and written at once, so no delayed save is left to write this store over the file
    // later (over what an application's own store wrote there meanwhile); then the file goes, as a
    // new user has none.
    auto& settings = ui::getUserSettings();
    settings.clear();
    settings.saveIfNeeded();
    ui::getSettingsOptions().getDefaultFile().deleteFile();
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pump (5);
    }
    return true;
}

} // namespace vel::uitest
