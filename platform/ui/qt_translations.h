#pragma once
// Qt's own texts in Chinese (the standard buttons 确定, 取消, 是, 否 and the like), from the
// system's qtbase_zh_CN in Qt's translations folder.

namespace platform {

// Installs the translator on the running application; false when the file is missing.
bool installQtChineseTranslations();

}  // namespace platform
