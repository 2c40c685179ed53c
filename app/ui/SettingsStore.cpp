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

namespace
{
// The store for code that runs without the application (panels built on their own, in tests). Its
// file keeps a framework timer for the delayed save, so the store must not outlive the framework:
// a store kept past a shutdown keeps its place in the old timer queue and, when it next starts or
// stops its timer, rearranges the new queue by that stale place. It goes with the framework's
// shutdown instead, writing what is pending, and the next start of the framework makes a new one.
class StandaloneStore : public juce::ApplicationProperties, private juce::DeletedAtShutdown
{
public:
    StandaloneStore() { setStorageParameters (getSettingsOptions()); }
    ~StandaloneStore() override { clearSingletonInstance(); }

    JUCE_DECLARE_SINGLETON (StandaloneStore, false)
};
} // namespace

JUCE_IMPLEMENT_SINGLETON (StandaloneStore)

juce::ApplicationProperties& getAppProperties()
{
    if (registeredStore() == nullptr)
        return *StandaloneStore::getInstance();

    return *registeredStore();
}

void setAppProperties (juce::ApplicationProperties* store)
{
    registeredStore() = store;
}

juce::PropertiesFile& getUserSettings()
{
    auto& user = *getAppProperties().getUserSettings();
    // The framework gives the user's file a file "common to all users" as its fallback. With the
    // store's folder named by its full path both are this same file, and the fallback holds what
    // the file said when the store opened it: a value removed or cleared since would still read as
    // it was then. The user's file stands alone.
    user.setFallbackPropertySet (nullptr);
    return user;
}

} // namespace vel::ui
