#pragma once
// The downloader progress reader: finds each launched task's downloader window by its
// title, reads the status line (the eighth window breadth-first below it) and writes
// amount, speed, percent and the stall counter into the downloading row.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/windows.h"

class QTreeWidget;

namespace intake {

struct DownloaderVocabulary {
  std::string_view titleText;      // followed by the finished file name and ")"
  std::string_view separator;
  std::string_view amountPrefix;
  std::string_view speedPrefix;
  std::string_view removedFromSpeed;
  std::string_view failurePrefix;  // part 1 of a status line that reports a failure
};
const DownloaderVocabulary& chineseDownloaderVocabulary();
const DownloaderVocabulary& englishDownloaderVocabulary();

// Whose top-level windows a search takes: given the program of the window's process.
using WindowOwnerFilter = std::function<bool(const std::filesystem::path& program)>;

// The n-th window (from 1) breadth-first below the top-level window whose title holds
// titleText; none when there is no such window or it has fewer descendants.
// `windows` defaults to the system's. With `owner`, only windows whose program it takes
// count (a window whose program is not known counts).
std::optional<platform::WindowHandle> findDownloaderStatusWindow(std::string_view titleText, int n,
                                                                 platform::WindowSystem* windows = nullptr,
                                                                 const WindowOwnerFilter& owner = {});
// The window's text, at most 254 bytes of its GBK form.
std::string readWindowText(const platform::WindowHandle& window, platform::WindowSystem* windows = nullptr);

// Cells 7 (done), 8 (speed), 9 (size in MB, read only), 10 (percent), 11 (stall counter).
struct ProgressCells {
  std::string done;
  std::string speed;
  std::string size;
  std::string percent;
  std::string stall;
};
// One vocabulary's reading of a found window: the defaults and the stall counter on the
// cells as they stand, then the status line (blanks already removed) when it has three
// parts. An amount other than "0KB" that is the one shown before is no progress: the
// counter moves on, whatever else the line says.
void applyDownloaderStatus(ProgressCells& cells, const DownloaderVocabulary& vocabulary, std::string_view statusText);

// A launched row whose copy shows no window: the poll counts toward the stall as a 0KB
// reading does, so that a copy that cannot run frees its slot after the stall limit.
void applyMissingWindow(ProgressCells& cells);
// Part 1 of a status line (as the window shows it) when it reports a failure, such as
// "连接失败(HTTP 404)"; empty otherwise.
std::string downloaderFailure(const DownloaderVocabulary& vocabulary, std::string_view windowText);

// One poll over every launched row with a finished-file name (cell 14). A row's window is
// the one its own copy shows (the copy's file in this run directory's folder). The
// windows are read once for all rows, or taken from `windows` (read a moment ago) when given. A copy's
// failure shows in the row's 速度 cell while it lasts, with one log line per change; a copy
// that ended by itself has its exit status logged.
void pollDownloaderProgress(QTreeWidget* downloadingList, platform::WindowSystem* windows = nullptr);
// 时钟取进度速度: the windows are read on a worker (a window folder on a busy disk can
// hold a listing for seconds), then the poll runs on the list's thread with what they
// held. A tick while a reading is still under way does nothing.
void onProgressPollTimer(QTreeWidget* downloadingList);

}  // namespace intake
