#include "platform/ui/box_titles.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace platform {
namespace {

// The window manager draws the title in its own (often bold) font, with the window's
// icon before it and three buttons after it.
constexpr double kTitleFontAllowance = 1.25;
constexpr int kTitleBarFurniture = 160;

}  // namespace

int titleBarWidth(const QString& title) {
  const int text = QFontMetrics(QApplication::font()).horizontalAdvance(title);
  return static_cast<int>(text * kTitleFontAllowance) + kTitleBarFurniture;
}

void keepTitleWhole(QMessageBox& box) {
  // QMessageBox fixes its own size from its layout: a spacer as wide as the title makes
  // the layout that wide.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(titleBarWidth(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace platform
