/*
 * Unpacks the site zip into the run directory, but checks every entry before anything is written.
 * Each name is taken as UTF-8, or converted from GBK. Each path is split into usable names that
 * must begin with the site folder. Unix links and special files are refused, and declared sizes
 * are summed against a ceiling and against free disk space. Files are then written into a
 * temporary staging folder under the target, checking the stop token between entries and chunks
 * and reporting progress. Only after every entry is written does the staged tree get the group
 * mode and move into the target. Any failure logs to std::clog, fills *error if given, and returns
 * false.
 */
#include "deploy/site_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "platform/core/files.h"
#include "platform/core/group_mode.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace deploy {
namespace fs = std::filesystem;

namespace {

// The lead byte decides how many continuation bytes follow: 0 to 3, or 99 for a byte that cannot
// lead. Each continuation byte must have the form 10xxxxxx. For example, "\xE4\xB8" needs two
// continuation bytes and has one, so it is invalid.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
    // i + more reaching the size means the sequence would run past the end of the string.
    if (more == 99 || i + more >= s.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Always logs. The error string is filled only when the caller passed one.
void fail(std::string* error, std::string why) {
  std::clog << "site archive: " << why << "\n";
  if (error) *error = std::move(why);
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The file type bits of a Unix mode as zip archives keep them in their external attributes.
constexpr std::uint32_t kUnixTypeBits = 0170000;
constexpr std::uint32_t kUnixRegularFile = 0100000;
constexpr std::uint32_t kUnixFolder = 0040000;

// One checked entry. names is its split path, folder comes from a trailing separator, and size is
// the declared uncompressed size.
struct Entry {
  zip_uint64_t index = 0;
  std::vector<std::string> names;
  bool folder = false;
  zip_uint64_t size = 0;
};

// Why an entry that archiveEntryNames refused is refused, by where its path leads when
// "." and ".." are taken as they read: out of the run directory, beside the site folder,
// or into it through a name that cannot be used.
std::string refusedPlaceText(std::string_view entryPath) {
  if (!entryPath.empty() && (entryPath.front() == '/' || entryPath.front() == '\\')) return "会写到运行目录之外";
  std::vector<std::string_view> lands;
  bool first = true;
  std::size_t start = 0;
  // Runs one past the end so the last part is handled like the others.
  for (std::size_t i = 0; i <= entryPath.size(); ++i) {
    if (i < entryPath.size() && entryPath[i] != '/' && entryPath[i] != '\\') continue;
    const std::string_view part = entryPath.substr(start, i - start);
    start = i + 1;
    // A colon in the first part is read as a drive, which also lies outside the run directory.
    if (first && part.find(':') != std::string_view::npos) return "会写到运行目录之外";  // a drive
    first = false;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to pop climbs above the start. For example, "网站目录/../../x" pops
      // 网站目录, then finds the list empty.
      if (lands.empty()) return "会写到运行目录之外";
      lands.pop_back();
    } else {
      lands.push_back(part);
    }
  }
  // For example, "x.txt" leaves one name, so it is not inside the site folder. A path that stays
  // inside fails only through one of its names.
  if (lands.size() < 2 || lands.front() != kSiteFolderName) return "不在网站目录之内";
  return "的路径中有不可用的名称";
}

// Moves everything below `from` into `to`: missing items are renamed in, files
// replace files, folders merge.
bool moveInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(from, ec)) {
    fs::path dest = to / item.path().filename();
    auto destStatus = fs::symlink_status(dest, ec);
    bool exists = fs::exists(destStatus);
    // An existing folder is merged into, one level at a time.
    if (item.is_directory() && exists && fs::is_directory(destStatus)) {
      if (!moveInto(item.path(), dest)) return false;
      continue;
    }
    // A file meeting a folder, or a folder meeting a file, is removed first so the rename below
    // can take its place.
    if (exists && (fs::is_directory(destStatus) != item.is_directory())) {
      fs::remove_all(dest, ec);
      if (ec) return false;
    }
    fs::rename(item.path(), dest, ec);
    if (ec) return false;
  }
  return !ec;
}

}  // namespace

fs::path siteArchivePath() { return platform::runPath(std::string(kSiteFolderName) + ".zip"); }
fs::path siteFolderPath() { return platform::runPath(kSiteFolderName); }

std::string archiveNameText(std::string_view raw) {
  // Names arrive as raw bytes. Bytes that already form valid UTF-8 are kept as they are, and
  // anything else is converted from GBK.
  return validUtf8(raw) ? std::string(raw) : platform::gbkToUtf8(raw);
}

std::vector<std::string> archiveEntryNames(std::string_view entryPath) {
  std::vector<std::string> names;
  // Rooted or empty paths give an empty list, which callers treat as refused.
  if (entryPath.empty() || entryPath.front() == '/' || entryPath.front() == '\\') return {};
  std::string part;
  auto flush = [&](bool last) -> bool {
    // An empty part is accepted only at the very end. "a/" gives {"a"}, while "a//b" is refused.
    if (part.empty()) return last;  // only a trailing separator may leave an empty name
    if (!platform::isSafeName(part) || part.find(':') != std::string::npos) return false;
    names.push_back(part);
    part.clear();
    return true;
  };
  for (std::size_t i = 0; i < entryPath.size(); ++i) {
    char c = entryPath[i];
    if (c == '/' || c == '\\') {
      if (!flush(i + 1 == entryPath.size())) return {};
    } else {
      part += c;
    }
  }
  // Handles a final name that has no separator after it.
  if (!part.empty() && !flush(true)) return {};
  return names;
}

// With free space unknown, the ceiling alone applies. Otherwise the limit is free space minus the
// spare, floored at 0 and capped at the ceiling. Free space below the spare gives 0, which refuses
// any archive that declares any bytes.
std::uint64_t unpackLimit(std::optional<std::uint64_t> freeBytes) {
  if (!freeBytes) return kUnpackCeiling;
  return std::min(kUnpackCeiling, *freeBytes > kUnpackSpare ? *freeBytes - kUnpackSpare : 0);
}

bool unpackArchive(const fs::path& archive, const fs::path& target, const std::function<void(int)>& progress,
                   std::string* error, std::stop_token stop) {
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!z) {
    fail(error, "打不开" + platform::pathText(archive.filename()) + "（文件不存在或不是完好的压缩包）");
    return false;
  }
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<Entry> entries;
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag keeps libzip from decoding the name, so archiveNameText makes the choice.
    if (zip_stat_index(z.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      fail(error, "压缩包中有无法读取的条目");
      return false;
    }
    std::string name = archiveNameText(st.name);
    Entry e;
    e.index = static_cast<zip_uint64_t>(i);
    e.names = archiveEntryNames(name);
    e.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A missing size counts as 0. Any bytes actually read for such an entry then fail the size
    // check during extraction.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (e.names.empty()) {
      fail(error, "压缩包中的“" + name + "”" + refusedPlaceText(name) + "，整个压缩包被拒绝");
      return false;
    }
    // Only the site folder: nothing beside it may reach the programs or the data.
    if (e.names.front() != kSiteFolderName || (e.names.size() == 1 && !e.folder)) {
      fail(error, "压缩包中的“" + name + "”不在网站目录之内，整个压缩包被拒绝");
      return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z.get(), e.index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // Unix-made zips keep the file mode in the upper 16 bits. A type of 0 means none was stored
      // and passes; links and other special types are refused.
      const std::uint32_t type = (attributes >> 16) & kUnixTypeBits;
      if (type != 0 && type != kUnixRegularFile && type != kUnixFolder) {
        fail(error, "压缩包中的“" + name + "”不是普通文件或文件夹（如链接），整个压缩包被拒绝");
        return false;
      }
    }
    // Declared sizes may add up past 64 bits: the sum never passes the ceiling.
    if (e.size > kUnpackCeiling - total) {
      fail(error, "压缩包解开后超过 " + platform::byteSizeText(kUnpackCeiling) + "（压缩包解开后的上限），整个压缩包被拒绝");
      return false;
    }
    total += e.size;
    entries.push_back(std::move(e));
  }
  std::error_code ec;
  // The target is created before the space query so that the query has an existing folder to
  // measure.
  fs::create_directories(target, ec);
  const auto space = platform::diskQuery().spaceOf(target);
  const std::uint64_t limit = unpackLimit(space ? std::optional<std::uint64_t>(space->free) : std::nullopt);
  if (total > limit) {
    fail(error, "压缩包解开后共 " + platform::byteSizeText(total) + "，超过可用的 " + platform::byteSizeText(limit) +
                    (limit < kUnpackCeiling ? "（运行目录所在磁盘的剩余空间不足）" : "（压缩包解开后的上限）") +
                    "，整个压缩包被拒绝");
    return false;
  }

  std::error_code madeError;
  // Staging sits inside the target, so moveInto's renames stay within the same disk.
  const auto madeStaging = platform::makeTemporaryFolder(target, ".unpack-", &madeError);
  if (!madeStaging) {
    fail(error, "无法在运行目录中建立解压用的文件夹（" + platform::failureReasonText(madeError) + "）");
    return false;
  }
  const fs::path staging = *madeStaging;
  auto abandon = [&](std::string why) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fail(error, std::move(why));
    return false;
  };

  zip_uint64_t done = 0;
  int reported = -1;
  auto report = [&] {
    if (!progress || total == 0) return;
    // Capped at 99 so that 100 is reported only after the move. For example, 150 bytes done of 300
    // reports 49, and the same percent is not reported twice.
    const int percent = static_cast<int>(done * 99 / total);
    if (percent != reported) progress(reported = percent);
  };
  std::vector<char> chunk(1 << 16);
  for (const Entry& e : entries) {
    if (stop.stop_requested()) return abandon("解压已取消");
    fs::path out = staging;
    for (const auto& n : e.names) out /= platform::u8path(n);
    // The entry's path relative to staging, used only in messages.
    const std::string shown = platform::pathText(fs::relative(out, staging, ec));
    if (e.folder) {
      fs::create_directories(out, ec);
      if (ec) return abandon("无法建立文件夹“" + shown + "”（" + platform::failureReasonText(ec) + "）");
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    // An earlier folder entry may already occupy this path, and a file cannot be written over it.
    if (ec || fs::is_directory(out)) return abandon("无法写入“" + shown + "”");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(z.get(), e.index, 0), zip_fclose);
    if (!in) return abandon("压缩包中的“" + shown + "”无法读取");
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) return abandon("无法写入“" + shown + "”");
    zip_uint64_t written = 0;
    for (;;) {
      if (stop.stop_requested()) return abandon("解压已取消");
      zip_int64_t n = zip_fread(in.get(), chunk.data(), chunk.size());
      if (n < 0) return abandon("压缩包中的“" + shown + "”已损坏");
      if (n == 0) break;
      // Never more than the entry said it holds: the total above is the bound.
      if (written + static_cast<zip_uint64_t>(n) > e.size) return abandon("压缩包中的“" + shown + "”已损坏");
      file.write(chunk.data(), n);
      if (!file) return abandon("无法写入“" + shown + "”（磁盘已满？）");
      written += static_cast<zip_uint64_t>(n);
      done += static_cast<zip_uint64_t>(n);
      report();
    }
    file.close();
    if (!file) return abandon("无法写入“" + shown + "”（磁盘已满？）");
    // Ending with fewer bytes than declared also counts as a damaged entry.
    if (written != e.size) return abandon("压缩包中的“" + shown + "”已损坏");
  }
  // The site's web server reads the pages as a member of the run directory's group.
  for (const auto& item : fs::directory_iterator(staging, ec)) platform::giveGroupModeBelow(item.path());
  // Nothing reaches the target before this point. Every failure up to here leaves only the removed
  // staging folder behind.
  if (!moveInto(staging, target)) return abandon("无法把解开的文件移入运行目录");
  fs::remove_all(staging, ec);
  // Sent after the move, so 100 means the files are in place.
  if (progress) progress(100);
  return true;
}

}  // namespace deploy
