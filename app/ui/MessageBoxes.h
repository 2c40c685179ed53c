// Message boxes that the device link raises through MessageBoxW appear as the panel's own
// asynchronous warning windows.
#pragma once

namespace vel::ui
{

void installMessageBoxHandler();

} // namespace vel::ui
