#pragma once
// Tray-area refresh. Tray hosts drop the icons of ended processes themselves, so
// this does nothing on Linux; callers keep their calls where the system makes them.
namespace platform {

void refreshTrayIcons();

}  // namespace platform
