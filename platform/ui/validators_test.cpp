/*
 * Types keys into a line edit that carries each validator and checks what stays in it. A refused
 * key is dropped while the text typed before it stays.
 */
#include "platform/ui/validators.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "platform/testing/qt_app.h"

namespace platform {
namespace {

// What a box holds after the keys are typed into it.
QString typed(QValidator* (*make)(QObject*), const char* keys) {
  QLineEdit box;
  box.setValidator(make(&box));
  QTest::keyClicks(&box, QString::fromUtf8(keys));
  return box.text();
}

TEST(Validators, NumberBoxesTakeDigitsOnly) {
  testing::app();
  // Each key that is not a digit is refused on its own, so "1a2" keeps 12 and "2.5" keeps 25.
  const std::pair<const char*, const char*> cases[] = {{"abc", ""}, {"12", "12"}, {"1a2", "12"}, {"-5", "5"}, {"2.5", "25"}};
  for (const auto& [keys, shown] : cases) EXPECT_EQ(typed(newDigitsValidator, keys), shown) << keys;
}

TEST(Validators, DriveLetterBoxesTakeEachLetterOnce) {
  testing::app();
  const std::pair<const char*, const char*> cases[] = {
      {"D Q9", "D Q"}, {"de", "DE"}, {"DDE", "DE"}, {"D:\\", "D"}, {"D E", "D E"}, {"1", ""}};
  for (const auto& [keys, shown] : cases) EXPECT_EQ(typed(newDriveLettersValidator, keys), shown) << keys;
}

}  // namespace
}  // namespace platform
