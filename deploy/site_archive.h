#pragma once
// The site archive 网站目录.zip: unpacked below the run directory when the site
// folder is missing.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace deploy {

inline constexpr std::string_view kSiteFolderName = "网站目录";

std::filesystem::path siteArchivePath();  // <run dir>/网站目录.zip
std::filesystem::path siteFolderPath();   // <run dir>/网站目录

// The names of an entry path ("/" and "\" both separate); empty when the path is
// absolute, names a drive, or holds a name that cannot stand in a path ("..", control
// characters, ...). A trailing separator (a folder entry) adds no name.
std::vector<std::string> archiveEntryNames(std::string_view entryPath);

// An entry name as text: UTF-8 when the raw bytes are valid UTF-8, else GBK.
std::string archiveNameText(std::string_view raw);

// Unpacks every entry of `archive` below `target`. The entries are written into a
// staging folder inside `target` and moved into place only when all of them were
// written; an existing file of the same path is replaced, existing folders are merged.
// Any entry that would leave `target`, lies outside the folder 网站目录, or is a link
// or another special file refuses the whole archive before anything is written. `progress` gets the percentage of bytes done, 100 only once everything is in
// place. On failure nothing of the archive is left behind and `error` tells why.
bool unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                   const std::function<void(int)>& progress = {}, std::string* error = nullptr);

}  // namespace deploy
