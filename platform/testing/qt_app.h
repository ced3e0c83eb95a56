#pragma once
// The one QApplication of a test binary, made on first use (offscreen under vod_test).
// It is never destroyed: at exit Qt's own globals (the input devices) may already be gone.
#include <QApplication>

namespace platform::testing {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "vod_test";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

}  // namespace platform::testing
