#include "platform/ui/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace platform {
namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
    // Ignored and kept from the box: the application hands it to the box's parent.
    event->ignore();
    return true;
  }
};

void guard(QWidget* box, QObject* filter) {
  box->setFocusPolicy(Qt::StrongFocus);
  box->installEventFilter(filter);
}

}  // namespace

void wheelOnlyWhenFocused(QWidget* root) {
  auto* filter = new WheelGuard(root);
  for (auto* box : root->findChildren<QComboBox*>()) guard(box, filter);
  for (auto* box : root->findChildren<QAbstractSpinBox*>()) guard(box, filter);
}

}  // namespace platform
