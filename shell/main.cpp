// vodmanager: the administrator's console and automation engine.
#include <QCoreApplication>

#include "platform/ui/qt_translations.h"
#include "shell/startup.h"

namespace {
// Runs as soon as the application object exists, before any window or box.
void loadQtTranslations() { platform::installQtChineseTranslations(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(loadQtTranslations)

int main(int argc, char** argv) { return runProgram(argc, argv); }
