#pragma once
// A window that another window opens goes over it: centred on its owner's frame and
// kept with it (the window manager keeps it above its owner, on the owner's screen).
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace platform {

// Where a window of `frameSize` goes over its owner's frame: centred on it, kept inside
// the available area (its top-left corner first when it is larger).
QPoint placeOverOwner(const QRect& ownerFrame, const QSize& frameSize, const QRect& available);

// Makes `w`, before it is first shown, the transient window of `owner`'s window and moves
// it over that window. Without an owner nothing changes.
void placeOverOwnerWindow(QWidget* w, QWidget* owner);

}  // namespace platform
