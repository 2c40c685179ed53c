// The one persistent settings store ("QB.settings") that every panel reads and writes through its
// user-settings file. Integer keys read -1 when absent, booleans false; every write is followed by
// a save by whoever writes.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vel::ui
{

// The store's options: the file QB.settings in the folder QB under the user's application-data
// folder, the framework's XML format, saved 3 s after a change.
juce::PropertiesFile::Options getSettingsOptions();

// The application's store; the application registers it once it has created it.
juce::ApplicationProperties& getAppProperties();
void setAppProperties (juce::ApplicationProperties* store);

// Shortcut for getAppProperties().getUserSettings().
juce::PropertiesFile& getUserSettings();

} // namespace vel::ui
