/*
 * Loads qtbase's zh_CN catalogue from Qt's translations folder and installs it on the running
 * application, printing to stderr when it is missing.
 */
#include "platform/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace platform {

bool installQtChineseTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // Parented to the application so it lives while installed; deleted at once if loading fails.
  auto* translator = new QTranslator(app);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    std::fprintf(stderr, "qtbase_zh_CN not found in %s: Qt's buttons stay in English\n", folder.toLocal8Bit().constData());
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace platform
