// The window thread's timer tasks on a busy day: the progress poll over 10 and 60
// downloading rows, each with a live process and its published downloader window, and
// the start-downloads pass's move of one waiting row into the downloading list beside
// 5,000 waiting rows. Each is timed many times; the poll is shown beside the same poll
// read row by row (every lookup asking the window folder again, as before the snapshot),
// the move beside the same two statements run plainly on the keyed file (one open with
// the passphrase's raw key, one transaction, one close). Goal: no task over 20 ms.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/run_times.h"
#include "config/database.h"
#include "platform/db/file_database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "intake/download_tasks.h"
#include "intake/downloader/status_text.h"
#include "intake/progress_reader.h"
#include "intake/queue_lists.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/process/windows.h"
#include "platform/testing/run_directory.h"

namespace {

namespace fs = std::filesystem;

using bench::timeRuns;
using Figures = bench::RunTimes;

// The old poll: every row asks the window system itself, each question reading files.
void pollRowByRow(QTreeWidget* list) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    const std::string finished = row->text(kDownloadFinishedColumn).toStdString();
    for (const auto* v : {&intake::chineseDownloaderVocabulary(), &intake::englishDownloaderVocabulary()}) {
      auto window = intake::findDownloaderStatusWindow(std::string(v->titleText) + finished + ")", 8);
      if (window) (void)intake::readWindowText(*window);
    }
  }
}

// N live processes, each with the downloader's window published under its pid.
struct Downloads {
  explicit Downloads(int n, const fs::path& windowDir) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = platform::spawnProcess("/bin/sleep", {{}, {"600"}});
      if (pid <= 0) std::exit(1);
      pids.push_back(pid);
      const std::string file = "h" + std::to_string(i) + ".mp4";
      const auto tree = downloader::windowTree(downloader::Language::Chinese, file,
                                               downloader::statusLine(downloader::Language::Chinese,
                                                                      downloader::Phase::Downloading,
                                                                      1024 * 1024 * (i + 1), 100 * 1024));
      const std::string text = platform::serializeWindowTree(tree, pid, platform::processStartTime(pid));
      std::FILE* out = std::fopen((windowDir / (std::to_string(pid) + ".win")).c_str(), "wb");
      if (!out) std::exit(1);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }
  ~Downloads() {
    for (pid_t p : pids) ::kill(p, SIGKILL);
    for (pid_t p : pids) platform::waitForExit(p);
  }
  std::vector<pid_t> pids;
};

void fillDownloading(QTreeWidget* list, int n) {
  list->clear();
  for (int i = 0; i < n; ++i) {
    QueueCells cells(kDownloadingColumnCount);
    cells[0] = "片" + std::to_string(i);
    cells[1] = "h" + std::to_string(i);
    cells[9] = "100";
    cells[kDownloadCopyColumn] = "h" + std::to_string(i) + ".mp4_h" + std::to_string(i) + ".exe";
    cells[kDownloadFinishedColumn] = "h" + std::to_string(i) + ".mp4";
    intake::setLaunchedMark(addDownloadingRow(list, cells), true);
  }
}

QueueCells waitingCells(int i) {
  QueueCells c(kWaitingColumnCount);
  c[0] = "等待片" + std::to_string(i);
  c[1] = "w" + std::to_string(i);
  c[2] = "第01集";
  c[3] = "动作片";
  c[4] = "http://site/w" + std::to_string(i) + ".mp4";
  c[7] = "40.00";
  return c;
}

// An unkeyed copy of a keyed queue file, for the plain runs beside it.
void plainCopy(const std::string& keyed, const std::string& plain) {
  std::fclose(std::fopen(plain.c_str(), "wb"));  // ATTACH makes no file on a connection that may not create
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(keyed.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_key(db, "tomfelrik", 9);
  const std::string sql = "ATTACH DATABASE '" + plain + "' AS plain KEY ''; SELECT sqlcipher_export('plain'); DETACH DATABASE plain;";
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "plain copy: %s\n", error ? error : "?");
    std::exit(1);
  }
  sqlite3_close(db);
}

void runPoll(int rows, const fs::path& windowDir, QTreeWidget* list) {
  Downloads downloads(rows, windowDir);
  fillDownloading(list, rows);
  intake::pollDownloaderProgress(list);
  if (list->topLevelItem(rows - 1)->text(kDownloadDoneColumn).isEmpty()) {
    std::fprintf(stderr, "the poll read no window\n");
    std::exit(1);
  }
  const Figures poll = timeRuns(200, [&] { intake::pollDownloaderProgress(list); });
  const Figures old = timeRuns(200, [&] { pollRowByRow(list); });
  std::printf("progress poll, %2d downloading rows: median %.2f ms, max %.2f ms; row by row %.2f ms (ratio %.2f)\n",
              rows, poll.median, poll.max, old.median, old.median / poll.median);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);
  QApplication app(argc, argv);
  platform::testing::TempRunDirectory run;
  const fs::path windowDir = run.path() / "windows";
  fs::create_directory(windowDir);
  ::chmod(windowDir.c_str(), 0700);
  ::setenv("VOD_WINDOW_DIR", windowDir.c_str(), 1);

  QTreeWidget downloading;
  downloading.setColumnCount(kDownloadingColumnCount);
  for (int rows : {10, 60}) runPoll(rows, windowDir, &downloading);

  // 5,000 waiting rows, in the table and the list.
  constexpr int kWaiting = 5000;
  {
    auto queue = openQueueDatabase();
    if (!queue || !queue->beginTransaction()) return 1;
    for (int i = 0; i < kWaiting; ++i) insertWaitingTableRow(*queue, waitingCells(i));
    if (!queue->commitTransaction()) return 1;
    closeDatabase(queue);
  }
  QTreeWidget waiting;
  waiting.setColumnCount(kWaitingColumnCount);
  {
    auto queue = openQueueDatabase();
    if (!queue || !loadWaitingList(*queue, &waiting)) return 1;
    closeDatabase(queue);
  }
  fillDownloading(&downloading, 10);
  const std::size_t derivedBefore = platform::db::keyDerivationCount();
  constexpr int kMoves = 100;
  const Figures move = timeRuns(kMoves, [&] { moveHeadOfWaitingToDownloading(&waiting, &downloading); });

  // The same statements plainly, on an unkeyed copy of the queue: open, one
  // transaction, close, as the sqlite3 shell would.
  const std::string plainFile = platform::pathText(run.path() / "plain-queue.dat");
  plainCopy(platform::pathText(run.file("data/movie.dat")), plainFile);
  int next = kMoves;
  const Figures plain = timeRuns(kMoves, [&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(plainFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
    const std::string a0 = "等待片" + std::to_string(next), a1 = "w" + std::to_string(next);
    ++next;
    const std::string sql = "BEGIN IMMEDIATE; INSERT INTO zhengzaixiazai (a0, a1) VALUES ('" + a0 + "', '" + a1 +
                            "'); DELETE FROM dengdai WHERE a0 = '" + a0 + "' AND a1 = '" + a1 + "'; COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "plain move: %s\n", error ? error : "?");
      std::exit(1);
    }
    sqlite3_close(db);
  });
  std::printf("start-downloads move of one waiting row (%d waiting): median %.2f ms, max %.2f ms; "
              "plainly %.2f ms (ratio %.2f); keys derived meanwhile: %zu\n",
              kWaiting, move.median, move.max, plain.median, move.median / plain.median,
              platform::db::keyDerivationCount() - derivedBefore);
  return 0;
}
