#include "console/library_checks.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "config/database.h"

namespace fs = std::filesystem;

namespace console {

namespace {

std::unique_ptr<platform::db::Connection> openLibrary(const LibraryOpener& open) {
  auto c = open ? open() : openLibraryDatabase();
  if (c && !c->isOpen()) c.reset();
  return c;
}

// The drive letter of a path of the form L:\... (upper case), 0 for any other text.
char driveLetterOf(std::string_view filePath) {
  if (filePath.size() < 3 || filePath[1] != ':' || (filePath[2] != '\\' && filePath[2] != '/')) return 0;
  const char c = filePath[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// True when some regular file lies below the folder (links are not followed).
bool holdsAnyFile(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) return true;
  return false;
}

std::string keptDriveLine(char letter, DriveState state, int rows) {
  const char* why = state == DriveState::Absent          ? "不存在（磁盘已移除）"
                    : state == DriveState::NoMovieFolder ? "没有Movie文件夹（磁盘可能没有挂载）"
                                                         : "没有任何文件（磁盘可能没有挂载）";
  return std::string("检测不存在的影片：") + letter + " 盘" + why + "，保留该盘的 " + std::to_string(rows) +
         " 条记录";
}

// Whether the library file reads whole, every page of every table and index; `damage`
// takes the first fault found.
bool fileIsWhole(platform::db::Connection& db, std::string& damage) {
  auto check = db.query("PRAGMA quick_check(1)");
  if (!check || check->eof() || check->failed()) {
    damage = db.lastError();
    return false;
  }
  damage = check->text(0);
  return damage == "ok";
}

// Whether a read of the rows came whole; the text that says why not.
std::string_view readFailureText(const platform::db::Connection& db) {
  return db.damaged() ? kCheckLibraryDamaged : kCheckReadBroken;
}

}  // namespace

void MissingCheckSink::log(const std::string& line) { std::cerr << "vodmanager: " << line << std::endl; }

DriveState movieDriveState(char letter) {
  if (!platform::driveExists(letter)) return DriveState::Absent;
  const fs::path drive = platform::drivePath(letter);
  const auto movie = platform::nativePath(std::string(1, letter) + ":\\Movie");
  std::error_code ec;
  if (!movie || !fs::is_directory(*movie, ec)) return DriveState::NoMovieFolder;
  return holdsAnyFile(drive) ? DriveState::Ready : DriveState::Empty;
}

FileState movieFileState(std::string_view filePath) {
  const char letter = driveLetterOf(filePath);
  if (!letter) return FileState::Missing;
  // Every name must stay a name, so the path cannot leave the drive's folder.
  std::size_t pos = 3;
  while (pos < filePath.size()) {
    std::size_t at = filePath.find_first_of("\\/", pos);
    if (at == std::string_view::npos) at = filePath.size();
    if (at > pos && !platform::isSafeExistingName(filePath.substr(pos, at - pos))) return FileState::Missing;
    pos = at + 1;
  }
  if (!platform::driveExists(letter)) return FileState::DriveAbsent;
  const auto native = platform::nativePath(filePath);
  std::error_code ec;
  return native && fs::exists(*native, ec) ? FileState::Present : FileState::Missing;
}

MissingCheckReport checkMissingMovies(MissingCheckSink& sink, const LibraryOpener& open, std::stop_token stop) {
  MissingCheckReport report;
  sink.clearList();
  sink.status(std::string(kMissingCheckStart));
  sink.progress(0);

  auto library = openLibrary(open);
  if (library) {
    report.opened = true;
    struct Entry {
      std::int64_t id;
      std::string path;
    };
    std::vector<Entry> entries;
    // The read below is answered from an index, so a damaged page of the table or of
    // another index would meet only the deletes: the file is judged whole first.
    std::string damage;
    const bool whole = library->kind() != platform::db::Kind::Access || fileIsWhole(*library, damage);
    std::unique_ptr<platform::db::RecordSet> rs;
    if (whole) rs = library->query("SELECT MovId, filePath FROM movlist");
    if (rs)
      for (; !rs->eof(); rs->next()) entries.push_back({rs->integer(0), rs->text(1)});
    if (!whole) {
      report.readFailed = true;
      sink.log("检测不存在的影片：影片库文件已损坏，没有检测: database disk image is malformed: " +
               platform::replaceAll(damage, "\n", "; "));
      closeDatabase(library);
      sink.status(std::string(kCheckLibraryDamaged));
      return report;
    }
    if (!rs || rs->failed()) {
      // Rows of a read that broke off are not the library: nothing is judged by them.
      report.readFailed = true;
      sink.log("检测不存在的影片：读取影片库出错，没有检测: " + library->lastError());
      const std::string_view text = readFailureText(*library);
      rs.reset();
      closeDatabase(library);
      sink.status(std::string(text));
      return report;
    }
    rs->close();
    platform::currentClock().sleepFor(kMissingCheckSettleMs, stop);
    // Each drive is judged once, at its first row; rows kept per drive for the log.
    std::map<char, DriveState> drives;
    std::map<char, int> kept;
    const std::size_t n = entries.size();
    for (std::size_t i = 0; i < n && !stop.stop_requested(); ++i) {
      sink.progress(static_cast<int>((i + 1) * 100 / n));
      const Entry& e = entries[i];
      ++report.examined;
      const FileState state = movieFileState(e.path);
      if (state == FileState::Present) continue;
      if (const char letter = driveLetterOf(e.path)) {
        auto drive = drives.find(letter);
        if (drive == drives.end()) drive = drives.emplace(letter, movieDriveState(letter)).first;
        if (drive->second != DriveState::Ready) {
          ++report.keptOnAbsentDrive;
          ++kept[letter];
          continue;
        }
      }
      const std::int64_t changed = library->exec(
          "DELETE FROM movlist WHERE MovId = ? AND COALESCE(filePath, '') = ?", {e.id, e.path});
      if (changed < 0) {
        // What was deleted stays listed; nothing more is tried.
        report.deleteFailed = true;
        sink.log("检测不存在的影片：删除记录失败，检测停止，已经删除 " + std::to_string(report.deleted) +
                 " 条: " + library->lastError());
        break;
      }
      if (changed > 0) {
        ++report.deleted;
        sink.status("已经删除 " + e.path);
        sink.addDeleted(e.path);
      }
    }
    const bool damaged = library->damaged();
    closeDatabase(library);
    for (const auto& [letter, rows] : kept) sink.log(keptDriveLine(letter, drives.at(letter), rows));
    if (report.deleteFailed) {
      sink.status(std::string(damaged ? kMissingCheckStoppedDamaged : kMissingCheckStopped));
      return report;
    }
  }
  sink.status(std::string(kMissingCheckDone));
  return report;
}

HiddenCheckReport checkHiddenMovies(HiddenCheckSink& sink, const LibraryOpener& open) {
  HiddenCheckReport report;
  sink.status(std::string(kHiddenCheckStart));
  auto library = openLibrary(open);
  if (!library) {
    sink.message(std::string(kLibraryNotReached));
    sink.status(std::string(kHiddenCheckDone));
    return report;
  }
  report.opened = true;
  // One pass over the rows by title, lowest movNo first: each title's first row decides.
  // Titles compare as the column does, without ASCII case.
  // The lowest row of each spelling of the title at hand tells its case twins.
  std::vector<HiddenRepair> repairs, twins, spellings;
  auto endTitle = [&] {
    if (spellings.size() > 1) {
      ++report.caseTwins;
      twins.insert(twins.end(), spellings.begin(), spellings.end());
    }
    spellings.clear();
  };
  auto rs = library->query(
      "SELECT movname, movid, movno, filepath FROM movlist WHERE movname IS NOT NULL ORDER BY movname, movno, movid");
  if (rs) {
    std::string folded;
    for (; !rs->eof(); rs->next()) {
      std::string name = rs->text(0);
      std::string key = platform::asciiLower(name);
      const bool sameTitle = report.titles > 0 && key == folded;
      if (sameTitle && std::any_of(spellings.begin(), spellings.end(),
                                   [&](const HiddenRepair& s) { return s.title == name; }))
        continue;
      if (!sameTitle) endTitle();
      HiddenRepair lowest{rs->integer(1), rs->integer(2), std::move(name), rs->text(3)};
      if (!sameTitle) {
        folded = std::move(key);
        ++report.titles;
        if (lowest.movNo != 1) repairs.push_back(lowest);
      }
      spellings.push_back(std::move(lowest));
    }
    endTitle();
  }
  if (!rs || rs->failed()) {
    report = {.opened = true, .readFailed = true};
    std::cerr << "vodmanager: 检测不显示影片：读取影片库出错，没有修正: " << library->lastError() << std::endl;
    const std::string text(readFailureText(*library));
    rs.reset();
    closeDatabase(library);
    sink.message(text);
    sink.status(text);
    return report;
  }
  rs->close();
  // The bar walks over the titles as the Part shows it, in at most a thousand steps.
  sink.progressRange(report.titles);
  const int step = std::max(1, report.titles / 1000);
  for (int position = 1; position <= report.titles; ++position)
    if (position % step == 0 || position == report.titles) sink.progress(position);

  // Every repair in one transaction: all are kept, or none and a message says so.
  bool stored = repairs.empty();
  if (!repairs.empty()) {
    platform::db::Transaction transaction(*library);
    stored = transaction.open();
    for (auto r = repairs.begin(); stored && r != repairs.end(); ++r)
      stored = library->exec("UPDATE movlist SET movno = 1 WHERE movid = ?", {r->movId}) >= 0;
    stored = stored && transaction.commit();
  }
  closeDatabase(library);
  if (!repairs.empty()) sink.addRepairs(repairs, stored);
  if (!twins.empty()) {
    sink.addCaseTwins(twins);
    std::cerr << "vodmanager: 检测不显示影片：" << report.caseTwins << " 部影片的名称只差字母大小写，请改名" << std::endl;
  }
  if (!stored) {
    sink.message(std::string(kHiddenCheckNotStored));
  } else if (!repairs.empty()) {
    report.repaired = static_cast<int>(repairs.size());
    // Each title's notice would be overwritten at once: the last one stands for them.
    sink.status(repairs.back().title + "已经修正显示");
  }
  sink.status(std::string(kHiddenCheckDone));
  return report;
}

}  // namespace console
