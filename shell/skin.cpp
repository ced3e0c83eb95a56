/*
 * Loads a style sheet file from the run directory's 皮肤 folder and applies it to the whole
 * QApplication, or clears it. skinChoices lists the folder's .she files for a picker. changeSkin
 * applies a choice and stores its name under keys::皮肤, and applyStoredSkin re-attaches that stored
 * name.
 */
#include "shell/skin.h"

#include <QApplication>
#include <QFile>
#include <QString>

#include <system_error>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "config/keys.h"
#include "config/settings.h"

// Returns false only when the file cannot be opened; without a QApplication the sheet is read but
// not applied, and true is still returned.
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

namespace {

bool hasSkinExtension(std::string_view name) {
  constexpr std::string_view ext = ".she";
  // The name must be longer than the extension, so ".she" alone is rejected; the case-insensitive
  // compare accepts "Dark.SHE".
  if (name.size() <= ext.size()) return false;
  return platform::asciiLower(name.substr(name.size() - ext.size())) == ext;
}

}  // namespace

std::vector<std::string> skinFileNames() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::runPath("皮肤"), ec);
  // A missing folder gives an empty list; a later iteration error keeps the names gathered so far.
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    std::string name = platform::pathText(it->path().filename());
    if (hasSkinExtension(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> skinChoices() {
  std::vector<std::string> choices = skinFileNames();
  // kNoSkin is put first only when some file exists.
  if (!choices.empty()) choices.insert(choices.begin(), std::string(kNoSkin));
  return choices;
}

std::string skinInUseText() {
  const std::string skin = readSetting(keys::皮肤);
  return skin.empty() ? std::string("当前没有使用皮肤") : "当前皮肤：" + skin;
}

void changeSkin(std::string_view choice) {
  if (choice == kNoSkin) {
    detachSkin();
    writeSetting(keys::皮肤, "");
    return;
  }
  // An empty choice (no skin files at all) names only the folder: nothing to attach.
  if (!choice.empty()) {
    const std::filesystem::path file = skinFilePath(choice);
    // An unsafe name returns before writing, so the stored skin stays as it was.
    if (file.empty()) return;
    attachSkin(file);
  }
  writeSetting(keys::皮肤, choice);
}

void applyStoredSkin() {
  const std::string skin = readSetting(keys::皮肤);
  if (skin.empty()) return;
  const std::filesystem::path file = skinFilePath(skin);
  if (!file.empty()) attachSkin(file);
}
