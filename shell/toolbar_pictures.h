#pragma once
// The pictures of the main window's toolbar, painted at the size and pixel ratio they are
// shown at, so they stay sharp on a scaled screen (no fixed-size pixmap is enlarged).
#include <QIcon>

enum class ToolbarPicture { Start, Stop, Settings, Import, About, Skin };

QIcon toolbarPicture(ToolbarPicture picture);
