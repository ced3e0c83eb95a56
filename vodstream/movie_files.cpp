#include "vodstream/movie_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include "vodstream/ascii_text.h"
#include "vodstream/run_log.h"
#include "vodstream/system_error.h"

namespace vodstream {

bool hasMovieExtension(std::string_view separator, std::string_view target) {
  if (separator.empty() || separator.size() > target.size()) return false;
  for (size_t i = target.size() - separator.size() + 1; i-- > 0;) {
    if (!sameTextAt(separator, target, i)) continue;
    std::string ext(target.substr(i + separator.size()));
    for (char& c : ext) c = lowerAscii(c);
    return !ext.empty() && kMovieExtensions.find(ext) != std::string_view::npos;
  }
  return false;
}

std::string extractMoviePath(std::string_view target) {
  if (!hasMovieExtension(".", target)) return {};
  const size_t at = target.find("progid");
  const std::string_view rest = target.substr(at == std::string_view::npos ? 0 : at);
  constexpr std::string_view key = "progid=";
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size();) {
    if (rest.compare(i, key.size(), key) == 0)
      i += key.size();
    else
      path += rest[i++];
  }
  return path;
}

std::string decodeBlanks(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 3;
    } else {
      out += path[i++];
    }
  }
  return out;
}

std::string targetForLog(std::string_view target) {
  constexpr size_t kKept = 256;
  if (target.size() <= kKept) return std::string(target);
  // Cut on a GBK character's end: a lead byte 0x81-0xFE takes the byte after it along.
  size_t at = 0;
  while (at < target.size()) {
    const auto b = static_cast<unsigned char>(target[at]);
    const size_t len = b >= 0x81 && b <= 0xFE && at + 1 < target.size() ? 2 : 1;
    if (at + len > kKept) break;
    at += len;
  }
  return std::string(target.substr(0, at)) + "...";
}

void logRefusedTarget(std::string_view target) {
  try {
    writeLog(targetForLog(target) + gbk("    取得电影ID出错！非法访问！  "));
  } catch (const SystemError&) {
    // a log that cannot be written does not stop the answer
  }
}

bool isSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::optional<MoviePath> splitMoviePath(std::string_view gbkPath) {
  // Decoded first: a GBK trail byte may be 0x5C, which is no separator.
  const std::optional<std::string> text = utf8FromGbk(gbkPath);
  if (!text || text->size() < 3) return std::nullopt;
  const std::string& s = *text;
  const char letter = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 32 : s[0]);
  if (letter < 'A' || letter > 'Z' || s[1] != ':' || (s[2] != '\\' && s[2] != '/')) return std::nullopt;
  std::vector<std::string> names;
  for (size_t start = 3;;) {
    const size_t sep = s.find_first_of("\\/", start);
    names.push_back(s.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (names.size() < 2 || !sameText("Movie", names[0])) return std::nullopt;
  for (const std::string& n : names)
    if (!isSafeName(n)) return std::nullopt;
  MoviePath result;
  result.drive = letter;
  result.names.assign(names.begin() + 1, names.end());
  return result;
}

namespace {

// Names are resolved to an O_PATH descriptor, which opens nothing: a device or a FIFO
// is looked at (fstat) and never opened. Only a regular file is then opened for reading.
constexpr int kPathFlags = O_PATH | O_CLOEXEC;

// One system call that resolves the names and refuses any way out of the folder
// (".." or a link leading outside, absolute links too); -1 with errno otherwise.
int openBeneath(int dir, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// A name that leads nowhere is a missing file; other failures (no descriptors or memory
// left) end the exchange, as a file that cannot be opened does.
Lookup notThere(int err) {
  if (err == ENOENT || err == ENOTDIR || err == EACCES || err == ENAMETOOLONG) return Lookup::Missing;
  throwSystemError("open", err);
}

// The slow way, for what openat2 does not settle (absolute links that stay inside):
// resolve every link, check that the file lies inside, take what was found.
Lookup openResolved(const std::string& root, const std::string& file, UniqueFd& fd) {
  char realRoot[PATH_MAX];
  if (!::realpath(root.c_str(), realRoot)) return notThere(errno);
  char realFile[PATH_MAX];
  if (!::realpath(file.c_str(), realFile)) return errno == ELOOP ? Lookup::Refused : notThere(errno);
  const std::string inside = std::string(realRoot) == "/" ? "/" : std::string(realRoot) + "/";
  if (std::string_view(realFile).substr(0, inside.size()) != inside) return Lookup::Refused;
  int f;
  do {
    f = ::open(realFile, kPathFlags | O_NOFOLLOW);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return notThere(errno);
  fd.reset(f);
  return Lookup::Found;
}

// Opens for reading the file an O_PATH descriptor holds, through its entry in /proc
// (the same file, whatever happened to its name meanwhile).
int reopenForReading(int pathFd) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd;
  do {
    fd = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The entry of an open folder whose name equals `name` without regard to ASCII case (the
// smallest such name when there are several); empty when there is none.
std::string entryIgnoringCase(int dirFd, const std::string& name) {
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
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && sameText(n, name) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

int openFolder(int at, const std::string& path) {
  int fd;
  do {
    fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool noSuchFolder(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES || err == ELOOP; }

// A drive's Movie folder, held open; `path` is the name it was found under.
struct MovieFolder {
  UniqueFd fd;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// <run dir>/drives/L/Movie, or the names that Windows takes for them: the drive letter
// and "Movie" without regard to ASCII case, the exact names first.
std::shared_ptr<MovieFolder> findMovieFolder(const std::string& runDir, char letter) {
  for (char l : {letter, static_cast<char>(letter + 32)}) {
    const std::string drive = runDir + "/drives/" + std::string(1, l);
    UniqueFd driveFd(openFolder(AT_FDCWD, drive));
    if (!driveFd) {
      if (noSuchFolder(errno)) continue;
      throwSystemError("open");
    }
    std::string movie = "Movie";
    UniqueFd fd(openFolder(driveFd.get(), movie));
    if (!fd && noSuchFolder(errno)) {
      movie = entryIgnoringCase(driveFd.get(), movie);
      if (!movie.empty()) fd.reset(openFolder(driveFd.get(), movie));
    }
    if (!fd) {
      if (movie.empty() || noSuchFolder(errno)) return nullptr;
      throwSystemError("open");
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throwSystemError("fstat");
    auto folder = std::make_shared<MovieFolder>();
    folder->fd = std::move(fd);
    folder->path = drive + "/" + movie;
    folder->dev = st.st_dev;
    folder->ino = st.st_ino;
    return folder;
  }
  return nullptr;
}

bool leadsTo(const std::string& path, const MovieFolder& folder) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == folder.dev && st.st_ino == folder.ino;
}

// The Movie folder of a drive. Each drive's stays open while its name still leads to it;
// the exact name that turns up beside a case variant replaces it.
std::shared_ptr<MovieFolder> movieFolder(char letter) {
  struct Slot {
    std::mutex lock;
    std::string runDir;
    std::shared_ptr<MovieFolder> folder;
  };
  static Slot slots[26];
  Slot& slot = slots[letter - 'A'];
  const std::string runDir = runDirectory();
  std::shared_ptr<MovieFolder> folder;
  {
    std::lock_guard<std::mutex> g(slot.lock);
    if (slot.runDir == runDir) folder = slot.folder;
  }
  if (folder) {
    const std::string exact = runDir + "/drives/" + std::string(1, letter) + "/Movie";
    struct stat st{};
    if (leadsTo(folder->path, *folder) && (folder->path == exact || ::stat(exact.c_str(), &st) != 0)) return folder;
  }
  folder = findMovieFolder(runDir, letter);
  std::lock_guard<std::mutex> g(slot.lock);
  slot.runDir = runDir;
  slot.folder = folder;
  return folder;
}

// The names below a Movie folder as they lie on the disk: each the exact name when it
// exists, else one equal to it without regard to ASCII case. False when a name has no
// such entry. A folder that cannot be reached beneath the Movie folder keeps the rest
// as written: opening the whole path decides about it.
bool namesOnDisk(int movieFd, const std::vector<std::string>& names, std::string& relative) {
  relative.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    UniqueFd sub;
    int dir = movieFd;
    if (i > 0) {
      sub.reset(openBeneath(movieFd, relative, O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!sub) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        for (; i < names.size(); ++i) relative += "/" + names[i];
        return true;
      }
      dir = sub.get();
    }
    struct stat st{};
    std::string name = names[i];
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) name = entryIgnoringCase(dir, name);
    if (name.empty()) return false;
    relative += (i ? "/" : "") + name;
  }
  return true;
}

}  // namespace

Lookup openMovieFile(std::string_view gbkPath, MovieFile& file) {
  const std::optional<MoviePath> path = splitMoviePath(gbkPath);
  if (!path) return Lookup::Refused;
  const std::shared_ptr<MovieFolder> folder = movieFolder(path->drive);
  if (!folder) return Lookup::Missing;
  std::string relative;
  for (const std::string& n : path->names) relative += (relative.empty() ? "" : "/") + n;
  const std::string name = folder->path + "/" + relative;

  UniqueFd fd(openBeneath(folder->fd.get(), relative, kPathFlags));
  int err = errno;
  if (!fd && (err == ENOENT || err == ENOTDIR)) {
    // Windows names are not case-sensitive: the same names in another ASCII case.
    std::string onDisk;
    if (!namesOnDisk(folder->fd.get(), path->names, onDisk) || onDisk == relative) return Lookup::Missing;
    relative = onDisk;
    fd.reset(openBeneath(folder->fd.get(), relative, kPathFlags));
    err = errno;
    if (!fd && (err == ENOENT || err == ENOTDIR)) return Lookup::Missing;
  }
  if (!fd) {
    const Lookup r = openResolved(folder->path, folder->path + "/" + relative, fd);
    if (r != Lookup::Found) return r;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? Lookup::Missing : Lookup::Refused;
  UniqueFd readable(reopenForReading(fd.get()));
  if (!readable) throwSystemError("open");
  fd.reset();
  // Shared for reading: a writer's exclusive lock keeps the file from being sent.
  if (::flock(readable.get(), LOCK_SH | LOCK_NB) != 0) throwSystemError("flock");
  file.fd = std::move(readable);
  file.size = static_cast<int64_t>(st.st_size);
  file.mtime = st.st_mtim;
  file.name = name;
  return Lookup::Found;
}

}  // namespace vodstream
