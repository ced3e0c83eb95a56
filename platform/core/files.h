#pragma once
// Files that vodmanager makes for the cafe's accounts, its account's own folders, and
// lock files.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The mode of the run directory's files that the cafe's accounts share through the
// group (the settings, the databases, the download record; the site's web server reads
// the library): never readable by other accounts. Always given to open(2) or mkdir(2),
// so the umask can narrow it further.
inline constexpr mode_t kSharedFileMode = 0640;

// Opens `path` with `flags` | O_CREAT | O_CLOEXEC and kSharedFileMode. A file this call
// makes is given the group of its folder (see takeFolderGroup); one already there keeps
// its mode and group (none is taken over with O_EXCL). -1 with errno on failure.
int openSharedFile(const std::filesystem::path& path, int flags);
// The whole of a shared file, opened for reading and writing as openSharedFile opens it
// (so made empty when missing); unset when it cannot be opened.
std::optional<std::string> readSharedFile(const std::filesystem::path& path);
// Gives a file just made the group of the folder it lies in, as a set-group-ID folder
// would, where this account may (it belongs to that group); else it keeps the writer's.
void takeFolderGroup(int fd, const std::filesystem::path& folder);

// A folder of this account that nobody else may enter: a real folder (not a link)
// owned by this account with no access for its group or others.
bool isPrivateFolder(const std::filesystem::path& dir);
// The runtime folder of this account: $XDG_RUNTIME_DIR when it is an absolute path to
// a folder owned by this account with mode 0700 (the XDG rule); nothing otherwise, and
// callers take their own fallback.
std::optional<std::filesystem::path> accountRuntimeFolder();

// Makes the folder (mode 0700) when missing. True when it is then a private folder.
// When it cannot be made, `why` gets the reason; when it is there but not private (a
// link, another account's, open to others: see fileFacts), `why` stays clear.
bool makePrivateFolder(const std::filesystem::path& dir, std::error_code* why = nullptr);
// This account's own folder for the marks that belong to one run directory: in the
// account's runtime folder one per run directory ("vodmanager-<device>-<inode>", the
// same for every path to it), else ".vodmanager-<uid>" in the run directory. Not made
// here (makePrivateFolder). Empty when the run directory cannot be read.
std::filesystem::path accountFolderFor(const std::filesystem::path& runDir);

// Takes an exclusive lock on a lock file and keeps it on a descriptor that children do
// not inherit. The file is made with `mode` (less the umask) in its folder's group when
// missing, and emptied when this account may write it; one this account may only read
// is locked all the same (a lock shared with the cafe's other accounts). A symbolic link
// or anything but a regular file is refused. The descriptor, or -1 when another process
// holds the lock or the file cannot be opened. A lock left by a killed process does not
// block. On failure `why` (when given) tells which: resource_unavailable_try_again when
// another process holds the lock; too_many_symbolic_link_levels for a link;
// is_a_directory, or invalid_argument for anything else but a regular file; else what
// the open said.
int takeLockFile(const std::filesystem::path& path, mode_t mode, std::error_code* why = nullptr);
// Gives up a lock that takeLockFile took (-1 is passed over).
void releaseLockFile(int fd);

// How a file written whole (writeFileDurably) or made empty (makeTemporaryFile) gets its
// mode and group.
enum class NewFileMode {
  Plain,   // 0666 less the umask, the writer's group, as any new file
  Group,   // the run directory's group and groupFileMode() (giveGroupMode)
  Shared,  // kSharedFileMode less the umask in its folder's group; a file already at the
           // target keeps its mode and, where this account may, its group
};

// Writes the bytes under a temporary name beside the target, flushes them to the disk and
// renames the file into place, so that no half file is ever seen under the target's name
// and a link there is replaced, not followed. The mode is set before the first byte is
// written: never readable by others, not even for a moment. False (and no temporary
// left, errno telling the cause) when any step fails.
bool writeFileDurably(const std::filesystem::path& target, std::string_view bytes, NewFileMode mode);

// A new empty file "<prefix>XXXXXX" in the folder, with a name nobody else has. Unset
// (and `why` set) when it cannot be made.
std::optional<std::filesystem::path> makeTemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                                                       NewFileMode mode, std::error_code* why = nullptr);
// A new folder "<prefix>XXXXXX" (mode 0700) in the folder, with a name nobody else has.
std::optional<std::filesystem::path> makeTemporaryFolder(const std::filesystem::path& folder, std::string_view prefix,
                                                         std::error_code* why = nullptr);
// True when the error says the disk (or this account's quota on it) is full.
bool meansDiskFull(const std::error_code& error);
// Why a file could not be made, written or moved, in words: the common causes in Chinese
// (只读, 没有写入权限, 空间不足, 磁盘读写错误), any other as the system says it.
std::string failureReasonText(int error);
std::string failureReasonText(const std::error_code& error);

// Renames `from` to `to` within one file system unless something (even a dangling link)
// is at `to` already (link and unlink where the file system has no such rename). False
// (errno and `why` set) when it is, or when the rename fails.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code* why = nullptr);

// Writes all the bytes to a descriptor, past short writes and signals.
bool writeAll(int fd, std::string_view bytes);

// A file written block by block (a download) from the start or after what it holds.
// From the start it is made anew: whatever stands at the name (a link, another name of
// some file, a file of other modes) is removed first and a file of `mode` less the umask
// made in its folder's group. After what it holds: only a regular file, never through a
// link; made as from the start when missing.
class OutputFile {
 public:
  enum class From { Start, End };
  OutputFile() = default;
  OutputFile(const std::filesystem::path& path, From from, mode_t mode);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool isOpen() const { return fd_ >= 0; }
  bool write(std::string_view bytes);
  // False when the last writes did not reach the file; true when none was open.
  bool close();

 private:
  int fd_ = -1;
};

// What lstat (or stat, when links are followed) tells of a path.
enum class FileKind { Regular, Folder, Link, Other };
struct FileFacts {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  mode_t permissions = 0;  // the mode's 07777 bits
  bool ours = false;       // owned by this account
  uid_t owner = 0;
};
// The login name of an account, or its number when it has none.
std::string accountName(uid_t uid);
// Nothing when the path cannot be looked at (missing, no access).
std::optional<FileFacts> fileFacts(const std::filesystem::path& path, bool followLinks = false);
// A regular file (a link is not one) and its size.
bool isRegularFile(const std::filesystem::path& path);
std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path);

// Unlinks a file (never a folder). True when it was removed.
bool removeFile(const std::filesystem::path& path);
// Makes one folder with `mode` (less the umask); 0 when it is made or a name of that
// path is there already, else the errno.
int makeFolder(const std::filesystem::path& dir, mode_t mode);
// Why this account cannot make files in a folder: EROFS on a read-only file system, the
// errno of an access check, else the errno of writing, flushing and removing the small
// file kWriteTestName there (the mount flags of a disk that failed may still say
// writable); 0 when all went (a folder that is not there counts as no reason).
int folderWriteError(const std::filesystem::path& dir);
inline constexpr std::string_view kWriteTestName = ".vodmanager-write-test";

// The whole of a regular file, read without following a link; nothing when it is not
// one, is larger than maxBytes, or cannot be read whole.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);
// Makes a file that is not there yet (a link there is not followed) holding `bytes`,
// with exactly `mode`. False, and nothing left, when any step fails.
bool writeNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Replaces a shared file with `bytes`: written and fsynced under the hidden name
// ".<name>.new" beside it (made as openSharedFile makes a file), then renamed into place.
// False, and no temporary left, when any step fails; the old file then stays.
bool replaceSharedFile(const std::filesystem::path& path, std::string_view bytes);
// Appends `bytes` at the end of a shared file (made as openSharedFile makes it when
// missing) and flushes them to the disk. False when any step fails; what a failed write
// put at the end is cut off again.
bool appendSharedFile(const std::filesystem::path& path, std::string_view bytes);

// Told of every write of writeNewFile, replaceSharedFile and appendSharedFile, before
// it, on the writing thread (tests count them, or hold them).
class FileWriteRecorder {
 public:
  virtual ~FileWriteRecorder() = default;
  virtual void wrote(const std::filesystem::path& file, std::size_t bytes) = 0;
};
void setFileWriteRecorder(FileWriteRecorder* recorder);  // nullptr: none

}  // namespace platform
