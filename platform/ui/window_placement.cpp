/*
 * Places a window over its owner in two steps. placeOverOwner centres the frame on the owner's
 * frame and clamps it into the screen's available area. placeOverOwnerWindow makes it transient
 * for the owner's top-level window and moves it there.
 */
#include "platform/ui/window_placement.h"

#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace platform {

QPoint placeOverOwner(const QRect& ownerFrame, const QSize& frameSize, const QRect& available) {
  const auto inside = [](int wanted, int first, int length, int extent) {
    // The upper bound is applied first and the lower one last, so a window larger than the area
    // starts at first. E.g. wanted 900, area 0..1000, extent 300: min(900, 700) = 700.
    return std::max(first, std::min(wanted, first + length - extent));
  };
  const QPoint centre(ownerFrame.x() + ownerFrame.width() / 2, ownerFrame.y() + ownerFrame.height() / 2);
  return {inside(centre.x() - frameSize.width() / 2, available.x(), available.width(), frameSize.width()),
          inside(centre.y() - frameSize.height() / 2, available.y(), available.height(), frameSize.height())};
}

void placeOverOwnerWindow(QWidget* w, QWidget* owner) {
  if (!w || !owner) return;
  QWidget* top = owner->window();
  if (!top->screen()) return;
  w->winId();  // the native window, to be given its owner
  if (QWindow* handle = w->windowHandle(); handle && top->windowHandle()) handle->setTransientParent(top->windowHandle());
  // Activating the layout gives the frame the size it will be shown at, so the centring uses that
  // size.
  if (w->layout()) w->layout()->activate();  // the size it is shown at
  w->move(placeOverOwner(top->frameGeometry(), w->frameGeometry().size(), top->screen()->availableGeometry()));
}

}  // namespace platform
