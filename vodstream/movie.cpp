#include "vodstream/movie.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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
int openBeneath(int dir, const std::string& relative) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = kPathFlags;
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
  std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  int fd;
  do {
    fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

MovieLookup OpenMovieFile(const std::string& AnsiPath, FileHandleRecord& File, std::string& NativePath) {
  std::optional<MoviePath> path = SplitMoviePath(AnsiPath);
  if (!path) return MovieLookup::Refused;
  const std::string root = RunDirectory() + "/drives/" + std::string(1, path->Drive) + "/Movie";
  std::string relative;
  for (const std::string& n : path->Names) relative += (relative.empty() ? "" : "/") + n;

  int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // No such folder is a missing file; running out of descriptors or memory is a failure.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP) return MovieLookup::Missing;
    vcl::RaiseLastOSError();
  }
  int fd = openBeneath(dir, relative);
  int err = errno;
  ::close(dir);
  std::string name = root + "/" + relative;
  if (fd < 0) {
    if (err == ENOENT || err == ENOTDIR) return MovieLookup::Missing;
    MovieLookup r = openResolved(root, name, fd, name);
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
