#include "vodstream/movie.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "vodstream/vcl.h"
#include "vodstream/zqcommon.h"

#ifndef VODSTREAM_MAKER_URL
#define VODSTREAM_MAKER_URL "http://www.example.com/"
#endif

namespace vodstream {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The last position of Sub in Text, ASCII letters compared without case.
size_t lastTextPos(const std::string& Sub, const std::string& Text) {
  if (Sub.empty() || Sub.size() > Text.size()) return std::string::npos;
  for (size_t i = Text.size() - Sub.size() + 1; i-- > 0;)
    if (SameTextAt(Sub, Text, static_cast<int>(i) + 1)) return i;
  return std::string::npos;
}

}  // namespace

bool HasMovieExtension(const std::string& Separator, const std::string& Target) {
  try {
    size_t at = lastTextPos(Separator, Target);
    if (at == std::string::npos) return false;
    std::string ext = Target.substr(at + Separator.size());
    for (char& c : ext) c = lowerAscii(c);
    return !ext.empty() && std::string_view(MovieExtensions).find(ext) != std::string_view::npos;
  } catch (...) {
    return false;
  }
}

std::string ExtractMoviePath(const std::string& Target) {
  try {
    if (!HasMovieExtension(".", Target)) return {};
    size_t at = Target.find("progid");
    std::string_view rest = std::string_view(Target).substr(at == std::string::npos ? 0 : at);
    static constexpr std::string_view key = "progid=";
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size();) {
      if (rest.compare(i, key.size(), key) == 0) {
        i += key.size();
      } else {
        path += rest[i++];
      }
    }
    return path;
  } catch (...) {
    LogRefusedTarget(Target);
    return {};
  }
}

std::string TargetForLog(const std::string& Target) {
  constexpr size_t kKept = 256;
  if (Target.size() <= kKept) return Target;
  // Cut on a GBK character's end: a lead byte 0x81-0xFE takes the byte after it along.
  size_t at = 0;
  while (at < Target.size()) {
    auto b = static_cast<unsigned char>(Target[at]);
    size_t len = b >= 0x81 && b <= 0xFE && at + 1 < Target.size() ? 2 : 1;
    if (at + len > kKept) break;
    at += len;
  }
  return Target.substr(0, at) + "...";
}

void LogRefusedTarget(const std::string& Target) {
  try {
    WriteLog(TargetForLog(Target) + Ansi("    取得电影ID出错！非法访问！  "));
  } catch (...) {
    // a log that cannot be written does not stop the answer
  }
}

int64_t RangeCount(int64_t RangeStart, int64_t RangeEnd) {
  if (RangeStart < 0 || RangeEnd < 0) return -1;
  int64_t span = RangeEnd - RangeStart;  // both are 0 or more: no overflow
  return span == INT64_MAX ? INT64_MAX : span + 1;
}

const std::string& DefaultPage() {
  static const std::string page = Ansi(
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">"
      "<title>vuzodi</title></head><body><h1>jyR</h1><hr><a href=\"" VODSTREAM_MAKER_URL
      "\">jyr影视系统2010</a><br>这是电影传输程序(1.3)，您不能直接访问!</body></html>");
  return page;
}

bool IsSafeName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == ".." || Name.size() > 255) return false;
  for (char c : Name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::optional<MoviePath> SplitMoviePath(std::string_view AnsiPath) {
  // Decoded first: a GBK trail byte may be 0x5C, which is no separator.
  std::optional<std::string> text = Utf8FromAnsi(AnsiPath);
  if (!text || text->size() < 3) return std::nullopt;
  const std::string& s = *text;
  char letter = s[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z' || s[1] != ':' || (s[2] != '\\' && s[2] != '/')) return std::nullopt;
  std::vector<std::string> names;
  size_t start = 3;
  for (;;) {
    size_t sep = s.find_first_of("\\/", start);
    names.push_back(s.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (names.size() < 2 || names[0].size() != 5 || !SameTextAt("Movie", names[0], 1)) return std::nullopt;
  for (const std::string& n : names)
    if (!IsSafeName(n)) return std::nullopt;
  MoviePath result;
  result.Drive = letter;
  result.Names.assign(names.begin() + 1, names.end());
  return result;
}

namespace {

// Names are resolved to an O_PATH descriptor, which opens nothing: a device or a FIFO
// is looked at (fstat) and never opened. Only a regular file is then opened for reading.
constexpr int kPathFlags = O_PATH | O_CLOEXEC;

// One system call that resolves the names and refuses any way out of the folder
// (".." or a link leading outside, absolute links too); -1 with errno otherwise.
int openBeneath(int dir, const std::string& relative, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
#else
  errno = ENOSYS;
  return -1;
#endif
}

// A name that leads nowhere is a missing file; other failures (no descriptors or memory
// left) raise, as a file that cannot be opened does.
MovieLookup notThere(int err) {
  if (err == ENOENT || err == ENOTDIR || err == EACCES || err == ENAMETOOLONG) return MovieLookup::Missing;
  vcl::RaiseLastOSError(err);
}

// The slow way, for what openat2 does not settle (absolute links that stay inside, older
// systems): resolve every link, check that the file lies inside, take what was found.
MovieLookup openResolved(const std::string& root, const std::string& file, int& fd, std::string& name) {
  char realRoot[PATH_MAX];
  if (!::realpath(root.c_str(), realRoot)) return notThere(errno);
  char realFile[PATH_MAX];
  if (!::realpath(file.c_str(), realFile)) return errno == ELOOP ? MovieLookup::Refused : notThere(errno);
  std::string inside = std::string(realRoot) == "/" ? "/" : std::string(realRoot) + "/";
  if (std::string_view(realFile).substr(0, inside.size()) != inside) return MovieLookup::Refused;
  do {
    fd = ::open(realFile, kPathFlags | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return notThere(errno);
  name = realFile;
  return MovieLookup::Found;
}

// Opens for reading the regular file that an O_PATH descriptor holds, through its entry
// in /proc (the same file, whatever happened to its name meanwhile).
int reopenForReading(int pathFd) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd;
  do {
    fd = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool sameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || SameTextAt(a, b, 1));
}

// The entry of an open folder whose name equals Name without regard to ASCII case (the
// smallest such name when there are several); empty when there is none.
std::string entryIgnoringCase(int dirFd, const std::string& Name) {
  int fd;
  do {
    fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return {};
  }
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != ".." && sameTextAscii(n, Name) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

// A folder opened as a place (O_PATH); -1 with errno otherwise.
int openFolder(int at, const std::string& path) {
  int fd;
  do {
    fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool noSuchFolder(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES || err == ELOOP; }

// A drive's Movie folder, held open; Path is the name it was found under.
struct MovieFolder {
  int Fd = -1;
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  ~MovieFolder() {
    if (Fd >= 0) ::close(Fd);
  }
};

// <run dir>/drives/L/Movie, or the names that Windows takes for them: the drive letter
// and "Movie" without regard to ASCII case, the exact names first. None when there is
// no such folder; running out of descriptors or memory raises.
std::shared_ptr<MovieFolder> findMovieFolder(const std::string& runDir, char letter) {
  auto folder = std::make_shared<MovieFolder>();
  for (char l : {letter, static_cast<char>(letter + 32)}) {
    const std::string drive = runDir + "/drives/" + std::string(1, l);
    int driveFd = openFolder(AT_FDCWD, drive);
    if (driveFd < 0) {
      if (noSuchFolder(errno)) continue;
      vcl::RaiseLastOSError();
    }
    std::string movie = "Movie";
    int fd = openFolder(driveFd, movie);
    if (fd < 0 && noSuchFolder(errno)) {
      movie = entryIgnoringCase(driveFd, movie);
      if (!movie.empty()) fd = openFolder(driveFd, movie);
    }
    const int err = errno;
    ::close(driveFd);
    if (fd < 0) {
      if (movie.empty() || noSuchFolder(err)) return nullptr;
      vcl::RaiseLastOSError(err);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      vcl::RaiseLastOSError();
    }
    folder->Fd = fd;
    folder->Path = drive + "/" + movie;
    folder->Dev = st.st_dev;
    folder->Ino = st.st_ino;
    return folder;
  }
  return nullptr;
}

bool leadsTo(const std::string& path, const MovieFolder& folder) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == folder.Dev && st.st_ino == folder.Ino;
}

// The Movie folder of a drive. Each drive's stays open while its name still leads to it
// (one stat a request, where opening and closing it would take two); the exact name
// that turns up beside a case variant replaces it.
std::shared_ptr<MovieFolder> movieFolder(char letter) {
  struct Slot {
    std::mutex Lock;
    std::string RunDir;
    std::shared_ptr<MovieFolder> Folder;
  };
  static Slot slots[26];
  Slot& slot = slots[letter - 'A'];
  const std::string runDir = RunDirectory();
  std::shared_ptr<MovieFolder> folder;
  {
    std::lock_guard<std::mutex> g(slot.Lock);
    if (slot.RunDir == runDir) folder = slot.Folder;
  }
  if (folder) {
    const std::string exact = runDir + "/drives/" + std::string(1, letter) + "/Movie";
    struct stat st{};
    if (leadsTo(folder->Path, *folder) && (folder->Path == exact || ::stat(exact.c_str(), &st) != 0)) return folder;
  }
  folder = findMovieFolder(runDir, letter);
  std::lock_guard<std::mutex> g(slot.Lock);
  slot.RunDir = runDir;
  slot.Folder = folder;
  return folder;
}

// The names below a Movie folder as they lie on the disk: each the exact name when it
// exists, else one that equals it without regard to ASCII case. False when a name has
// no such entry. A folder that cannot be reached beneath the Movie folder keeps the rest
// as written: opening the whole path decides about it.
bool namesOnDisk(int movieFd, const std::vector<std::string>& names, std::string& relative) {
  relative.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    int dir = movieFd;
    if (i > 0) {
      dir = openBeneath(movieFd, relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        for (; i < names.size(); ++i) relative += "/" + names[i];
        return true;
      }
    }
    struct stat st{};
    std::string name = names[i];
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) name = entryIgnoringCase(dir, name);
    if (dir != movieFd) ::close(dir);
    if (name.empty()) return false;
    relative += (i ? "/" : "") + name;
  }
  return true;
}

}  // namespace

MovieLookup OpenMovieFile(const std::string& AnsiPath, FileHandleRecord& File, std::string& NativePath) {
  std::optional<MoviePath> path = SplitMoviePath(AnsiPath);
  if (!path) return MovieLookup::Refused;
  std::shared_ptr<MovieFolder> folder = movieFolder(path->Drive);
  if (!folder) return MovieLookup::Missing;
  std::string relative;
  for (const std::string& n : path->Names) relative += (relative.empty() ? "" : "/") + n;
  // The name the content type is taken from: the path as the request wrote it.
  std::string name = folder->Path + "/" + relative;

  int fd = openBeneath(folder->Fd, relative, kPathFlags);
  int err = errno;
  if (fd < 0 && (err == ENOENT || err == ENOTDIR)) {
    // Windows names are not case-sensitive: the same names in another ASCII case.
    std::string onDisk;
    if (!namesOnDisk(folder->Fd, path->Names, onDisk) || onDisk == relative) return MovieLookup::Missing;
    relative = onDisk;
    fd = openBeneath(folder->Fd, relative, kPathFlags);
    err = errno;
    if (fd < 0 && (err == ENOENT || err == ENOTDIR)) return MovieLookup::Missing;
  }
  if (fd < 0) {
    std::string resolved;
    MovieLookup r = openResolved(folder->Path, folder->Path + "/" + relative, fd, resolved);
    if (r != MovieLookup::Found) return r;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? MovieLookup::Missing : MovieLookup::Refused;
  }
  int pathFd = fd;
  fd = reopenForReading(pathFd);
  int openErr = errno;
  ::close(pathFd);
  if (fd < 0) vcl::RaiseLastOSError(openErr);
  File.HasStat = true;
  File.Size = static_cast<int64_t>(st.st_size);
  File.WriteTimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  File.WriteTimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  try {
    FileLockShare(fd, 1);
  } catch (...) {
    ::close(fd);
    throw;
  }
  File.Handle = fd;
  File.Mode = 1;
  NativePath = name;
  return MovieLookup::Found;
}

}  // namespace vodstream
