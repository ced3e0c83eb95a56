/*
 * Checks that, once the translations are installed, a QMessageBox's standard buttons read in
 * Chinese.
 */
#include "platform/ui/qt_translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "platform/testing/qt_app.h"

namespace platform {
namespace {

TEST(QtTranslations, TheStandardButtonsOfABoxReadChinese) {
  platform::testing::app();
  ASSERT_TRUE(installQtChineseTranslations());
  QMessageBox box(QMessageBox::Question, "t", "x",
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  const std::pair<QMessageBox::StandardButton, const char*> cases[] = {
      {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}, {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}};
  for (const auto& [button, text] : cases)
    EXPECT_EQ(box.button(button)->text().remove('&').toStdString().substr(0, std::string(text).size()), text);
}

}  // namespace
}  // namespace platform
