#pragma once
// The site archive 网站目录.zip: unpacked below the run directory when the site
// folder is missing.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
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

// What an archive may hold unpacked: the free space of the target's disk less a spare
// amount, and never more than a fixed ceiling (also when the free space is unknown).
inline constexpr std::uint64_t kUnpackCeiling = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kUnpackSpare = std::uint64_t{256} << 20;
std::uint64_t unpackLimit(std::optional<std::uint64_t> freeBytes);

// Unpacks every entry of `archive` below `target`. The entries are written into a
// staging folder inside `target` and moved into place only when all of them were
// written; an existing file of the same path is replaced, existing folders are merged.
// Any entry that would leave `target`, lies outside the folder 网站目录, or is a link
// or another special file refuses the whole archive before anything is written, as do
// entries that add up to more than unpackLimit. What is unpacked gets the run directory
// group's mode. `progress` gets the percentage of bytes done whenever it changes, 100
// only once everything is in place. A stop request abandons the unpacking. On failure
// nothing of the archive is left behind and `error` tells the administrator why.
bool unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                   const std::function<void(int)>& progress = {}, std::string* error = nullptr,
                   std::stop_token stop = {});

}  // namespace deploy
