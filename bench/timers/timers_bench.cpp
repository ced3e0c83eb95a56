// The window thread's timer tasks on a busy day, each case printed as soon as it is done:
// the progress poll over 10 and 60 downloading rows, each with a live process and its
// published downloader window (beside the same lookups made row by row, each reading the
// window folder again); the same poll at 60 rows while writers republish the windows, at
// the copies' present rate (when the status changes, at most once a second) beside the
// former rate (every 200 ms); the whole start-downloads tick with 15 free slots beside
// 5,000 waiting rows while a collection holds the move (the waits cost nothing here, so
// the figure is the tick's own work; beside it the per-slot lookups of the former tick);
// and the move of one waiting row into the downloading list beside 5,000 waiting rows
// (the window's share, and the table write on the queue writer beside the same two
// statements run plainly on an unkeyed copy). Goal: no task over 20 ms.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QApplication>
#include <atomic>
#include <thread>
#include <time.h>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdarg>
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
#include "config/app_state.h"
#include "config/database.h"
#include "platform/db/file_database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "intake/download_tasks.h"
#include "intake/processes.h"
#include "platform/core/clock.h"
#include "intake/downloader/status_text.h"
#include "intake/progress_reader.h"
#include "intake/queue_lists.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/process/windows.h"
#include "platform/testing/counting_process_table.h"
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

// N live copies in the temporary download folder (sleep under each row's copy name), each
// with the downloader's window published under its pid.
struct Downloads {
  explicit Downloads(int n, const fs::path& windowDir) {
    const auto folder = platform::nativePath(readSetting(keys::临时下载目录));
    if (!folder) std::exit(1);
    for (int i = 0; i < n; ++i) {
      const fs::path copy = *folder / ("h" + std::to_string(i) + ".mp4_h" + std::to_string(i) + ".exe");
      std::error_code ec;
      fs::copy_file("/bin/sleep", copy, fs::copy_options::skip_existing, ec);
      const pid_t pid = platform::spawnProcess(copy, {{}, {"600"}});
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

// Printed at once: a loaded machine makes the whole run long.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The window file of one process, written as publishWindow writes it (temporary file,
// rename), with a status that changes each time.
void republish(const fs::path& windowDir, pid_t pid, unsigned long long started, int i, std::int64_t bytes) {
  const auto tree = downloader::windowTree(
      downloader::Language::Chinese, "h" + std::to_string(i) + ".mp4",
      downloader::statusLine(downloader::Language::Chinese, downloader::Phase::Downloading, bytes, bytes / 7));
  const std::string text = platform::serializeWindowTree(tree, pid, started);
  const fs::path tmp = windowDir / ("." + std::to_string(pid) + ".win.tmp");
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  std::rename(tmp.c_str(), (windowDir / (std::to_string(pid) + ".win")).c_str());
}

void runPoll(int rows, const fs::path& windowDir, QTreeWidget* list) {
  Downloads downloads(rows, windowDir);
  fillDownloading(list, rows);
  intake::pollDownloaderProgress(list);
  if (list->topLevelItem(rows - 1)->text(kDownloadDoneColumn).isEmpty()) {
    std::fprintf(stderr, "the poll read no window\n");
    std::exit(1);
  }
  std::vector<double> cpu;
  const Figures poll = timeRuns(100, [&] {
    const double before = threadCpuMs();
    intake::pollDownloaderProgress(list);
    cpu.push_back(threadCpuMs() - before);
  });
  std::sort(cpu.begin(), cpu.end());
  const Figures old = timeRuns(rows > 10 ? 10 : 50, [&] { pollRowByRow(list); });
  say("progress poll, %2d downloading rows: median %.2f ms, max %.2f ms (CPU median %.2f ms, max %.2f ms); "
      "row by row %.2f ms (ratio %.2f)\n",
      rows, poll.median, poll.max, cpu[cpu.size() / 2], cpu.back(), old.median, old.median / poll.median);
}

// The poll at 60 rows while a writer republishes every window once per period.
Figures pollBesideWriters(const fs::path& windowDir, QTreeWidget* list, const Downloads& downloads, int periodMs,
                          double* filesPerSecond) {
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::vector<unsigned long long> started;
  for (pid_t p : downloads.pids) started.push_back(platform::processStartTime(p));
  std::thread writer([&] {
    std::int64_t bytes = 1 << 20;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      // Spread over the period, as 60 copies each on its own clock would be.
      for (std::size_t i = 0; i < downloads.pids.size() && !stop; ++i) {
        republish(windowDir, downloads.pids[i], started[i], static_cast<int>(i), bytes += 4096);
        ++written;
        next += std::chrono::microseconds(periodMs * 1000 / static_cast<int>(downloads.pids.size()));
        std::this_thread::sleep_until(next);
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // One poll every 100 ms (the program's is every 2 s; more polls give a better maximum);
  // each poll is timed alone, without the pause after it.
  std::vector<double> polls;
  for (int i = 0; i < 100; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    intake::pollDownloaderProgress(list);
    polls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  writer.join();
  *filesPerSecond = written / seconds;
  return bench::summarize(std::move(polls));
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);
  QApplication app(argc, argv);
  platform::testing::TempRunDirectory run;
  const fs::path windowDir = run.path() / "windows";  // on disk, as the fallback folder is
  fs::create_directory(windowDir);
  ::chmod(windowDir.c_str(), 0700);
  ::setenv("VOD_WINDOW_DIR", windowDir.c_str(), 1);
  const auto began = std::chrono::steady_clock::now();
  say("bench_timers: window folder %s\n", windowDir.c_str());
  // The copies' folder: a row's window is the one its own copy there shows.
  fs::create_directories(run.drive('D') / "tmpmedia");
  ::chmod((run.drive('D') / "tmpmedia").c_str(), 0700);
  writeSetting(keys::临时下载目录, "D:\\tmpmedia");

  QTreeWidget downloading;
  downloading.setColumnCount(kDownloadingColumnCount);
  for (int rows : {10, 60}) runPoll(rows, windowDir, &downloading);

  {
    Downloads downloads(60, windowDir);
    fillDownloading(&downloading, 60);
    double paced = 0, former = 0;
    const Figures now = pollBesideWriters(windowDir, &downloading, downloads, 1000, &paced);
    const Figures before = pollBesideWriters(windowDir, &downloading, downloads, 200, &former);
    say("progress poll, 60 rows, windows rewritten once a second (%.0f files/s): median %.2f ms, max %.2f ms; "
        "every 200 ms (%.0f files/s): median %.2f ms, max %.2f ms (ratio of the maxima %.2f)\n",
        paced, now.median, now.max, former, before.median, before.max, before.max / now.max);
  }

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

  {
    // The tick: 20 slots, 5 downloading rows whose copies run, a collection holding the move.
    if (!run.copyFromBuild("plus3.vkx")) return 1;
    fs::create_directories(run.drive('D') / "tmpmedia");
    ::chmod((run.drive('D') / "tmpmedia").c_str(), 0700);
    writeSetting(keys::临时下载目录, "D:\\tmpmedia");
    writeSetting(keys::同时下载数, "20");
    downloading.clear();
    std::vector<std::string> copies;
    for (int i = 0; i < 5; ++i) {
      QueueCells cells(kDownloadingColumnCount);
      const std::string h = "t" + std::to_string(::getpid()) + "x" + std::to_string(i);
      cells[0] = "片" + h;
      cells[1] = h;
      cells[9] = "100";
      cells[kDownloadCopyColumn] = h + ".mp4_" + h + ".exe";
      cells[kDownloadFinishedColumn] = h + ".mp4";
      addDownloadingRow(&downloading, cells);
      copies.push_back(cells[kDownloadCopyColumn]);
    }
    downloadRunning = true;
    autoCollectRunning = true;
    intake::onStartDownloadsTimer(&waiting, &downloading);  // launches the five
    if (downloading.topLevelItemCount() != 5) return 1;
    platform::FakeClock fake;
    platform::ScopedClock waitsCostNothing(fake);
    platform::testing::CountingProcessTable table;
    std::vector<double> cpu;
    const Figures tick = timeRuns(50, [&] {
      const double before = threadCpuMs();
      intake::onStartDownloadsTimer(&waiting, &downloading);
      cpu.push_back(threadCpuMs() - before);
    });
    const double readsPerTick = table.reads / 50.0;
    std::sort(cpu.begin(), cpu.end());
    // The former tick's own work: for every free slot a scan of the process table and a
    // check of the last row's copy against plus3.vkx.
    const auto folder = intake::usableDownloadFolder("D:\\tmpmedia");
    const Figures former = timeRuns(10, [&] {
      for (int k = 0; k < 15; ++k) {
        (void)intake::prepareDownloaderCopy(*folder, copies.back());
        (void)isProcessRunning(copies.back());
      }
    });
    say("start-downloads tick, 15 free slots, move held, %d waiting: median %.2f ms, max %.2f ms "
        "(CPU median %.2f ms, max %.2f ms), %.1f process-table reads a tick; the former per-slot lookups "
        "%.2f ms (ratio %.1f)\n",
        kWaiting, tick.median, tick.max, cpu[cpu.size() / 2], cpu.back(), readsPerTick, former.median,
        former.median / tick.median);
    autoCollectRunning = false;
    downloadRunning = false;
    for (const auto& c : copies) endProcessByName(c);
    writeSetting(keys::同时下载数, "3");
  }

  fillDownloading(&downloading, 10);
  const std::size_t derivedBefore = platform::db::keyDerivationCount();
  constexpr int kMoves = 100;
  std::vector<double> moves, writes;
  const auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  for (int i = 0; i < kMoves; ++i) {
    const auto start = std::chrono::steady_clock::now();
    moveHeadOfWaitingToDownloading(&waiting, &downloading);
    moves.push_back(since(start));
    // Timed apart: the queue writer's share, which the window's thread does not wait for.
    const auto written = std::chrono::steady_clock::now();
    waitForQueueWrites();
    writes.push_back(since(written));
  }
  std::sort(moves.begin(), moves.end());
  std::sort(writes.begin(), writes.end());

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
  const double writeMedian = writes[writes.size() / 2];
  say("start-downloads move of one waiting row (%d waiting): on the window's thread median %.2f ms, max %.2f ms; "
      "the table write on the queue writer median %.2f ms, max %.2f ms, plainly %.2f ms (ratio %.2f); "
      "keys derived meanwhile: %zu\n",
      kWaiting, moves[moves.size() / 2], moves.back(), writeMedian, writes.back(), plain.median,
      writeMedian / plain.median, platform::db::keyDerivationCount() - derivedBefore);
  say("bench_timers: %.0f s in all\n",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  return 0;
}
