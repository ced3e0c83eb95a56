#include "intake/processes.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "intake/downloader/task_name.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/process/process.h"
#include "platform/process/windows.h"
#include "config/keys.h"
#include "config/settings.h"

namespace intake {
namespace {

constexpr std::size_t kMaxProgramBytes = 256u * 1024 * 1024;

// The downloader program's bytes, or a copy's.
std::optional<std::string> readProgram(const std::filesystem::path& file) {
  return platform::readRegularFile(file, kMaxProgramBytes);
}

// A regular file of ours that nobody else may write, holding exactly `bytes`.
bool holdsBytes(const std::filesystem::path& file, const std::string& bytes) {
  const std::optional<platform::FileFacts> f = platform::fileFacts(file);
  if (!f || f->kind != platform::FileKind::Regular || !f->ours || (f->permissions & 022) != 0 ||
      (f->permissions & 0100) == 0 || f->size != bytes.size())
    return false;
  auto have = readProgram(file);
  return have && *have == bytes;
}

}  // namespace


bool isPrivateDownloadFolder(const std::filesystem::path& dir) {
  const std::optional<platform::FileFacts> f = platform::fileFacts(dir, true);
  return f && f->kind == platform::FileKind::Folder && f->ours && (f->permissions & 022) == 0;
}

std::optional<std::filesystem::path> usableDownloadFolder(std::string_view folderText) {
  auto dir = platform::nativePath(folderText);
  if (!dir) {
    logDownloadLine("临时下载目录不可用: " + std::string(folderText));
    return std::nullopt;
  }
  if (!isPrivateDownloadFolder(*dir)) {
    logDownloadLine("临时下载目录不是本用户独有的文件夹，拒绝使用: " + platform::pathText(*dir));
    return std::nullopt;
  }
  return dir;
}

std::filesystem::path downloaderProgramPath() { return platform::runPath("plus3.vkx"); }

bool isGenuineDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName) {
  if (!parseCopyName(copyName)) return false;
  auto program = readProgram(downloaderProgramPath());
  return program && holdsBytes(folder / platform::u8path(copyName), *program);
}

CopyState prepareDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName) {
  if (!parseCopyName(copyName)) {
    logDownloadLine("下载器副本名不合规: " + std::string(copyName));
    return CopyState::Failed;
  }
  auto program = readProgram(downloaderProgramPath());
  if (!program) {
    logDownloadLine("下载器程序无法读取: " + platform::pathText(downloaderProgramPath()));
    return CopyState::Failed;
  }
  auto target = folder / platform::u8path(copyName);
  if (holdsBytes(target, *program)) return CopyState::Kept;

  // Written beside it under a private name, then renamed over whatever lay there.
  auto temp = folder / platform::u8path("." + std::string(copyName) + "." + std::to_string(platform::ownProcessId()) + ".new");
  platform::removeFile(temp);
  if (!platform::writeNewFile(temp, *program, 0700)) {
    logDownloadLine("下载器副本无法写入: " + platform::pathText(target));
    return CopyState::Failed;
  }
  std::error_code renamed;
  std::filesystem::rename(temp, target, renamed);
  if (renamed) {
    platform::removeFile(temp);
    logDownloadLine("下载器副本无法写入: " + platform::pathText(target));
    return CopyState::Failed;
  }
  return CopyState::Made;
}

void logDownloadLine(std::string_view line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << "vodmanager: " << line << std::endl;
}

namespace {
std::mutex startMutex;  // held from the refusal check to the end of the spawn
std::atomic<bool> startsRefused{false};

// The process of each copy's last start (with its start time, which tells it from a
// later process of the same pid), and the exit status last logged per copy.
struct StartedCopy {
  pid_t pid = 0;
  unsigned long long startTime = 0;
};
std::mutex copiesMutex;
std::map<std::string, StartedCopy, std::less<>> copyProcesses;
std::map<std::string, int, std::less<>> loggedExits;
// Copies whose last start failed, told once until one starts or the copy is ended.
std::set<std::string, std::less<>> failedStarts;

// The folders copies were started in, as the process table names them.
std::set<std::filesystem::path> startFolders;

void copyStarted(std::string_view name, pid_t pid, const std::filesystem::path& program) {
  const unsigned long long startTime = platform::processStartTime(pid);
  std::lock_guard lock(copiesMutex);
  if (auto it = failedStarts.find(name); it != failedStarts.end()) failedStarts.erase(it);
  copyProcesses[std::string(name)] = StartedCopy{pid, startTime};
  startFolders.insert(platform::resolvedProgramPath(program).parent_path());
}

// An end by name is no exit of the copy's own: the copy is forgotten before it is ended
// (its status is not told), and a later start that ends by itself is told again. The
// process of its last start, 0 when none is known.
pid_t forgetCopy(std::string_view name) {
  std::lock_guard lock(copiesMutex);
  pid_t pid = 0;
  if (auto it = copyProcesses.find(name); it != copyProcesses.end()) {
    pid = it->second.pid;
    copyProcesses.erase(it);
  }
  if (auto it = loggedExits.find(name); it != loggedExits.end()) loggedExits.erase(it);
  if (auto it = failedStarts.find(name); it != failedStarts.end()) failedStarts.erase(it);
  return pid;
}

// True while the process of the copy's last start by this program runs: asked of that
// process itself, not of a reading of the table that another thread may have taken
// before the start.
bool lastStartRuns(std::string_view name) {
  StartedCopy last;
  {
    std::lock_guard lock(copiesMutex);
    auto it = copyProcesses.find(name);
    if (it == copyProcesses.end()) return false;
    last = it->second;
  }
  const std::optional<platform::ProcessStat> st = platform::readProcessStat(last.pid);
  return st && st->alive && last.startTime != 0 && st->startTime == last.startTime;
}

// How a copy ended that this program did not end: by itself (an exit code, or a signal of
// its own fault), or by a signal that someone else sent.
std::string endedText(int code, std::string_view name) {
  const int signal = code > 128 && code < 128 + 65 ? code - 128 : 0;
  if (signal == 1 || signal == 2 || signal == 9 || signal == 15)
    return "下载器副本被本程序之外结束（信号 " + std::to_string(signal) + "）: " + std::string(name);
  const std::string why = signal ? "被信号 " + std::to_string(signal) + " 结束" : "退出码 " + std::to_string(code);
  return "下载器副本已自行退出（" + why + "）: " + std::string(name);
}

// True the first time in a row that the copy's start failed.
bool firstFailedStart(std::string_view name) {
  std::lock_guard lock(copiesMutex);
  return failedStarts.emplace(name).second;
}

// The processes ended, each with one line saying so, and their windows gone with them.
void endCopyProcesses(const std::vector<pid_t>& pids, const std::vector<std::string>& names, std::string_view why) {
  platform::killProcesses(pids);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    platform::takeExitCode(pids[i]);
    platform::withdrawWindowOf(pids[i]);
    logDownloadLine(std::string(why) + names[i]);
  }
}
}  // namespace

void logEndedCopy(std::string_view copyName) {
  std::lock_guard lock(copiesMutex);
  auto it = copyProcesses.find(copyName);
  if (it == copyProcesses.end()) return;
  const std::optional<int> code = platform::takeExitCode(it->second.pid);
  if (!code) return;
  copyProcesses.erase(it);
  auto [logged, fresh] = loggedExits.try_emplace(std::string(copyName), *code);
  if (!fresh && logged->second == *code) return;
  logged->second = *code;
  logDownloadLine(endedText(*code, copyName));
}

std::vector<std::filesystem::path> copyFolders() {
  std::vector<std::filesystem::path> folders;
  if (auto dir = platform::nativePath(readSetting(keys::临时下载目录)))
    folders.push_back(platform::resolvedProgramPath(*dir / "x").parent_path());
  std::lock_guard lock(copiesMutex);
  for (const auto& f : startFolders)
    if (folders.empty() || f != folders.front()) folders.push_back(f);
  return folders;
}

std::vector<std::filesystem::path> copyPrograms(std::string_view name) {
  std::vector<std::filesystem::path> programs;
  if (name.empty()) return programs;
  for (const auto& folder : copyFolders()) programs.push_back(folder / platform::u8path(name));
  return programs;
}

bool isCopyProgram(const std::filesystem::path& program, std::string_view name,
                   const std::vector<std::filesystem::path>& folders) {
  if (!platform::sameProcessName(program.filename().string(), name)) return false;
  return std::find(folders.begin(), folders.end(), program.parent_path()) != folders.end();
}

int endEveryCopyOfThisRunDirectory() {
  std::vector<pid_t> pids;
  std::vector<std::string> names;
  for (const auto& folder : copyFolders())
    for (const auto& p : platform::liveProcessesInFolder(folder))
      if (parseCopyName(p.name)) {
        pids.push_back(p.pid);
        names.push_back(p.name);
      }
  for (const auto& name : names) forgetCopy(name);
  endCopyProcesses(pids, names, "退出时由本程序结束没有任务行的下载器副本: ");
  return static_cast<int>(pids.size());
}

void refuseDownloaderStarts() {
  std::lock_guard lock(startMutex);
  startsRefused = true;
}

bool downloaderStartsRefused() { return startsRefused; }

void allowDownloaderStarts() {
  std::lock_guard lock(startMutex);
  startsRefused = false;
}

}  // namespace intake

namespace {

void startCopy(std::string_view folder, std::string_view copyName, bool checkBytes) {
  std::unique_lock lock(intake::startMutex);
  if (intake::startsRefused) {
    // The program is ending: nothing would end this copy.
  } else if (!intake::parseCopyName(copyName)) {
    intake::logDownloadLine("下载器副本名不合规，拒绝启动: " + std::string(copyName));
  } else if (isProcessRunning(copyName)) {
    // The task's copy runs already (one left by the program before us, as after an
    // update's hand-off, or by a crash): it is kept; a twin would share its part file.
  } else if (auto dir = intake::usableDownloadFolder(folder)) {
    auto program = *dir / platform::u8path(copyName);
    if (checkBytes && !intake::isGenuineDownloaderCopy(*dir, copyName))
      intake::logDownloadLine("下载器副本与 plus3.vkx 不一致，拒绝启动: " + platform::pathText(program));
    else if (const pid_t pid = platform::spawnProcess(program, {*dir, {}, true}); pid < 0) {
      if (intake::firstFailedStart(copyName))
        intake::logDownloadLine("下载器副本未能启动（再次启动失败时不再记录）: " + platform::pathText(program));
    } else {
      intake::copyStarted(copyName, pid, program);
    }
  }
  lock.unlock();
  // On the window's thread its pending events run; a worker that starts copies for it
  // leaves that to the window's thread.
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
    QCoreApplication::processEvents();
}

}  // namespace

void startDownloaderCopy(std::string_view folder, std::string_view copyName) { startCopy(folder, copyName, true); }

void startPreparedDownloaderCopy(std::string_view folder, std::string_view copyName) {
  startCopy(folder, copyName, false);
}

void endProcessByName(std::string_view name) {
  // The name comes from a row: anything but a downloader copy's name could end another
  // program of ours.
  if (!intake::parseCopyName(name)) {
    if (!name.empty()) intake::logDownloadLine("下载器副本名不合规，拒绝结束: " + std::string(name));
    return;
  }
  const pid_t last = intake::forgetCopy(name);
  for (const auto& program : intake::copyPrograms(name)) {
    const std::vector<pid_t> pids = platform::findProcessesOf(program);
    intake::endCopyProcesses(pids, std::vector<std::string>(pids.size(), std::string(name)), "下载器副本已由本程序结束: ");
  }
  if (last > 0) platform::takeExitCode(last);
}

bool isProcessRunning(std::string_view name) {
  if (intake::lastStartRuns(name)) return true;
  for (const auto& program : intake::copyPrograms(name))
    if (platform::anyProcessOf(program)) return true;
  return false;
}
