// The store that panels use when no application has registered its own. Every panel test starts
// the framework and shuts it down again, so the store lives through many starts: what is pending is
// written when the framework goes, and the store's delayed-save timer never lands in the timer
// queue of a later start, where it would move other timers' places.
#include "SettingsStore.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using vel::ui::getSettingsOptions;
using vel::ui::getUserSettings;

namespace
{
struct CountingTimer : juce::Timer
{
    void timerCallback() override { ++calls; }
    int calls = 0;
};

int storedEncVal()
{
    return juce::PropertiesFile (getSettingsOptions()).getIntValue ("enc val", -1);
}
} // namespace

TEST (SettingsStoreWithoutTheApplication, PendingValuesAreWrittenAtShutdownAndLaterTimersKeepTheirPlaces)
{
    {
        juce::ScopedJuceInitialiser_GUI juce;
        vel::uitest::startWithoutSettings();
        // Saved 3 s after the change, or when the store goes.
        getUserSettings().setValue ("enc val", 42);
    }
    EXPECT_EQ (storedEncVal(), 42);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        CountingTimer first, second;
        first.startTimer (5);
        second.startTimer (7);

        // The store's timer joins this start's queue and leaves it again.
        getUserSettings().setValue ("enc val", 43);
        getUserSettings().saveIfNeeded();
        EXPECT_EQ (storedEncVal(), 43);

        EXPECT_TRUE (vel::uitest::pumpUntil ([&] { return first.calls > 2 && second.calls > 2; }, 2000))
            << first.calls << " / " << second.calls;
        first.stopTimer();
        second.stopTimer();
    }

    {
        juce::ScopedJuceInitialiser_GUI juce;
        vel::uitest::startWithoutSettings();
    }
}

TEST (SettingsStoreWithoutTheApplication, RemovedAndClearedValuesReadAsAbsent)
{
    {
        juce::PropertiesFile file (getSettingsOptions());
        file.setValue ("mic type", 2);
        file.setValue ("eq2 state", "a state");
        ASSERT_TRUE (file.save());
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto& settings = getUserSettings();
    EXPECT_EQ (settings.getIntValue ("mic type", 0), 2);

    settings.removeValue ("eq2 state");
    EXPECT_EQ (settings.getValue ("eq2 state", "absent"), "absent");
    settings.clear();
    EXPECT_EQ (settings.getIntValue ("mic type", 0), 0);
    settings.saveIfNeeded();
    EXPECT_EQ (juce::PropertiesFile (getSettingsOptions()).getIntValue ("mic type", 0), 0);
}
