// ui_screenshots <output folder>: renders the main window on each page (and the equaliser and microphone pages in use),
// the settings window and the About window in Chinese, English and Spanish into PNG files, as they are drawn on screen.
// scripts/screenshots runs it under Xvfb.
#include "AboutDlg.h"
#include "EqPanel.h"
#include "LanguageTables.h"
#include "MainLook.h"
#include "MainWindow.h"
#include "MicPanel.h"
#include "MyMessage.h"
#include "SetDlg.h"
#include "SettingsStore.h"
#include "UiTestSupport.h"

#include <iostream>

using namespace vel::ui;

namespace
{
bool save (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::Image shoot (juce::Component& component)
{
    vel::uitest::pump (150);
    return component.createComponentSnapshot (component.getLocalBounds());
}

bool shootLanguage (int language, const juce::String& name, const juce::File& output)
{
    setLanguage (language);
    bool ok = true;

    pelmorApplication::MainWindow window;
    auto& main = window.getMainComponent();
    // Let the reconnect timer find the host's headset, if one is running.
    vel::uitest::pumpUntil ([&] { return main.isHeadsetPresent(); }, 2500);

    const std::pair<int, const char*> pages[] = {{messageCode::showVolumePage, "volume"},
                                                 {messageCode::showEqualiserPage, "equaliser"},
                                                 {messageCode::showMicrophonePage, "microphone"}};
    for (const auto& [code, pageName] : pages)
    {
        auto& left = main.getLeftPanel();
        left.getButton (code == messageCode::showVolumePage      ? LeftPanel::volumePage
                        : code == messageCode::showEqualiserPage ? LeftPanel::equaliserPage
                                                                 : LeftPanel::microphonePage)
            .triggerClick();
        ok &= save (shoot (main), output.getChildFile (name + "/main-" + pageName + ".png"));
    }

    // The pages in use: the equaliser switched on with a user curve (its save button shown), the
    // microphone page with its effects on and one chosen.
    {
        auto& equaliser = main.getRightPanel().getEqualiserPage();
        equaliser.getSwitch().triggerClick();
        equaliser.getChoice (3).triggerClick();
        vel::uitest::pump (50);
        const double curve[] = {6, 5, 3, 1, 0, -1, -2, -2, -1, 0, 2, 4, 5, 6, 6};
        for (int band = 0; band < vel::panels::eqBandCount; ++band)
            equaliser.getBand (band).setValue (curve[band]);
        main.getLeftPanel().getButton (LeftPanel::equaliserPage).triggerClick();
        ok &= save (shoot (main), output.getChildFile (name + "/main-equaliser-in-use.png"));

        auto& microphone = main.getRightPanel().getMicrophonePage();
        microphone.getSwitch().triggerClick();
        vel::uitest::pump (50);
        microphone.getEffectButton (1, 2).triggerClick();
        main.getLeftPanel().getButton (LeftPanel::microphonePage).triggerClick();
        ok &= save (shoot (main), output.getChildFile (name + "/main-microphone-in-use.png"));

        // The next language starts from no settings again, as these pages did.
        getUserSettings().clear();
        getUserSettings().saveIfNeeded();
    }

    {
        SetDlg dialog (&window);
        dialog.centreWithSize (SetDlg::width, SetDlg::height);
        dialog.setVisible (true);
        ok &= save (shoot (dialog), output.getChildFile (name + "/settings.png"));
    }
    {
        AboutDlg dialog;
        dialog.centreWithSize (AboutDlg::width, AboutDlg::height);
        dialog.setVisible (true);
        ok &= save (shoot (dialog), output.getChildFile (name + "/about.png"));
    }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ui_screenshots <output folder>\n";
        return 2;
    }

    // As in the panel: the framework prepares X for threads only in a standalone application.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new pelmorApplication(); };
    juce::ScopedJuceInitialiser_GUI juce;
    MainLook look;
    look.applyPanelColours();
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    bool ok = true;
    {
        // Work on a copy so that the installed language choice stays as the user left it.
        vel::uitest::InstallationCopy installation;
        ok &= shootLanguage (LanguageTables::chinese, "zh", output);
        ok &= shootLanguage (LanguageTables::english, "en", output);
        ok &= shootLanguage (LanguageTables::spanish, "es", output);
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    std::cout << (ok ? "screenshots in " : "some screenshots failed; see ") << output.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
