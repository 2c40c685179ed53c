// velpanel: the Vel Taro K1 control panel.
#include "PelmorApplication.h"

START_JUCE_APPLICATION (vel::ui::pelmorApplication)
