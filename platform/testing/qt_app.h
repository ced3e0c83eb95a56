#pragma once
// The one QApplication of a test binary, made on first use (offscreen under vod_test).
#include <QApplication>

namespace platform::testing {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "vod_test";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}

}  // namespace platform::testing
