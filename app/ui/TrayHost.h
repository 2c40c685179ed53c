// Whether the desktop has a notification area that can take the tray icon. Without one (a bare X
// server, some desktops) the icon would become a stray little window of its own.
#pragma once

namespace vel::ui
{

bool isTrayHostAvailable();

} // namespace vel::ui
