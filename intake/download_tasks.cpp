#include "intake/download_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "intake/downloader/task_name.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "shell/keys.h"
#include "shell/settings.h"
#include "shell/tray.h"

namespace intake {
namespace {

// The mark as last set by us or seen by onDownloadingItemChanged.
constexpr int kLaunchedRole = Qt::UserRole + 71;
constexpr std::size_t kMaxProgramBytes = 256u * 1024 * 1024;

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxProgramBytes) {
    close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra;
  bool whole = got == bytes.size() && read(fd, &extra, 1) == 0;
  close(fd);
  if (!whole) return std::nullopt;
  return bytes;
}

// A regular file of ours that nobody else may write, holding exactly `bytes`.
bool holdsBytes(const std::filesystem::path& file, const std::string& bytes) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_mode & S_IXUSR) == 0 ||
      static_cast<std::size_t>(st.st_size) != bytes.size())
    return false;
  auto have = readWholeFile(file);
  return have && *have == bytes;
}

bool writeNewFile(const std::filesystem::path& file, const std::string& bytes) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == bytes.size() && fchmod(fd, 0700) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(file.c_str());
  return ok;
}

std::string cellText(const QTreeWidgetItem* row, int column) {
  return row ? row->text(column).toStdString() : std::string();
}

bool tickRunning = false;

// The temporary download folder of the start-downloads timer, created when missing.
std::optional<std::filesystem::path> timerDownloadFolder(const std::string& text) {
  auto dir = platform::nativePath(text);
  if (dir) {
    std::error_code ec;
    if (!std::filesystem::exists(*dir, ec)) {
      std::filesystem::create_directories(dir->parent_path(), ec);
      if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
        logDownloadLine("临时下载目录无法创建: " + platform::pathText(*dir));
    }
  }
  return usableDownloadFolder(text);
}

// Makes or checks the row's copy. True when it may be started.
bool copyReady(const std::optional<std::filesystem::path>& folder, const std::string& name, bool* made = nullptr) {
  if (!folder) return false;
  CopyState s = prepareDownloaderCopy(*folder, name);
  if (made) *made = s == CopyState::Made;
  return s != CopyState::Failed;
}

}  // namespace

std::filesystem::path downloaderProgramPath() { return platform::runPath("plus3.vkx"); }

bool isGenuineDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName) {
  if (!parseCopyName(copyName)) return false;
  auto program = readWholeFile(downloaderProgramPath());
  return program && holdsBytes(folder / platform::u8path(copyName), *program);
}

CopyState prepareDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName) {
  if (!parseCopyName(copyName)) {
    logDownloadLine("下载器副本名不合规: " + std::string(copyName));
    return CopyState::Failed;
  }
  auto program = readWholeFile(downloaderProgramPath());
  if (!program) {
    logDownloadLine("下载器程序无法读取: " + platform::pathText(downloaderProgramPath()));
    return CopyState::Failed;
  }
  auto target = folder / platform::u8path(copyName);
  if (holdsBytes(target, *program)) return CopyState::Kept;

  // Written beside it under a private name, then renamed over whatever lay there.
  auto temp = folder / platform::u8path("." + std::string(copyName) + "." + std::to_string(getpid()) + ".new");
  unlink(temp.c_str());
  if (!writeNewFile(temp, *program)) {
    logDownloadLine("下载器副本无法写入: " + platform::pathText(target));
    return CopyState::Failed;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    logDownloadLine("下载器副本无法写入: " + platform::pathText(target));
    return CopyState::Failed;
  }
  return CopyState::Made;
}

bool isLaunched(const QTreeWidgetItem* row) { return row && row->checkState(0) == Qt::Checked; }

void setLaunchedMark(QTreeWidgetItem* row, bool ticked) {
  if (!row) return;
  row->setData(0, kLaunchedRole, ticked);
  row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void letEventsRun() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void waitWithEvents(int ms) {
  auto& clock = platform::currentClock();
  const std::int64_t end = clock.monotonicMs() + ms;
  while (true) {
    letEventsRun();
    std::int64_t now = clock.monotonicMs();
    if (now >= end) break;
    clock.sleepFor(std::min<std::int64_t>(10, end - now));
  }
}

void onStartDownloadsTimer(QTreeWidget* waitingList, QTreeWidget* downloadingList) {
  if (tickRunning || !waitingList || !downloadingList) return;
  tickRunning = true;
  struct Done {
    ~Done() { tickRunning = false; }
  } done;

  const std::int64_t slotCount = platform::toInt(readSetting(keys::同时下载数, "3"));
  const std::string tmpText = readSetting(keys::临时下载目录, "D:\\tmpmedia");
  const auto folder = timerDownloadFolder(tmpText);

  // The rows already queued within the slots.
  for (int i = 0; i < downloadingList->topLevelItemCount() && i < slotCount; ++i) {
    QTreeWidgetItem* row = downloadingList->topLevelItem(i);
    if (isLaunched(row)) continue;
    setLaunchedMark(row, true);
    const std::string name = cellText(row, kDownloadCopyColumn);
    if (copyReady(folder, name)) startDownloaderCopy(tmpText, name);
  }

  // The free slots, from the head of the waiting queue.
  const std::int64_t freeSlots = slotCount - downloadingList->topLevelItemCount();
  for (std::int64_t k = 0; k < freeSlots; ++k) {
    if (!cellText(waitingList->topLevelItem(0), 0).empty()) {
      onWaitingToDownloadingClicked(waitingList, downloadingList);
      letEventsRun();
    } else if (!cellText(waitingList->topLevelItem(1), 0).empty()) {
      delete waitingList->takeTopLevelItem(0);  // a head without a title leaves the list only
    }
    waitWithEvents(100);

    const int count = downloadingList->topLevelItemCount();
    if (count == 0) continue;
    QTreeWidgetItem* last = downloadingList->topLevelItem(count - 1);
    setLaunchedMark(last, true);
    const std::string name = cellText(last, kDownloadCopyColumn);
    bool made = false;
    if (!copyReady(folder, name, &made)) continue;
    if (made || !isProcessRunning(name)) startDownloaderCopy(tmpText, name);
  }
}

void onDownloadingCheckToggled(QTreeWidget* downloadingList, int rowIndex, bool ticked) {
  if (!downloadingList) return;
  const std::string name = cellText(downloadingList->topLevelItem(rowIndex), kDownloadCopyColumn);
  if (!parseCopyName(name)) {
    logDownloadLine("下载器副本名不合规: " + name);
    return;
  }
  if (ticked) {
    const std::string tmpText = readSetting(keys::临时下载目录, "C:\\WINDOWS");
    if (!copyReady(usableDownloadFolder(tmpText), name)) return;
    startDownloaderCopy(tmpText, name);
    return;
  }
  endProcessByName(name);
  letEventsRun();
  refreshTrayIcons();
  waitWithEvents(100);
  refreshTrayIcons();
}

void onDownloadingItemChanged(QTreeWidget* downloadingList, QTreeWidgetItem* item, int column) {
  if (!downloadingList || !item || column != 0) return;
  const bool ticked = item->checkState(0) == Qt::Checked;
  if (item->data(0, kLaunchedRole).toBool() == ticked) return;
  item->setData(0, kLaunchedRole, ticked);  // raises itemChanged again, seen as no change
  onDownloadingCheckToggled(downloadingList, downloadingList->indexOfTopLevelItem(item), ticked);
}

}  // namespace intake
