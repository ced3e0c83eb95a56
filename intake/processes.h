#pragma once
// Process operations on the downloader copies (one process per download task, its
// program being the copy's file in this run directory's temporary download folder; a
// copy of the same name in another run directory's folder is another task's).
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Starts the copy `copyName` lying in `folder` (a setting text such as "D:\tmpmedia")
// without arguments, in that folder, with no window; then lets pending window events
// run. A copy name that is not <hash>.<ext>_<hash>.exe or a folder that is not ours
// is refused with a log line. While a process of that name runs nothing is started:
// one copy per task.
void startDownloaderCopy(std::string_view folder, std::string_view copyName);
// The same for a copy that prepareDownloaderCopy has just made or found identical to
// plus3.vkx (Made or Kept): it is not read again.
void startPreparedDownloaderCopy(std::string_view folder, std::string_view copyName);
// Ends every process of ours that runs the copy `name` of this run directory (see
// copyPrograms), and waits until gone. Only a downloader copy's name
// <hash>.<ext>_<hash>.exe is acted on; others are refused with a log line.
void endProcessByName(std::string_view name);
// True when a process of ours runs the copy `name` of this run directory (the file name's
// letter case ignored).
bool isProcessRunning(std::string_view name);

namespace intake {

// Exit has begun: from now on startDownloaderCopy starts nothing. Returns once a start
// under way on another thread is over, so that ending the copies by name afterwards
// ends that one too.
void refuseDownloaderStarts();
bool downloaderStartsRefused();
// Tests only: copies may start again.
void allowDownloaderStarts();

// The folders this run directory's copies lie in: 临时下载目录 as it reads now, and each
// folder this program started a copy in (the setting may have changed since).
std::vector<std::filesystem::path> copyFolders();
// The files a copy of that name runs from, one in each of those folders.
std::vector<std::filesystem::path> copyPrograms(std::string_view name);
// True when `program` (as the process table names it) is the copy `name` in one of
// `folders` (copyFolders).
bool isCopyProgram(const std::filesystem::path& program, std::string_view name,
                   const std::vector<std::filesystem::path>& folders);
// The exit's last step: every process that runs a downloader copy in copyFolders, from a
// reading of the process table made now, is ended; each one no row had ended is logged.
// Returns how many.
int endEveryCopyOfThisRunDirectory();

}  // namespace intake

namespace intake {

// An existing folder of our own user that nobody else may write to.
bool isPrivateDownloadFolder(const std::filesystem::path& dir);
// The native folder of a `临时下载目录` text when it is a private download folder;
// otherwise nothing, with a log line.
std::optional<std::filesystem::path> usableDownloadFolder(std::string_view folderText);

// The program every copy is made from: plus3.vkx in the run directory.
std::filesystem::path downloaderProgramPath();

enum class CopyState { Kept, Made, Failed };
// Makes <folder>/<copyName> a byte copy of plus3.vkx that only we may run or change.
// A file already there is kept only when it is identical; otherwise it is replaced.
// The name must be <hash>.<ext>_<hash>.exe.
CopyState prepareDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName);
// True when <folder>/<copyName> is a regular file of ours with the bytes of plus3.vkx.
bool isGenuineDownloaderCopy(const std::filesystem::path& folder, std::string_view copyName);

// One line on standard error for a refused or failed step.
void logDownloadLine(std::string_view line);

// When the copy last started under that name has ended by itself (not through
// endProcessByName), a line with its exit status; once per row (copy name) and status,
// until the copy is ended by name.
void logEndedCopy(std::string_view copyName);

}  // namespace intake
