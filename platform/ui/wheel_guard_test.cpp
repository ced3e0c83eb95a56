/*
 * Checks the wheel guard in a scroll area whose page is much taller than the area. The wheel over
 * an unfocused combo or spin box must scroll the page and leave the box's value alone. A focused
 * box must take the wheel and change while the page stays put.
 */
#include "platform/ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "platform/testing/qt_app.h"
#include "platform/testing/wheel.h"

namespace platform {
namespace {

// A page taller than its scroll area, a combo box and a spin box at its top.
struct ScrolledPage {
  ScrolledPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    combo = new QComboBox;
    for (int i = 0; i < 10; ++i) combo->addItem(QString::number(i));
    combo->setCurrentIndex(5);
    spin = new QSpinBox;
    spin->setRange(0, 99);
    spin->setValue(50);
    layout->addWidget(combo);
    layout->addWidget(spin);
    // The spacing makes the page far taller than the 200-pixel area, so the scroll bar has room to
    // move.
    layout->addSpacing(2000);
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.resize(300, 200);
    wheelOnlyWhenFocused(&area);
    area.show();
    // Focus is only given inside an active window, so the test waits for activation before
    // setFocus.
    QApplication::setActiveWindow(&area);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&area));
  }
  int scrolled() const { return area.verticalScrollBar()->value(); }

  QScrollArea area;
  QComboBox* combo;
  QSpinBox* spin;
};

// valueOf reads the combo's index or the spin box's value, so one check covers both kinds.
int valueOf(QWidget* box) {
  if (auto* c = qobject_cast<QComboBox*>(box)) return c->currentIndex();
  return static_cast<QSpinBox*>(box)->value();
}

TEST(WheelGuard, AnUnfocusedBoxLetsThePageScrollAFocusedOneTakesTheWheel) {
  testing::app();
  struct Case {
    const char* name;
    bool spin, focused;
  } cases[] = {{"combo", false, false}, {"combo, focused", false, true}, {"spin", true, false}, {"spin, focused", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh page per case, so the scroll position and values of one case do not carry into the
    // next.
    ScrolledPage p;
    QWidget* box = c.spin ? static_cast<QWidget*>(p.spin) : p.combo;
    if (c.focused)
      box->setFocus();
    else
      box->clearFocus();
    EXPECT_EQ(box->hasFocus(), c.focused);
    const int before = valueOf(box);
    testing::turnWheel(box, -1);
    // A focused box changes its value and the page stays at 0; an unfocused box keeps its value
    // and the page scrolls.
    EXPECT_EQ(valueOf(box) != before, c.focused);
    EXPECT_EQ(p.scrolled() > 0, !c.focused) << p.scrolled() << " of " << p.area.verticalScrollBar()->maximum();
    EXPECT_EQ(box->hasFocus(), c.focused) << "the wheel gives no focus";
  }
}

}  // namespace
}  // namespace platform
