#pragma once
// One turn of the mouse wheel over a widget, delivered as the window system delivers it:
// a box that ignores it passes it on to what holds it.
#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace platform::testing {

// notches > 0 turns away from the user (up), < 0 towards the user (down).
inline void turnWheel(QWidget* w, int notches) {
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent event(local, w->mapToGlobal(local), QPoint(), QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // sendEvent would mark it as the program's own, which goes to the box alone.
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::instance()->notify(w, &event);
}

}  // namespace platform::testing
