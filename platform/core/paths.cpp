/*
 * Finds the program's run folder and maps drive letters and Windows-style paths onto folders under
 * its "drives" subfolder, matching each name regardless of ASCII case. Disk space and mount checks
 * go through a DiskQuery that setDiskQuery can replace; the run folder override and the query each
 * sit behind a mutex of their own. removeFileBelow walks down from a root by descriptors, refusing
 * links on the way, and deletes only a regular file. The name checks judge a single file name,
 * first by path and control rules, then by characters that would display misleadingly.
 */
#include "platform/core/paths.h"

#include "platform/core/files.h"
#include "platform/core/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Function-local statics are created on first use, so they exist before any caller needs them.
std::mutex& runDirMutex() {
  static std::mutex m;
  return m;
}
std::filesystem::path& runDirOverride() {
  static std::filesystem::path p;
  return p;
}

std::filesystem::path executableFolder() {
  std::error_code ec;
  // /proc/self/exe links to the running executable; when it cannot be read, the current folder is
  // used instead.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? v : nullptr;
}

char upperLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  return letter;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::optional<DiskSpace> statvfsSpace(const std::filesystem::path& p) {
  if (p.empty()) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  DiskSpace d;
  // f_blocks counts units of f_frsize, widened to 64 bits before multiplying.
  d.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  // The bytes this process may write: the blocks kept for root count only for root.
  const auto blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  d.free = static_cast<std::uint64_t>(blocks) * st.f_frsize;
  return d;
}

class StatvfsDiskQuery : public DiskQuery {
 public:
  std::optional<DiskSpace> space(char letter) override { return statvfsSpace(drivePath(letter)); }
};

std::mutex& diskMutex() {
  static std::mutex m;
  return m;
}
DiskQuery* g_diskQuery = nullptr;

}  // namespace

std::filesystem::path runDirectory() {
  {
    std::lock_guard<std::mutex> lock(runDirMutex());
    // The override wins, then VOD_RUN_DIR, then the executable's folder.
    if (!runDirOverride().empty()) return runDirOverride();
  }
  if (const char* env = envValue("VOD_RUN_DIR")) return std::filesystem::path(env);
  // The executable's folder is looked up once, by the first call that gets this far.
  static const std::filesystem::path exeDir = executableFolder();
  return exeDir;
}

void setRunDirectory(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lock(runDirMutex());
  runDirOverride() = dir;
}

std::filesystem::path tempFolder() {
  if (const char* v = envValue("TEMP")) return std::filesystem::path(v);
  if (const char* v = envValue("TMPDIR")) return std::filesystem::path(v);
  return std::filesystem::path("/tmp");
}

std::filesystem::path drivePath(char letter) {
  if (!isLetter(letter)) return {};
  // Upper- and lower-case letters map to the same folder: 'd' gives <run>/drives/D.
  return runDirectory() / "drives" / std::string(1, upperLetter(letter));
}

bool driveExists(char letter) {
  std::filesystem::path p = drivePath(letter);
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

bool isDriveLetterList(std::string_view text) {
  // Blanks are removed first; what is left must be distinct upper-case letters, so "CDE" passes,
  // "CDC" and "cd" fail, and an empty text passes.
  const std::string letters = removeBlanks(text);
  bool seen[26] = {};
  for (const char c : letters) {
    if (c < 'A' || c > 'Z' || seen[c - 'A']) return false;
    seen[c - 'A'] = true;
  }
  return true;
}

std::string driveLetters() {
  std::string out;
  std::error_code ec;
  std::filesystem::directory_iterator it(runDirectory() / "drives", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // Only folders with a single upper-case letter for a name count; the letters are sorted, as in
    // "CD".
    if (name.size() != 1 || name[0] < 'A' || name[0] > 'Z') continue;
    std::error_code e2;
    if (std::filesystem::is_directory(entry.path(), e2)) out.push_back(name[0]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<DiskSpace> DiskQuery::spaceOf(const std::filesystem::path& folder) { return statvfsSpace(folder); }

int DiskQuery::writeError(const std::filesystem::path& folder) { return folderWriteError(folder); }

std::optional<bool> DiskQuery::ownFileSystem(char letter) {
  const std::filesystem::path dir = drivePath(letter);
  struct stat self {}, parent {};
  // stat follows links, so a drive folder that is a link is judged by the folder it leads to.
  if (dir.empty() || ::stat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return std::nullopt;
  // ".." of a link is the parent of the folder it leads to.
  if (::stat((dir / "..").c_str(), &parent) != 0) return std::nullopt;
  // A device number that differs from the parent's means the drive folder is a mount point of its
  // own.
  return self.st_dev != parent.st_dev;
}

DiskQuery& diskQuery() {
  static StatvfsDiskQuery statvfsQuery;
  std::lock_guard<std::mutex> lock(diskMutex());
  // The returned reference outlives the lock, and a query passed to setDiskQuery is not owned
  // here.
  return g_diskQuery ? *g_diskQuery : statvfsQuery;
}

void setDiskQuery(DiskQuery* q) {
  std::lock_guard<std::mutex> lock(diskMutex());
  g_diskQuery = q;
}

std::optional<std::string> folderEntryName(int dirFd, std::string_view name) {
  const std::string exact(name);
  struct stat st {};
  // A NUL would cut the C string short, so such a name is refused.
  if (exact.empty() || exact.find('\0') != std::string::npos) return std::nullopt;
  // An exact match wins without reading the folder; AT_SYMLINK_NOFOLLOW lets a link count as an
  // entry under its own name.
  if (::fstatat(dirFd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // Any error other than "not found" ends the lookup.
  if (errno != ENOENT) return std::nullopt;
  // An O_PATH descriptor cannot be read: the folder is opened again for its entries.
  int readable;
  do {
    readable = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (readable < 0 && errno == EINTR);
  if (readable < 0) return std::nullopt;
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    ::close(readable);
    return std::nullopt;
  }
  const std::string wanted = asciiLower(name);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == ".." || entryName.size() != wanted.size()) continue;
    // Among names that differ only in ASCII case, the smallest byte-wise wins, so the result does
    // not depend on readdir's order.
    if (asciiLower(entryName) == wanted && (!found || entryName < *found)) found = std::string(entryName);
  }
  ::closedir(dir);
  return found;
}

namespace {

// Owns one descriptor and closes it on destruction or on reset.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int openDirectory(int at, const char* name, int extraFlags) {
  int fd;
  do {
    // An O_PATH descriptor serves only as the starting point for later *at calls; an EINTR
    // interruption is retried.
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileRemovalResult removeFileBelow(const std::filesystem::path& root, const std::vector<std::string>& names) {
  // errno of a failed step: gone is gone, a link or a non-folder is refused, the rest failed.
  auto failure = [](int error) {
    if (error == ENOENT) return FileRemovalResult{FileRemoval::Missing, error};
    if (error == ELOOP || error == ENOTDIR) return FileRemovalResult{FileRemoval::Refused, error};
    return FileRemovalResult{FileRemoval::Failed, error};
  };
  // An empty name list names no file to remove.
  if (names.empty()) return {FileRemoval::Refused, 0};
  // The root itself may be a link; only the names below it are opened with O_NOFOLLOW.
  Fd dir(openDirectory(AT_FDCWD, root.c_str(), 0));
  if (dir.get() < 0) return failure(errno);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto entry = folderEntryName(dir.get(), names[i]);
    // A name with no matching entry counts as missing.
    if (!entry) return failure(ENOENT);
    // A link among the folders fails here with ELOOP or ENOTDIR, which failure reports as refused.
    const int next = openDirectory(dir.get(), entry->c_str(), O_NOFOLLOW);
    if (next < 0) return failure(errno);
    dir.reset(next);
  }
  const auto entry = folderEntryName(dir.get(), names.back());
  if (!entry) return failure(ENOENT);
  const std::string& name = *entry;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  // Only a regular file is removed; a folder, link or device is refused.
  if (!S_ISREG(st.st_mode)) return {FileRemoval::Refused, 0};
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    const int error = errno;
    // A file that vanishes between the check and the unlink is reported as missing.
    return error == ENOENT ? FileRemovalResult{FileRemoval::Missing, error} : FileRemovalResult{FileRemoval::Failed, error};
  }
  return {FileRemoval::Deleted, 0};
}

std::optional<std::filesystem::path> nativePath(std::string_view windowsPath) {
  // A path that already starts with "/" is used as it stands.
  if (!windowsPath.empty() && windowsPath.front() == '/') return u8path(windowsPath);
  if (windowsPath.size() < 2 || !isLetter(windowsPath[0]) || windowsPath[1] != ':') return std::nullopt;
  std::string_view rest = windowsPath.substr(2);
  // After "X:" only nothing or a separator may follow, so "C:foo" is refused.
  if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') return std::nullopt;
  std::filesystem::path p = drivePath(windowsPath[0]);
  // Each name is looked up in the folder found so far; once a folder is missing the rest
  // is taken as written.
  int dirFd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Both separators count; empty components (doubled separators) are skipped.
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t at = rest.find_first_of("\\/", pos);
    if (at == std::string_view::npos) at = rest.size();
    if (at > pos) {
      const std::string_view name = rest.substr(pos, at - pos);
      std::optional<std::string> entry;
      // "." and ".." are appended as written and end the lookups, since they never yield an entry.
      if (dirFd >= 0 && name != "." && name != "..") entry = folderEntryName(dirFd, name);
      p /= u8path(entry ? *entry : name);
      if (dirFd >= 0) {
        // Only a component with more text after it is opened as the next folder: for
        // "d:\\Films\\a.mkv", Films is matched and opened, and a.mkv is matched inside it but not
        // opened.
        const int next = entry && at < rest.size() ? ::openat(dirFd, entry->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(dirFd);
        dirFd = next;
      }
    }
    // pos moves past the separator, so a trailing separator simply ends the loop.
    pos = at + 1;
  }
  if (dirFd >= 0) ::close(dirFd);
  return p;
}

bool replaceFile(const std::filesystem::path& target, std::string_view bytes) {
  return writeFileDurably(target, bytes, NewFileMode::Plain);
}

namespace {

// The rules of an existing name; None when it keeps its path inside the folder.
NameFault existingNameFault(std::string_view name) {
  if (name.empty()) return NameFault::Empty;
  if (name == "." || name == "..") return NameFault::DotName;
  // The limit counts bytes, not characters.
  if (name.size() > 255) return NameFault::TooLong;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\') return NameFault::Separator;
    // C0 controls and DEL are refused.
    if (c < 0x20 || c == 0x7F) return NameFault::Control;
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return NameFault::Control;
    }
  }
  return NameFault::None;
}

// A character that shows nothing or changes how its neighbours show (a zero-width
// character, a soft hyphen, a filler, a variation selector, a tag, a bidirectional
// control).
bool hides(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// A character that shows as nothing but a gap.
bool looksBlank(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x2800; }  // U+2800 braille blank

// A character that only sits on the one before it.
bool isMark(UChar32 c) {
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// A character that breaks the line.
bool breaksLine(UChar32 c) {
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

bool isSafeExistingName(std::string_view name) { return existingNameFault(name) == NameFault::None; }

NameFault nameFault(std::string_view name) {
  if (const NameFault fault = existingNameFault(name); fault != NameFault::None) return fault;
  // A new name may not hold a semicolon, even though an existing name may.
  if (name.find(';') != std::string_view::npos) return NameFault::Semicolon;
  const auto length = static_cast<int32_t>(name.size());
  UChar32 first = -1;
  UChar32 last = -1;
  bool base = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    // U8_NEXT yields a negative code point for a malformed sequence and moves past it.
    if (c < 0) continue;  // a byte that is no UTF-8 is not judged here
    if (hides(c)) return NameFault::Invisible;
    if (breaksLine(c)) return NameFault::Control;
    if (first < 0) first = c;
    last = c;
    // base turns true once any character is not a mark.
    base = base || !isMark(c);
  }
  // A blank at either end is not seen: "Film " would show as "Film".
  if ((first >= 0 && looksBlank(first)) || (last >= 0 && looksBlank(last))) return NameFault::EdgeBlank;
  // Marks alone show as nothing, or join the name of the folder above.
  if (first >= 0 && !base) return NameFault::Baseless;
  return NameFault::None;
}

bool isSafeName(std::string_view name) { return nameFault(name) == NameFault::None; }

std::filesystem::path u8path(std::string_view utf8) {
  // A char8_t source is taken as UTF-8, whatever the narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const std::filesystem::path& p) {
  // u8string gives the path as UTF-8 bytes, which are copied into a plain std::string.
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace platform
