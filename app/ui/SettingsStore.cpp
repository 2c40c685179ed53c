#include "SettingsStore.h"

#include <shlobj.h>

namespace vel::ui
{

namespace
{
juce::ApplicationProperties*& registeredStore()
{
    static juce::ApplicationProperties* store = nullptr;
    return store;
}

// The user's roaming application-data folder, where Windows keeps per-user settings.
juce::File getApplicationDataFolder()
{
    PWSTR path = nullptr;
    juce::File folder;
    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
        folder = juce::File (juce::String (path));
    CoTaskMemFree (path);

    // Without one, the framework's own choice for the user's application data.
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return folder;
}
} // namespace

juce::PropertiesFile::Options getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "QB";
    options.filenameSuffix = "settings";
    // The file lives in QB under the user's application-data folder. The framework would choose
    // that folder on Windows by itself; naming it keeps it there wherever the framework looks.
    options.folderName = getApplicationDataFolder().getChildFile ("QB").getFullPathName();
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::ApplicationProperties& getAppProperties()
{
    // Code that runs without the application (tools, tests) still gets a working store.
    if (registeredStore() == nullptr)
    {
        static juce::ApplicationProperties standalone;
        standalone.setStorageParameters (getSettingsOptions());
        return standalone;
    }

    return *registeredStore();
}

void setAppProperties (juce::ApplicationProperties* store)
{
    registeredStore() = store;
}

juce::PropertiesFile& getUserSettings()
{
    return *getAppProperties().getUserSettings();
}

} // namespace vel::ui
