#include "platform/ui/box_titles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "platform/testing/qt_app.h"

namespace {

using platform::testing::app;

// A short text under a long title: the box grows to the title's room, whatever its kind.
TEST(BoxTitles, ABoxIsNeverNarrowerThanItsTitleNeeds) {
  app();
  for (const QMessageBox::Icon icon : {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Question}) {
    for (const char* title : {"澜岳影视管理平台", "温馨提示：", "填写的信息至少一项不正确"}) {
      QMessageBox box(icon, QString::fromUtf8(title), QStringLiteral("OK"), QMessageBox::Ok);
      platform::keepTitleWhole(box);
      box.show();
      QCoreApplication::processEvents();
      EXPECT_GE(box.width(), platform::titleBarWidth(box.windowTitle())) << title;
      box.close();
    }
  }
}

}  // namespace
