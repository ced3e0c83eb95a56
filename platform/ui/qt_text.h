#pragma once
// UTF-8 text to Qt's strings and back: the conversions behind every caption, cell and box.
#include <QString>

#include <string>
#include <string_view>

namespace platform {

inline QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
inline std::string u(const QString& text) { return text.toStdString(); }

}  // namespace platform
