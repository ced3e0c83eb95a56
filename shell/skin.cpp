#include "shell/skin.h"

#include <QApplication>
#include <QFile>
#include <QString>

#include "platform/core/paths.h"

bool attachSkin(const std::filesystem::path& file) {
  QFile f(QString::fromStdString(platform::pathText(file)));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray sheet = f.readAll();
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    app->setStyleSheet(QString::fromUtf8(sheet));
  return true;
}

void detachSkin() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(QString());
}

std::filesystem::path skinFilePath(std::string_view name) {
  if (!platform::isSafeName(name)) return {};
  return platform::runPath("皮肤", name);
}
