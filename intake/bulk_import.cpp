/*
 * Imports movie files found on storage drives into the movlist table. importLocalFiles first
 * deletes the listing file and marks the shared importState as running. It then fills the listing
 * file for each drive and type, either through a supplied command runner or with listMovieFiles,
 * and reads it back as rows split after the drive letter. For each sorted path it checks the
 * shape, whether the library already holds it and the file's facts, builds a row with
 * importedMovieRecord, copies a poster for a title's first row, and inserts the row inside one
 * transaction per title folder. Progress and results reach the window only through the ImportSink,
 * and importState is polled for a stop request and reset to idle at the end.
 */
#include "intake/bulk_import.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>


#include "intake/media_info.h"
#include "intake/poster.h"
#include "intake/processes.h"
#include "intake/titles.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/process/process.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "config/sorting.h"

namespace fs = std::filesystem;

namespace intake {

namespace {

// Returns the upper-case ASCII letter, or 0 for anything else, so callers can use it both as a
// test and as a normaliser: 'd' gives 'D', '3' gives 0.
char upperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

// Windows wildcard match, letter case ignored: "*" any run, "?" one character.
bool wildcardMatch(const QString& pattern, const QString& name) {
  const qsizetype pn = pattern.size(), nn = name.size();
  // star holds the position of the last '*' seen, and mark holds the last name position that star
  // was tried against; both allow backtracking without recursion.
  qsizetype p = 0, n = 0, star = -1, mark = 0;
  while (n < nn) {
    // Case folding on both sides lets "*.MKV" match "a.mkv".
    if (p < pn && (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
      ++p;
      ++n;
    } else if (p < pn && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star >= 0) {
      // Backtrack: the last '*' absorbs one more name character and the rest of the pattern is
      // retried. For "*.mkv" against "a.b.mkv", the first '.' fails at 'b', so the star grows
      // until ".mkv" lines up with the end of the name.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pn && pattern[p] == u'*') ++p;
  return p == pn;
}

bool lessNoCase(const std::string& a, const std::string& b) {
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) < 0;
}

// Names the listing passes over; each is logged once per import.
using SkippedNames = std::set<std::string>;

// Recursive walk: systemFolder is the backslash prefix the output lines carry, built alongside the
// native path. Each folder emits its own files first, then descends into its subfolders one by
// one, with both groups in case-insensitive name order.
void listFolder(const fs::path& folder, const std::string& systemFolder, const QString& pattern,
                std::vector<std::string>& out, SkippedNames* skipped) {
  std::vector<std::string> files, folders;
  std::error_code ec;
  // A folder that cannot be opened, or an iteration error, ends this folder's listing without any
  // log line.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::pathText(it->path().filename());
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (sec) continue;
    // Links are not followed, neither to folders nor to files.
    const bool isFolder = fs::is_directory(st);
    // Folders are kept whatever the pattern, because matching files may lie below them; files must
    // be regular and match the pattern.
    if (!isFolder && !(fs::is_regular_file(st) && wildcardMatch(pattern, QString::fromUtf8(name)))) continue;
    // The set keeps one line per name, however many types list the same folder.
    if (!platform::isUtf8(name)) {
      // The name could not be stored or shown as it stands.
      if (skipped) skipped->insert((isFolder ? "入库跳过名称不是 UTF-8 的文件夹: " : "入库跳过名称不是 UTF-8 的文件: ") +
                                   platform::loggableText(systemFolder + name));
      continue;
    }
    // Names that fail isSafeName are dropped without a log line.
    if (!platform::isSafeName(name)) continue;
    (isFolder ? folders : files).push_back(name);
  }
  std::sort(files.begin(), files.end(), lessNoCase);
  std::sort(folders.begin(), folders.end(), lessNoCase);
  for (const std::string& f : files) out.push_back(systemFolder + f);
  for (const std::string& d : folders)
    listFolder(folder / platform::u8path(d), systemFolder + d + "\\", pattern, out, skipped);
}

// The first file of the folder (name order) whose extension is `ext`, letter case ignored.
std::string firstFileWithExtension(const fs::path& folder, const QString& ext) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // Any entry that is not a regular file is dropped, and so is any entry whose status cannot be
    // read.
    if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;  // a link is not followed
    const std::string name = platform::pathText(it->path().filename());
    if (platform::isUtf8(name) && platform::isSafeName(name) && QString::fromUtf8(name).endsWith(ext, Qt::CaseInsensitive))
      names.push_back(name);
  }
  if (names.empty()) return {};
  // Takes the minimum instead of sorting; an empty string means no match.
  return *std::min_element(names.begin(), names.end(), lessNoCase);
}

// Copies a file under a temporary name beside the target, renamed into place. Only the
// last folder of the target is made, so a missing site folder stays missing.
bool copyPoster(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // ec from this call is not checked; the next calls either overwrite it or fail on their own.
  fs::create_directory(target.parent_path(), ec);
  // A name nobody else has, made here as a regular file, so the copy follows no link.
  const std::optional<fs::path> made =
      platform::makeTemporaryFile(target.parent_path(), ".tmp-import-", platform::NewFileMode::Plain);
  if (!made) return false;
  const fs::path tmp = *made;
  // overwrite_existing is needed because the temporary file already exists.
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  // Renaming the finished copy puts it in place in one step, so the target is never seen half
  // written.
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// "D:\Movie\Action\Title\a.mkv" gives {"D:", "Movie", "Action", "Title", "a.mkv"}.
std::vector<std::string> systemParts(std::string_view path) { return platform::split(path, "\\"); }

// Five parts, a drive letter and names that can stand in a path.
bool importableShape(const std::vector<std::string>& parts) {
  if (parts.size() != 5) return false;
  // A lower-case drive such as "d:" is accepted. parts[1] is only checked as a safe name, not
  // against a fixed folder name.
  if (parts[0].size() != 2 || parts[0][1] != ':' || !upperLetter(parts[0][0])) return false;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!platform::isSafeName(parts[i])) return false;
  return true;
}

// Why a listed file is not recorded although its path has the shape; empty when it is.
// The parts below L:\Movie, where the listing walks, are looked at without following links.
std::string fileProblem(const std::vector<std::string>& parts) {
  // Checks UTF-8 on every name first. It then walks from the category folder down without
  // following links: the folders on the way must be folders, and the last part must be a non-empty
  // regular file. The first problem found is returned.
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!platform::isUtf8(parts[i])) return "名称不是 UTF-8";
  fs::path p = platform::drivePath(parts[0][0]) / platform::u8path(parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    p /= platform::u8path(parts[i]);
    const std::optional<platform::FileFacts> f = platform::fileFacts(p);
    if (!f) return "无法读取";
    const bool last = i + 1 == parts.size();
    if (f->kind == platform::FileKind::Link) return "是链接";
    if (!last && f->kind != platform::FileKind::Folder) return "不是文件夹";
    if (last && f->kind != platform::FileKind::Regular) return "不是普通文件";
    if (last && f->size == 0) return "是空文件";
  }
  return {};
}

std::int64_t countRows(platform::db::Connection& library, std::string_view title) {
  auto rs = library.query("SELECT COUNT(*) FROM movlist WHERE movName = ?", {std::string(title)});
  // A failed query counts as 0, so the title is treated as new.
  return rs && !rs->eof() ? rs->integer(0) : 0;
}

bool libraryHolds(platform::db::Connection& library, const std::string& path) {
  // Also matches the normalised form, so rows stored that way by an earlier import still count as
  // held. A failed query reads as not held.
  auto rs = library.query("SELECT COUNT(*) FROM movlist WHERE filePath = ? OR filePath = ?",
                          {path, normalisedImportPath(path)});
  return rs && !rs->eof() && rs->integer(0) > 0;
}

void appendLines(const fs::path& listFile, const std::vector<std::string>& lines) {
  std::string text;
  // Lines end in CR LF because readImportListing returns nothing from a file without it.
  for (const std::string& line : lines) text += line + "\r\n";
  if (!text.empty()) platform::appendSharedFile(listFile, text);
}

}  // namespace

std::atomic<int>& importState() {
  // A function-local static, so every caller and thread shares this one counter.
  static std::atomic<int> state{kImportIdle};
  return state;
}

std::string importTypes(std::string_view typesText) { return platform::removeBlanks(typesText); }

std::string importDoneText(int stored) {
  return std::string(kImportDone) + "，共入库 " + std::to_string(stored) + " 个文件";
}

std::string_view importTypesError(std::string_view types) {
  // Only a text holding a bar is checked, so an empty text never reaches front(). "avi" passes;
  // "|avi" gives the leading-bar message.
  if (!platform::contains(types, "|")) return {};
  if (types.front() == '|') return kTypesLeadingBar;
  if (types.back() == '|') return kTypesTrailingBar;
  return {};
}

std::string importListingCommandText(char letter, std::string_view folderCaption, std::string_view type,
                                     std::string_view runDirectoryText) {
  // Letter 'D', caption ":\Movie\", type "mkv" and run folder "C:\app" give "cmd.exe /c dir
  // /b/s/o:n D:\Movie\*.mkv>>C:\app\ruku.ini".
  std::string text = "cmd.exe /c dir /b/s/o:n ";
  text += letter;
  text += folderCaption;
  text += "*.";
  text += type;
  text += ">>";
  text += runDirectoryText;
  text += "\\ruku.ini";
  return text;
}

std::vector<std::string> listMovieFiles(char letter, std::string_view folderCaption, std::string_view type,
                                        std::set<std::string>* skipped) {
  std::vector<std::string> out;
  const char l = upperLetter(letter);
  // A non-letter drive, or a type holding a slash, yields an empty listing, so the type cannot
  // point outside the folder.
  if (!l || platform::contains(type, "\\") || platform::contains(type, "/")) return out;
  const std::string systemRoot = std::string(1, l) + std::string(folderCaption);
  const auto native = platform::nativePath(systemRoot);
  if (!native) return out;
  // The folder must lie inside the drive's folder.
  const fs::path drive = platform::drivePath(l).lexically_normal();
  const fs::path root = native->lexically_normal();
  const auto rel = root.lexically_relative(drive);
  // The check is lexical only. An empty result means the paths cannot be related, and a leading
  // ".." means the caption climbs out of the drive folder.
  if (rel.empty() || *rel.begin() == "..") return out;
  std::string prefix = systemRoot;
  // The prefix ends in a backslash so listed names can be appended directly.
  if (prefix.back() != '\\') prefix += '\\';
  listFolder(root, prefix, QString::fromUtf8("*." + std::string(type)), out, skipped);
  return out;
}

std::vector<std::vector<std::string>> readImportListing(const fs::path& listFile) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(listFile, std::ios::binary);
  if (!in) return rows;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file without any CR LF, even one holding a single unterminated line, yields no rows.
  if (text.find("\r\n") == std::string::npos) return rows;
  for (const std::string& line : platform::split(text, "\r\n")) {
    if (line.empty()) continue;
    std::size_t first = 1;
    while (first < line.size() && (static_cast<unsigned char>(line[first]) & 0xC0) == 0x80) ++first;
    rows.push_back({line.substr(0, first), line.substr(first)});
  }
  return rows;
}

std::string normalisedImportPath(std::string_view path) {
  return normaliseTitle(platform::replaceAll(path, "'", ""));
}

std::string importTypeName(std::string_view category) {
  if (category == "音乐MV") return "MTV";
  if (category == "大陆剧" || category == "欧美剧" || category == "港台剧" || category == "日韩剧") return "连续剧";
  // Every other category passes through unchanged.
  return std::string(category);
}

MovieRecord importedMovieRecord(platform::db::Connection& library, std::string_view path, std::int64_t count,
                                std::string_view timeText) {
  const std::vector<std::string> parts = systemParts(path);
  MovieRecord r;
  // A path that does not have five parts yields a default record.
  if (parts.size() != 5) return r;
  const std::string& category = parts[2];
  // The title composed (NFC): folders "café" in either form are one title; the path stays.
  const std::string title = platform::composedText(parts[3]);
  const std::string& file = parts[4];
  const std::string folderText = parts[0] + "\\" + parts[1] + "\\" + category + "\\" + parts[3];
  const fs::path folder = platform::nativePath(folderText).value_or(fs::path());

  // The import's own duration default, also for a file MediaInfo opens but cannot read.
  MediaValues media;
  media.duration = "00:00:00";
  if (auto native = platform::nativePath(path)) {
    if (auto report = mediaReport(*native)) {
      // Only duration and quality are taken from the report, and the default is passed to the
      // parser.
      const MediaValues read = parseMediaReport(*report, media);
      media.duration = read.duration;
      media.quality = read.quality;
    }
  }

  // Without an ini file, or without a folder, every value below falls back to its default.
  const std::string info = folder.empty() ? std::string() : firstFileWithExtension(folder, ".ini");
  auto value = [&](std::string_view key, std::string_view def) {
    if (info.empty()) return std::string(def);
    return platform::readProfileString(folder / platform::u8path(info), "MovInfo", key, def);
  };
  const std::string released = value("上映", std::to_string(platform::currentClock().now().year));

  r.movName = storedTitleSpelling(library, title);
  // count is the title's row count before this insert, so the first file of a new title gets 1.
  r.movNo = count + 1;
  r.movTime = media.duration;
  r.movType = movieTypeId(library, importTypeName(category));
  r.movJJ = platform::replaceAll(value("简介", "简介未填写"), "'", "");
  r.movZY = platform::replaceAll(value("主演", "主演未填写"), "'", "");
  // Only the first row of a title names a poster.
  r.movJpg = count == 0 ? title + ".jpg" : std::string();
  r.movSY = platform::toInt(platform::gbkLeft(released, 4));
  r.movWhere = regionCode(value("地区", "其他"));
  r.movTvb = 0;
  r.movLzai = 0;
  r.movServer = readNumber(keys::服务器ID号);
  r.filePath = std::string(path);
  // The split is at the last dot: "a.b.mkv" gives name "a.b" and type "mkv"; a name without a dot
  // gives the whole name and an empty type.
  const std::size_t dot = file.rfind('.');
  r.fileName = dot == std::string::npos ? file : file.substr(0, dot);
  r.fileType = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  r.fileAvgBitRate = 0;
  r.click = 0;
  r.updateTime = std::string(timeText);
  r.notAotoDel = 0;
  r.movTJ = kRecommendImported;
  r.moverr = 0;
  r.movpinyin = titlePinyin(title);
  r.TJdateTime = std::string(timeText);
  r.movTSDel = 0;
  r.movqxd = media.quality;
  return r;
}

ImportReport importLocalFiles(const ImportOptions& options, ImportSink& sink, std::stop_token stop) {
  ImportReport report;
  std::atomic<int>& state = importState();
  auto stopAsked = [&] { return state.load() == kImportStopAsked || stop.stop_requested(); };

  const fs::path listFile = platform::runPath(kImportListName);
  std::error_code ec;
  // The listing commands append, so an earlier listing file must go first.
  fs::remove(listFile, ec);
  int idle = kImportIdle;
  // Only idle becomes running. A stop asked before the run (state 1) survives, and the run stops
  // at its first check.
  state.compare_exchange_strong(idle, kImportRunning);
  sink.clearResults();

  const std::string types = importTypes(options.typesText);
  const std::string_view typesError = importTypesError(types);
  if (!typesError.empty()) {
    sink.message(std::string(typesError));
  } else {
    const std::string runDirText = platform::pathText(platform::runDirectory());
    SkippedNames skipped;
    for (char letter : options.drives) {
      for (const std::string& type : platform::split(types, "|")) {
        // break leaves only the type loop, but each later drive breaks at once as well.
        if (stopAsked()) break;
        const std::string command = importListingCommandText(letter, options.folderCaption, type, runDirText);
        report.commands.push_back(command);
        if (options.runListing) {
          options.runListing(letter, type, command, listFile);
        } else {
          appendLines(listFile, listMovieFiles(letter, options.folderCaption, type, &skipped));
        }
        sink.status("正在统计类型：[" + std::string(1, letter) + options.folderCaption + "][" + type + "] 请稍后...");
      }
    }
    // Skipped names are logged after all drives are listed, each once.
    for (const std::string& line : skipped) logDownloadLine(line);
    report.skipped += static_cast<int>(skipped.size());
  }

  std::vector<std::vector<std::string>> rows = readImportListing(listFile);
  // Clears the view before the sorted rows are shown.
  sink.showListing({});
  if (!rows.empty() && !stopAsked()) {
    std::unique_ptr<platform::db::Connection> library =
        options.openLibrary ? options.openLibrary() : openLibraryDatabase();
    report.libraryOpened = library && library->isOpen();

    const std::vector<std::size_t> order = sortedRowOrder(rows, 1, SortKeyText, true, true);
    std::vector<std::vector<std::string>> sorted;
    sorted.reserve(rows.size());
    // The batching below groups only consecutive rows, so it relies on this order keeping one
    // folder's files together.
    for (std::size_t i : order) sorted.push_back(rows[i]);
    sink.showListing(sorted);
    report.listed = static_cast<int>(sorted.size());

    if (!report.libraryOpened) {
      // Without a library nothing could be stored; say so instead of listing files as done.
      sink.message(std::string(kImportLibraryUnavailable));
    } else {
      // The rows of one title folder are kept together: one transaction, and each file
      // reported once it is known whether its row stays.
      struct Added {
        std::string title, path;
        bool inserted;
      };
      std::vector<Added> added;
      std::unique_ptr<platform::db::Transaction> transaction;
      std::string batchFolder;
      auto finishBatch = [&] {
        // No transaction, or one that is no longer open, counts as committed. A failed commit
        // turns every inserted row of the folder into a failure.
        const bool committed = !transaction || !transaction->open() || transaction->commit();
        transaction.reset();
        for (const Added& a : added) {
          const bool kept = a.inserted && committed;
          ++(kept ? report.imported : report.notStored);
          sink.addResult(a.title, a.path, kept ? "OK" : "失败");
        }
        added.clear();
      };
      // At least 1, so an empty listing still gets a usable range.
      sink.progressRange(std::max<int>(1, static_cast<int>(sorted.size())));
      for (std::size_t j = 0; j < sorted.size(); ++j) {
        const std::string path = sorted[j][0] + sorted[j][1];
        const std::vector<std::string> parts = systemParts(path);
        const std::string folderText =
            parts.size() == 5 ? parts[0] + "\\" + parts[1] + "\\" + parts[2] + "\\" + parts[3] : std::string();
        // A change of folder closes the previous batch. A malformed path has an empty folder text,
        // so it forms its own batch.
        if (folderText != batchFolder) {
          finishBatch();
          batchFolder = folderText;
        }
        if (!importableShape(parts)) {
          ++report.otherShape;
        } else if (libraryHolds(*library, path)) {
          ++report.alreadyHeld;
          sink.status("[" + path + "]");
        } else if (const std::string problem = fileProblem(parts); !problem.empty()) {
          ++report.skipped;
          logDownloadLine("入库跳过" + problem + ": " + platform::loggableText(path));
        } else {
          // Opened lazily, so a folder whose files are all held or skipped opens no transaction.
          if (!transaction) transaction = std::make_unique<platform::db::Transaction>(*library);
          const std::string title = platform::composedText(parts[3]);
          // Counted before the insert, so the title's first stored file sees 0 and gets the poster
          // and movNo 1.
          const std::int64_t count = countRows(*library, title);
          const std::string timeText = currentTimeText();
          const MovieRecord record = importedMovieRecord(*library, path, count, timeText);
          if (count == 0) {
            // An empty path means there is no poster to write. The folder's first .jpg is copied;
            // otherwise the placeholder is copied only if no poster exists yet. copyPoster's
            // result is not used.
            const fs::path poster = webPosterPath(title);
            if (!poster.empty()) {
              const fs::path folder = platform::nativePath(folderText).value();
              const std::string jpg = firstFileWithExtension(folder, ".jpg");
              if (!jpg.empty()) {
                copyPoster(folder / platform::u8path(jpg), poster);
              } else if (!fs::exists(poster, ec)) {
                copyPoster(platform::runPath("无图.jpg"), poster);
              }
            }
          }
          const bool inserted = insertMovieRow(*library, record);
          added.push_back({title, path, inserted});
          if (inserted) sink.status("正在入库：" + path);
        }
        sink.progress(static_cast<int>(j + 1));
        if (stopAsked()) {
          // The stop is checked after the file at hand. stopped is set only when rows remained:
          // with 10 rows and a stop at j = 9 it stays false.
          report.stopped = j + 1 < sorted.size();
          break;
        }
      }
      // Also runs after a stop, so rows already inserted in the current folder are still committed
      // and reported.
      finishBatch();
    }
    if (library) closeDatabase(library);
  }

  // Types that were fine but listed nothing leave the progress bar full.
  if (rows.empty() && typesError.empty()) {
    // Nothing to do is all done.
    sink.progressRange(1);
    sink.progress(1);
  }
  fs::remove(listFile, ec);
  sink.status(importDoneText(report.imported));
  // Back to idle, which also clears any stop that was asked.
  state.store(kImportIdle);
  return report;
}

}  // namespace intake
