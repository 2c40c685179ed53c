// The main window: no native title bar (the top bar carries the window buttons), 1000 x 700, and
// closing it only hides it; the panel keeps running in the tray.
#pragma once

#include "MainComponent.h"
#include "PelmorApplication.h"

namespace vel::ui
{

class pelmorApplication::MainWindow : public juce::DocumentWindow
{
public:
    // steps: the engine's part in the headset sequences (the default without one).
    explicit MainWindow (std::unique_ptr<HeadsetSteps> steps = nullptr);
    ~MainWindow() override;

    void closeButtonPressed() override { setVisible (false); }
    void handleCommandMessage (int command) override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    MainComponent& getMainComponent() noexcept { return *mainComponent; }

private:
    juce::TooltipWindow tooltipWindow;
    juce::Image icon;
    MainComponent* mainComponent = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

} // namespace vel::ui
