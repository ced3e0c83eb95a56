#pragma once
// The run directory, the drive map and the temporary folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folder of the executables; tests point it elsewhere. VOD_RUN_DIR overrides it.
std::filesystem::path runDirectory();
void setRunDirectory(const std::filesystem::path& dir);
// A file of the run directory: runPath("data", "movie.dat").
template <class... Names>
std::filesystem::path runPath(const Names&... names) {
  std::filesystem::path p = runDirectory();
  ((p /= std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(std::string_view(names).data()), std::string_view(names).size()))), ...);
  return p;
}

// $TEMP, else $TMPDIR, else /tmp.
std::filesystem::path tempFolder();

// Drive L is <run dir>/drives/L.
std::filesystem::path drivePath(char letter);
bool driveExists(char letter);
std::string driveLetters();  // single-letter entries of drives/, in letter order
// A list of drive letters as the administrator types it: upper-case A-Z, each once, with
// blanks (ASCII or full-width) between them allowed.
bool isDriveLetterList(std::string_view text);

struct DiskSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // the free bytes this process may write (root: the reserve too)
};
// Disk queries go through a replaceable interface so tests can fake sizes.
class DiskQuery {
 public:
  virtual ~DiskQuery() = default;
  virtual std::optional<DiskSpace> space(char letter) = 0;
  // The disk holding a folder of the run directory (statvfs unless a test says otherwise).
  virtual std::optional<DiskSpace> spaceOf(const std::filesystem::path& folder);
  // Why no file can be made in a folder of a drive, 0 when one can (folderWriteError).
  virtual int writeError(const std::filesystem::path& folder);
  // Whether drive L's folder (a link followed) is the root of a file system of its own, a
  // mounted disk, rather than a folder of the file system around it; none when it cannot
  // be looked at.
  virtual std::optional<bool> ownFileSystem(char letter);
};
DiskQuery& diskQuery();
void setDiskQuery(DiskQuery* q);  // nullptr restores statvfs

// "L:\a\b" (or "L:/a/b") to <run dir>/drives/L/a/b; an absolute POSIX path stays as it is.
// Empty when the text is neither. Components are not checked here. Windows names do not
// depend on ASCII letter case: a name that does not exist as written is the entry of its
// folder that equals it without regard to ASCII case, when there is one (the exact name
// first, so a path that exists is never changed).
std::optional<std::filesystem::path> nativePath(std::string_view windowsPath);

// The entry of a folder that a Windows name stands for: the name itself when it exists
// (a link counts as it is), else the first entry, in byte order, equal to it without
// regard to ASCII case; unset when neither is there. dirFd may be opened with O_PATH.
std::optional<std::string> folderEntryName(int dirFd, std::string_view name);

// How removeFileBelow ended.
enum class FileRemoval {
  Deleted,
  Missing,  // no such file (or folder on the way)
  Refused,  // a link or no regular file (or no folder on the way)
  Failed,   // the system refused the delete; error holds errno
};
struct FileRemovalResult {
  FileRemoval outcome;
  int error = 0;
};
// Deletes the regular file root/names[0]/.../names.back(), each name found as
// folderEntryName finds it. The root may be a link; nothing below it is followed, so
// nothing outside it is touched, and a link itself is not deleted. names is not empty.
FileRemovalResult removeFileBelow(const std::filesystem::path& root, const std::vector<std::string>& names);

// One name of a path from outside that becomes a file or folder: not empty, not "." or
// "..", no "/", "\", NUL or control characters, at most 255 bytes; and no ";" (IIS 6 runs
// "x.asp;.jpg" as a script), and, so that a name cannot show as another, no character
// that Unicode calls default ignorable (zero-width characters, the soft hyphen, fillers,
// variation selectors, tags ...) or a bidirectional control, no line or paragraph
// separator, no white space or other blank (U+2800) at its start or end, and not only
// combining marks (no base character to show them on).
bool isSafeName(std::string_view name);
// Which of those rules a name breaks (the first found), None when it is safe.
enum class NameFault { None, Empty, DotName, TooLong, Separator, Control, Semicolon, Invisible, EdgeBlank, Baseless };
NameFault nameFault(std::string_view name);
// One name of a path to a file that may already be there (a library row's path): only
// the rules that keep the path inside its folder, without the ones for new names.
bool isSafeExistingName(std::string_view name);

// writeFileDurably (platform/core/files.h) with the mode of any new file: no half file is
// ever seen under the target's name and a link there is replaced, not followed.
bool replaceFile(const std::filesystem::path& target, std::string_view bytes);

// UTF-8 text <-> filesystem path without locale surprises.
std::filesystem::path u8path(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);

}  // namespace platform
