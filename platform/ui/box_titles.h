#pragma once
// A message box is as wide as its text needs; a window manager cuts a longer title
// ("澜… 台"). This keeps room for the whole title beside the title bar's buttons.
class QMessageBox;
class QString;

namespace platform {

// The width the title needs: its text and the title bar's icon and buttons.
int titleBarWidth(const QString& title);
// Makes the box at least that wide; call before it is shown.
void keepTitleWhole(QMessageBox& box);

}  // namespace platform
