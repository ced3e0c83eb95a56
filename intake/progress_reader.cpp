/*
 * Reads download progress from the desktop windows of launched downloader copies and writes it
 * into the rows of the downloading list. `findDownloaderStatusWindow` picks the top-level window
 * by title and owning program, then walks its descendants breadth-first to the status line.
 * `applyDownloaderStatus` and `readAmount` turn that line into the amount, speed, percent and
 * stall cells, and `downloaderFailure` pulls out a reported failure. `pollDownloaderProgress` runs
 * this for every launched row. `onProgressPollTimer` takes the window snapshot on a pool thread
 * and hands it back to the application thread, letting only one reading run at a time.
 */
#include "intake/progress_reader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "intake/download_tasks.h"
#include "intake/downloader/task_name.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/ui/hand_off.h"

namespace intake {
namespace {

constexpr std::size_t kTitleBytes = 253;       // 254 with the terminator
constexpr std::size_t kWindowTextBytes = 254;  // 255 with the terminator
// Caps the breadth-first list so that a window with a huge subtree cannot grow it without bound.
constexpr std::size_t kMaxDescendants = 10000;

std::string withoutAll(std::string s, std::string_view what) {
  // An empty `what` returns `s` untouched rather than replacing an empty pattern.
  return what.empty() ? s : platform::replaceAll(s, what, "");
}

// A decimal text without trailing zeros.
std::string decimalText(double v) {
  // Keeps two decimals, then strips trailing zeros and a bare dot: 25.0 gives "25.00", then "25.",
  // then "25"; 0.03 stays "0.03".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value prints as "-0.00", which the stripping reduces to "-0".
  if (s == "-0") s = "0";
  return s;
}

// The row must not be null.
std::string cell(const QTreeWidgetItem* row, int column) { return row->text(column).toStdString(); }

}  // namespace

const DownloaderVocabulary& chineseDownloaderVocabulary() {
  // Fields in order: title text, separator, amount prefix, speed prefix, text cut from the speed,
  // and failure prefix.
  static const DownloaderVocabulary v{"快播下载器 (", "，", "已下载:", "传输速度:", "。", "连接失败"};
  return v;
}

const DownloaderVocabulary& englishDownloaderVocabulary() {
  // The text cut from the speed is ".", so every dot in the English speed goes: "12.3KB/S."
  // becomes "123KB/S".
  static const DownloaderVocabulary v{"QvodPlayer Installer (", ",", "Downloaded:", "Speed:", ".",
                                      "Connection failed"};
  return v;
}

std::optional<platform::WindowHandle> findDownloaderStatusWindow(std::string_view titleText, int n,
                                                                 platform::WindowSystem* system,
                                                                 const WindowOwnerFilter& owner) {
  // A null `system` falls back to the global window system.
  auto& windows = system ? *system : platform::windowSystem();
  std::optional<platform::WindowHandle> found;
  // Only the first matching top-level window that the owner filter takes is searched; later
  // matches are never looked at.
  for (const auto& top : windows.topLevelWindows()) {
    if (platform::contains(platform::gbkLeft(windows.windowText(top), kTitleBytes), titleText)) {
      if (owner) {
        const std::optional<std::filesystem::path> program = windows.windowProgram(top);
        if (program && !owner(*program)) continue;  // another run directory's copy
      }
      found = top;
      break;
    }
  }
  // n counts from 1, so n below 1 finds nothing.
  if (!found || n < 1) return std::nullopt;

  // Breadth first: the top's children, then the children of each listed window in turn.
  std::vector<platform::WindowHandle> list = windows.childWindows(*found);
  // The walk stops once the list holds n windows, or when the cursor passes the end, meaning no
  // window left has children.
  for (std::size_t cursor = 0; cursor < list.size() && list.size() < static_cast<std::size_t>(n); ++cursor) {
    for (auto& child : windows.childWindows(list[cursor])) list.push_back(std::move(child));
    if (list.size() > kMaxDescendants) break;
  }
  // Example: with n = 8 and only 7 descendants, the result is none.
  if (list.size() < static_cast<std::size_t>(n)) return std::nullopt;
  return list[static_cast<std::size_t>(n) - 1];
}

std::string readWindowText(const platform::WindowHandle& window, platform::WindowSystem* system) {
  auto& windows = system ? *system : platform::windowSystem();
  // Cuts the text at 254 bytes of its GBK form without splitting a character.
  return platform::gbkLeft(windows.windowText(window), kWindowTextBytes);
}

namespace {
// The amount read: shown before, and the same again, it is no progress whatever the
// rest of the status line says, and the stall counter moves on (as at "0KB").
void readAmount(ProgressCells& c, const DownloaderVocabulary& v, std::string_view text);
}  // namespace

void applyDownloaderStatus(ProgressCells& c, const DownloaderVocabulary& v, std::string_view text) {
  // Both the amount and the counter are taken before the defaults fill the empty cells, so the
  // stall count reflects the cells as they stood.
  const std::string before = c.done;
  // Per the tests, a counter that is not a number counts as 0.
  const std::int64_t counted = platform::toInt(c.stall);
  if (c.done != "0KB") c.stall = "0";
  if (c.done.empty()) c.done = "0KB";
  if (c.speed.empty()) c.speed = "0K/S";
  if (c.percent.empty()) c.percent = "0%";
  // Counted on the cells before the reading: "0KB" with stall 5, then a reading of 12.5MB, gives
  // stall 6; the poll after that resets it.
  c.stall = c.done == "0KB" ? std::to_string(counted + 1) : "0";
  readAmount(c, v, text);
  // Example: "2MB" at stall 17, read again as "2MB", gives 18 even though the speed cell changes.
  if (!before.empty() && before != "0KB" && c.done == before) c.stall = std::to_string(counted + 1);
}

namespace {
void readAmount(ProgressCells& c, const DownloaderVocabulary& v, std::string_view text) {
  if (!platform::contains(text, v.separator)) return;
  auto parts = platform::split(text, v.separator);
  // Only a three-part line is read; with two or four parts, done and speed keep their earlier
  // values.
  if (parts.size() != 3) return;
  c.done = withoutAll(parts[1], v.amountPrefix);
  c.speed = withoutAll(withoutAll(parts[2], v.speedPrefix), v.removedFromSpeed);

  double mb;
  // KB is checked first, then MB, then GB. With no unit, done and speed are updated but the
  // percent stays.
  if (platform::contains(c.done, "KB")) {
    mb = platform::toNumber(withoutAll(c.done, "KB")) / 1024.0;
  } else if (platform::contains(c.done, "MB")) {
    mb = platform::toNumber(withoutAll(c.done, "MB"));
  } else if (platform::contains(c.done, "GB")) {
    mb = platform::toNumber(withoutAll(c.done, "GB")) * 1024.0;
  } else {
    return;
  }
  const double size = platform::toNumber(c.size);
  if (size == 0 || !std::isfinite(size)) return;  // no size to divide by: the cell stays
  // Rounded to two decimals: 14KB of 50 MB is 14/1024/50·100 ≈ 0.0273, which gives 0.03.
  const double p = std::round(mb / size * 100.0 * 100.0) / 100.0;
  // Values above 100 are clamped: 1.5GB of 1024 MB is 150, shown as "100%".
  c.percent = p - 100.0 > 1e-7 ? "100%" : decimalText(p) + "%";
}
}  // namespace

void applyMissingWindow(ProgressCells& c) { c.stall = std::to_string(platform::toInt(c.stall) + 1); }

std::string downloaderFailure(const DownloaderVocabulary& v, std::string_view text) {
  // `min` turns a missing separator (npos) into the whole text. The text keeps its blanks, as in
  // "连接失败(HTTP 404)".
  const std::string first = platform::trimBlanks(text.substr(0, std::min(text.find(v.separator), text.size())));
  return first.starts_with(v.failurePrefix) ? first : std::string();
}

namespace {

// The failure last shown in a row, so that each change is logged once.
constexpr int kShownFailureRole = Qt::UserRole + 72;

void showFailure(QTreeWidgetItem* row, const std::string& failure) {
  const QString text = QString::fromStdString(failure);
  // An unchanged failure does nothing, so each change is logged once. An empty failure clears the
  // stored text and the tooltip without logging.
  if (row->data(kDownloadSpeedColumn, kShownFailureRole).toString() == text) return;
  row->setData(kDownloadSpeedColumn, kShownFailureRole, text);
  row->setToolTip(kDownloadSpeedColumn, text);  // the whole text, wider than the cell
  if (!failure.empty())
    logDownloadLine(cell(row, 0) + "→" + cell(row, 1) + " 下载失败: " + platform::loggableText(failure));
}

}  // namespace

// Rows that are not launched, or that have no finished-file name, are left untouched. The snapshot
// and the copy folders are fetched only once a row needs them.
void pollDownloaderProgress(QTreeWidget* list, platform::WindowSystem* given) {
  if (!list) return;
  const DownloaderVocabulary* vocabularies[] = {&chineseDownloaderVocabulary(), &englishDownloaderVocabulary()};
  std::unique_ptr<platform::WindowSystem> read;  // at the first launched row
  platform::WindowSystem* windows = given;
  std::optional<std::vector<std::filesystem::path>> folders;  // at the first launched row
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    const std::string finished = cell(row, kDownloadFinishedColumn);
    if (!isLaunched(row) || finished.empty()) continue;
    if (!windows) windows = (read = platform::windowSystem().snapshot()).get();
    if (!folders) folders = copyFolders();
    const std::string copyName = cell(row, kDownloadCopyColumn);
    // Captures `copyName` by reference, so the filter is used only within this row's iteration.
    const WindowOwnerFilter ownCopy = [&](const std::filesystem::path& program) {
      return isCopyProgram(program, copyName, *folders);
    };
    // Column 9 holds the size in MB, which is read but never written.
    ProgressCells c{cell(row, kDownloadDoneColumn), cell(row, kDownloadSpeedColumn), cell(row, 9),
                    cell(row, kDownloadPercentColumn), cell(row, kDownloadStallColumn)};
    std::string failure;
    bool shown = false;
    // Both vocabularies are tried. If both find a window, each reading applies in turn, and a
    // failure from the later one replaces the earlier.
    for (const auto* v : vocabularies) {
      auto window = findDownloaderStatusWindow(std::string(v->titleText) + finished + ")", 8, windows, ownCopy);
      if (!window) continue;
      const std::string raw = readWindowText(*window, windows);
      // Blanks are removed only for the amount reading; the failure text is taken from the raw
      // text.
      applyDownloaderStatus(c, *v, platform::removeBlanks(raw));
      if (const std::string f = downloaderFailure(*v, raw); !f.empty()) failure = f;
      shown = true;
    }
    if (!shown) {
      applyMissingWindow(c);
      logEndedCopy(copyName);
    } else if (c.stall != "0" && c.done != "0KB" && !folders->empty() && parseFinishedName(finished) &&
               platform::isRegularFile(folders->front() / platform::u8path(finished))) {
      c.stall = "0";  // a finished file whose amount stands waits for the mover: no stall
    }
    // The failure text takes the place of the speed while it lasts.
    if (!failure.empty()) c.speed = failure;
    showFailure(row, failure);
    row->setText(kDownloadDoneColumn, QString::fromStdString(c.done));
    row->setText(kDownloadSpeedColumn, QString::fromStdString(c.speed));
    row->setText(kDownloadPercentColumn, QString::fromStdString(c.percent));
    row->setText(kDownloadStallColumn, QString::fromStdString(c.stall));
  }
}

void onProgressPollTimer(QTreeWidget* downloadingList) {
  static std::atomic<bool> reading{false};
  // `exchange` sets the flag and returns its earlier value, so a tick during a reading returns at
  // once.
  if (!downloadingList || !QCoreApplication::instance() || reading.exchange(true)) return;
  // The pointer becomes null if the list is destroyed before the reply arrives.
  QPointer<QTreeWidget> list(downloadingList);
  // The global pool finishes its tasks before the application goes, so the call below
  // always finds it.
  QThreadPool::globalInstance()->start(platform::handedOver([list] {
    // The snapshot runs on a pool thread, so a slow window listing never holds up the list's
    // thread.
    std::shared_ptr<platform::WindowSystem> windows = platform::windowSystem().snapshot();
    platform::postTo(
        QCoreApplication::instance(),
        [list, windows] {
          // Cleared before the list check, so a destroyed list still lets the next tick read.
          reading = false;
          if (list) pollDownloaderProgress(list, windows.get());
        });
  }));
}

}  // namespace intake
