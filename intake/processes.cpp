#include "intake/processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <string>

#include "intake/downloader/task_name.h"
#include "platform/core/paths.h"
#include "platform/process/process.h"

namespace intake {
namespace {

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

}  // namespace


bool isPrivateDownloadFolder(const std::filesystem::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

void logDownloadLine(std::string_view line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << "vodmanager: " << line << std::endl;
}

namespace {
std::mutex startMutex;  // held from the refusal check to the end of the spawn
std::atomic<bool> startsRefused{false};
}  // namespace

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

void startDownloaderCopy(std::string_view folder, std::string_view copyName) {
  std::unique_lock lock(intake::startMutex);
  if (intake::startsRefused) {
    // The program is ending: nothing would end this copy.
  } else if (!intake::parseCopyName(copyName)) {
    intake::logDownloadLine("下载器副本名不合规，拒绝启动: " + std::string(copyName));
  } else if (auto dir = intake::usableDownloadFolder(folder)) {
    auto program = *dir / platform::u8path(copyName);
    if (!intake::isGenuineDownloaderCopy(*dir, copyName))
      intake::logDownloadLine("下载器副本与 plus3.vkx 不一致，拒绝启动: " + platform::pathText(program));
    else if (platform::spawnProcess(program, {*dir, {}, true}) < 0)
      intake::logDownloadLine("下载器副本未能启动: " + platform::pathText(program));
  }
  lock.unlock();
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void endProcessByName(std::string_view name) {
  // The name comes from a row: anything but a downloader copy's name could end another
  // program of ours.
  if (!intake::parseCopyName(name)) {
    if (!name.empty()) intake::logDownloadLine("下载器副本名不合规，拒绝结束: " + std::string(name));
    return;
  }
  platform::killProcessesByName(name);
}

bool isProcessRunning(std::string_view name) { return platform::anyProcessNamed(name); }
