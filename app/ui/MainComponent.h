// The main window's content: top bar, left bar and page host over the background picture, and the
// headset connection monitor. While the headset is present a thread polls its status about every
// 50 ms; while it is absent a 1 s timer tries to open it.
#pragma once

#include "HeadsetSteps.h"
#include "LeftPanel.h"
#include "RightPanel.h"
#include "TopPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::devicelink
{
class XmosDevice;
}

namespace vel::ui
{

class MainComponent : public juce::Component, public juce::MessageListener, public juce::Thread, public juce::Timer
{
public:
    static constexpr int reconnectIntervalMs = 1000;
    static constexpr int pollSleepsMs = 50; // one status request per 50 sleeps of 1 ms

    // steps: the engine's part in the headset sequences (the right panel's default without one).
    explicit MainComponent (std::unique_ptr<HeadsetSteps> steps = nullptr);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleMessage (const juce::Message& message) override;
    void handleCommandMessage (int command) override;

    bool isHeadsetPresent() const;

    TopPanel& getTopPanel() noexcept { return *topPanel; }
    LeftPanel& getLeftPanel() noexcept { return *leftPanel; }
    RightPanel& getRightPanel() noexcept { return *rightPanel; }
    devicelink::XmosDevice& getDevice() noexcept { return *device; }

private:
    void run() override;
    void timerCallback() override;

    void runConnectedSequence();
    void headsetLost();
    bool statusSaysPresent();
    // Opens the control device unless the driver has released the headset; true when open.
    bool openUnreleasedDevice();

    juce::Image background;
    std::unique_ptr<devicelink::XmosDevice> device;
    std::unique_ptr<LeftPanel> leftPanel;
    std::unique_ptr<RightPanel> rightPanel;
    std::unique_ptr<TopPanel> topPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace vel::ui
