#include "intake/processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <mutex>
#include <string>

#include "intake/download_tasks.h"
#include "intake/downloader/task_name.h"
#include "platform/core/paths.h"
#include "platform/process/process.h"

namespace intake {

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

void logDownloadLine(std::string_view line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << "vodmanager: " << line << std::endl;
}

}  // namespace intake

void startDownloaderCopy(std::string_view folder, std::string_view copyName) {
  if (!intake::parseCopyName(copyName)) {
    intake::logDownloadLine("下载器副本名不合规，拒绝启动: " + std::string(copyName));
  } else if (auto dir = intake::usableDownloadFolder(folder)) {
    auto program = *dir / platform::u8path(copyName);
    if (!intake::isGenuineDownloaderCopy(*dir, copyName))
      intake::logDownloadLine("下载器副本与 plus3.vkx 不一致，拒绝启动: " + platform::pathText(program));
    else if (platform::spawnProcess(program, {*dir, {}}) < 0)
      intake::logDownloadLine("下载器副本未能启动: " + platform::pathText(program));
  }
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void endProcessByName(std::string_view name) { platform::killProcessesByName(name); }

bool isProcessRunning(std::string_view name) { return platform::anyProcessNamed(name); }
