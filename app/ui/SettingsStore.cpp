#include "SettingsStore.h"

namespace vel::ui
{

namespace
{
juce::ApplicationProperties*& registeredStore()
{
    static juce::ApplicationProperties* store = nullptr;
    return store;
}

juce::File getConfigHome()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome);

    return juce::File ("~/.config");
}
} // namespace

juce::PropertiesFile::Options getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "QB";
    options.filenameSuffix = "settings";
    // Windows keeps the file in QB under the user's application-data folder; the framework's own
    // choice here would be a hidden folder in the home directory, so name the usual place instead.
    options.folderName = getConfigHome().getChildFile ("QB").getFullPathName();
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
