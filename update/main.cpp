#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "update/updater_window.h"

namespace {
// Qt's own texts (the standard buttons) in Chinese, from the system's qtbase_zh_CN; runs as
// soon as the application object exists.
void loadQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), folder))
    QCoreApplication::installTranslator(translator);
  else
    std::fprintf(stderr, "qtbase_zh_CN not found in %s: Qt's buttons stay in English\n", folder.toLocal8Bit().constData());
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(loadQtTranslations)

int main(int argc, char** argv) { return runUpdater(argc, argv); }
