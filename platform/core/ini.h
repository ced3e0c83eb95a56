#pragma once
// INI files in GBK that behave like the Windows private-profile calls: section and key
// matched without ASCII case, the first match wins, the value is the text after the
// first "=" with surrounding spaces and tabs trimmed, less one pair of matching double
// or single quotes around the whole of it (an unbalanced quote stays). A write stores
// the value as given: it replaces the key's line in place or appends it to its section
// (or appends the section), leaves every other line byte for byte as it was, writes
// CR LF, and renames a temporary file into place. Every call holds one process-wide
// lock. Texts are UTF-8 on this side.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The value, or nothing when the file, the section or the key is missing.
std::optional<std::string> readProfileValue(const std::filesystem::path& file, std::string_view section,
                                            std::string_view key);
std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue);

// False when nothing was written: a section, key or value holding CR or LF or a character
// that GBK cannot hold (gbkHolds), an empty
// key or one holding "=", or a file that cannot be written.
bool writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

// Several keys of one section in one pass (one read, one temporary file, one rename),
// giving the same file as writing them one by one in that order. A key refused by the
// rules above is left out and makes the result false; the others are still written.
// When the file could not be read or written, `fileError` (when given) gets the system's
// reason and nothing was written.
using ProfileEntries = std::vector<std::pair<std::string, std::string>>;
bool writeProfileStrings(const std::filesystem::path& file, std::string_view section, const ProfileEntries& entries,
                         std::string* fileError = nullptr);

}  // namespace platform
