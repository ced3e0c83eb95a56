#include "vodstream/movie_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>

#include "vodstream/ascii_text.h"
#include "vodstream/monotonic_clock.h"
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
constexpr int64_t kFolderIdleMs = 2000;   // a drive's Movie folder is let go this long after its last request
constexpr int64_t kFolderCheckMs = 1000;  // a folder found is trusted this long before its name is looked at again
constexpr int kFoldedTries = 64;          // paths tried in other cases for one request, at most
constexpr size_t kIndexedNames = 500000;  // names held in all folded indexes together, at most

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

// The path of what a descriptor holds, as the system resolved it.
std::string pathOf(int fd) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(self, buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A name that leads nowhere is a missing file; other failures (no descriptors or memory
// left) end the exchange, as a file that cannot be opened does.
bool nothingThere(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES || err == ENAMETOOLONG; }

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

int openFolder(int at, const std::string& path) {
  int fd;
  do {
    fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool noSuchFolder(int err) { return err == ENOENT || err == ENOTDIR || err == EACCES || err == ELOOP; }

// ---- folded indexes: the names of a folder by their lower-case form

std::atomic<size_t> namesLimit{kIndexedNames};
std::atomic<size_t> namesHeld{0};  // in every index alive: kept, being listed, or still read

// Compares two names by their lower-case form, then by their bytes.
int compareFolded(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(lowerAscii(a[i])), y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// A folder's names, each ended by a NUL, and their starts in order of their lower-case
// form (then of their bytes): about a name's length and 5 bytes a name.
struct FoldedIndex {
  timespec mtime{};
  bool settled = false;  // listed well after its last change: a later change moves its time
  std::string names;
  std::vector<uint32_t> order;
  size_t charged = 0;  // names counted in namesHeld
  uint64_t used = 0;
  ~FoldedIndex() { namesHeld.fetch_sub(charged); }
  std::string_view name(uint32_t start) const { return std::string_view(names.data() + start); }
};

using FolderKey = std::pair<dev_t, ino_t>;
// A listing under way; lookups in the same folder wait for it instead of listing too.
struct Listing {
  bool done = false;
  std::shared_ptr<FoldedIndex> index;
};

std::mutex indexLock;
std::map<FolderKey, std::shared_ptr<FoldedIndex>> indexes;
std::map<FolderKey, std::shared_ptr<Listing>> listingsUnderWay;
std::condition_variable listed;
uint64_t uses = 0;
std::atomic<uint64_t> listings{0};

// Lets the least recently used kept index go (under indexLock); false when none is kept.
bool dropOldestIndex() {
  if (indexes.empty()) return false;
  auto oldest = indexes.begin();
  for (auto it = indexes.begin(); it != indexes.end(); ++it)
    if (it->second->used < oldest->second->used) oldest = it;
  indexes.erase(oldest);
  return true;
}

// Counts one more name against the limit, letting kept indexes go for it; false when the
// names of listings under way and of indexes still read leave no room.
bool chargeName(FoldedIndex& index) {
  for (size_t held = namesHeld.load();;) {
    if (held < namesLimit.load()) {
      if (!namesHeld.compare_exchange_weak(held, held + 1)) continue;
      ++index.charged;
      return true;
    }
    std::lock_guard<std::mutex> g(indexLock);
    if (!dropOldestIndex()) return false;
    held = namesHeld.load();
  }
}

// Lists a folder; none when it cannot be read or its names find no room.
std::shared_ptr<FoldedIndex> listFolder(int dirFd, const struct stat& st) {
  listings.fetch_add(1);
  int fd;
  do {
    fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return nullptr;
  }
  auto index = std::make_shared<FoldedIndex>();
  index->mtime = st.st_mtim;
  bool room = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!(room = chargeName(*index))) break;
    index->order.push_back(static_cast<uint32_t>(index->names.size()));
    index->names.append(n).push_back('\0');
  }
  ::closedir(d);
  if (!room) return nullptr;
  index->names.shrink_to_fit();
  index->order.shrink_to_fit();
  const FoldedIndex& ix = *index;
  std::sort(index->order.begin(), index->order.end(), [&ix](uint32_t a, uint32_t b) {
    const int c = compareFolded(ix.name(a), ix.name(b));
    return c != 0 ? c < 0 : ix.name(a) < ix.name(b);
  });
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t age = (now.tv_sec - st.st_mtim.tv_sec) * 1000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
  index->settled = age > 20;  // file times move in ticks of a few milliseconds
  return index;
}

// The folder's index, made again when the folder has changed since (dev, ino, mtime); one
// listing of a folder at a time.
std::shared_ptr<const FoldedIndex> foldedIndex(int dirFd) {
  struct stat st{};
  if (::fstat(dirFd, &st) != 0) return nullptr;
  const FolderKey key(st.st_dev, st.st_ino);
  std::shared_ptr<Listing> mine;
  {
    std::unique_lock<std::mutex> g(indexLock);
    auto it = indexes.find(key);
    if (it != indexes.end() && it->second->settled && it->second->mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second->mtime.tv_nsec == st.st_mtim.tv_nsec) {
      it->second->used = ++uses;
      return it->second;
    }
    if (auto under = listingsUnderWay.find(key); under != listingsUnderWay.end()) {
      const std::shared_ptr<Listing> other = under->second;
      listed.wait(g, [&] { return other->done; });
      return other->index;
    }
    mine = std::make_shared<Listing>();
    listingsUnderWay[key] = mine;
  }
  std::shared_ptr<FoldedIndex> index = listFolder(dirFd, st);
  std::lock_guard<std::mutex> g(indexLock);
  if (index) {
    index->used = ++uses;
    indexes[key] = index;
  }
  mine->index = index;
  mine->done = true;
  listingsUnderWay.erase(key);
  listed.notify_all();
  return index;
}

// The entries of a folder that equal `name` without regard to ASCII case, in byte order.
std::vector<std::string> sameNameInOtherCase(int dirFd, const std::string& name) {
  std::shared_ptr<const FoldedIndex> index = foldedIndex(dirFd);
  if (!index) return {};
  const FoldedIndex& ix = *index;
  auto first = std::lower_bound(ix.order.begin(), ix.order.end(), name,
                                [&ix](uint32_t a, const std::string& n) { return compareFolded(ix.name(a), n) < 0; });
  std::vector<std::string> same;
  for (auto it = first; it != ix.order.end() && compareFolded(ix.name(*it), name) == 0; ++it)
    same.emplace_back(ix.name(*it));
  return same;
}

// ---- the Movie folders

// A drive's Movie folder, held open while requests come; `path` is the name it was found
// under, `real` where it lies.
struct MovieFolder {
  UniqueFd fd;
  std::string path;
  std::string real;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Opens `relative` below the folder without leaving it; -1 with errno otherwise (EXDEV:
// it leads outside). An absolute link, or ".." in a link's text, is resolved as the system
// does, and the descriptor opened must then lie inside the folder: the check is made on
// what was opened, not on a name that may change meanwhile.
int openInside(const MovieFolder& folder, const std::string& relative, int flags) {
  int fd = openBeneath(folder.fd.get(), relative, flags);
  if (fd >= 0 || (errno != EXDEV && errno != ELOOP)) return fd;
  do {
    fd = ::openat(folder.fd.get(), relative.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) errno = EXDEV;
    return -1;
  }
  const std::string path = pathOf(fd);
  const std::string inside = folder.real == "/" ? "/" : folder.real + "/";
  if (path.compare(0, inside.size(), inside) != 0 || path.size() == inside.size()) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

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
      const std::vector<std::string> other = sameNameInOtherCase(driveFd.get(), movie);
      movie = other.empty() ? std::string() : other.front();
      if (!movie.empty()) fd.reset(openFolder(driveFd.get(), movie));
    }
    if (!fd) {
      if (movie.empty() || noSuchFolder(errno)) return nullptr;
      throwSystemError("open");
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throwSystemError("fstat");
    auto folder = std::make_shared<MovieFolder>();
    folder->real = pathOf(fd.get());
    if (folder->real.empty()) throwSystemError("readlink");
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

struct FolderSlot {
  std::mutex lock;
  std::string runDir;
  std::shared_ptr<MovieFolder> folder;
  int64_t checkedAt = 0;
  int64_t usedAt = 0;
};
FolderSlot folderSlots[26];
std::atomic<int64_t> releaseDue{INT64_MAX};

// The Movie folder of a drive. It stays open while requests come and its name still
// leads to it (looked at once a second); the exact name that turns up beside a case
// variant replaces it.
std::shared_ptr<MovieFolder> movieFolder(char letter) {
  FolderSlot& slot = folderSlots[letter - 'A'];
  const std::string runDir = runDirectory();
  const int64_t now = monotonicMs();
  std::lock_guard<std::mutex> g(slot.lock);
  if (slot.folder && slot.runDir == runDir) {
    const std::string exact = runDir + "/drives/" + std::string(1, letter) + "/Movie";
    struct stat st{};
    if (now - slot.checkedAt < kFolderCheckMs ||
        (leadsTo(slot.folder->path, *slot.folder) &&
         (slot.folder->path == exact || ::stat(exact.c_str(), &st) != 0))) {
      if (now - slot.checkedAt >= kFolderCheckMs) slot.checkedAt = now;
      slot.usedAt = now;
      return slot.folder;
    }
  }
  slot.runDir = runDir;
  slot.folder = findMovieFolder(runDir, letter);
  slot.checkedAt = slot.usedAt = now;
  if (slot.folder) {
    int64_t due = releaseDue.load();
    while (now + kFolderIdleMs < due && !releaseDue.compare_exchange_weak(due, now + kFolderIdleMs)) {
    }
  }
  return slot.folder;
}

// The file a path names in another ASCII case: at each level the exact name first, then
// every entry that equals it without regard to case, in byte order, until one leads on.
// `outside` tells that a way led out of the folder.
bool findInOtherCase(const MovieFolder& folder, const std::vector<std::string>& names, size_t level, int dirFd,
                     const std::string& prefix, bool exactSoFar, int& tries, UniqueFd& found, bool& outside) {
  const bool last = level + 1 == names.size();
  std::vector<std::string> candidates{names[level]};
  for (std::string& n : sameNameInOtherCase(dirFd, names[level]))
    if (n != names[level]) candidates.push_back(std::move(n));
  for (const std::string& name : candidates) {
    const bool exact = exactSoFar && name == names[level];
    if (last && exact) continue;  // the path as written was tried first
    if (--tries < 0) return false;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    UniqueFd fd(openInside(folder, relative, last ? kPathFlags : kPathFlags | O_DIRECTORY));
    if (!fd) {
      if (errno == EXDEV)
        outside = true;
      else if (!nothingThere(errno))
        throwSystemError("open");
      continue;
    }
    if (last) {
      found = std::move(fd);
      return true;
    }
    if (findInOtherCase(folder, names, level + 1, fd.get(), relative, exact, tries, found, outside)) return true;
  }
  return false;
}

}  // namespace

uint64_t folderListings() { return listings.load(); }

size_t indexedNames() { return namesHeld.load(); }

size_t setIndexedNamesLimit(size_t names) {
  const size_t was = namesLimit.exchange(names);
  std::lock_guard<std::mutex> g(indexLock);
  while (namesHeld.load() > names && dropOldestIndex()) {
  }
  return was;
}

int64_t folderReleaseDue() { return releaseDue.load(); }

void releaseIdleFolders(int64_t now) {
  if (now < releaseDue.load()) return;
  int64_t next = INT64_MAX;
  for (FolderSlot& slot : folderSlots) {
    std::lock_guard<std::mutex> g(slot.lock);
    if (!slot.folder) continue;
    if (now - slot.usedAt >= kFolderIdleMs)
      slot.folder.reset();  // a request still under way keeps it until it ends
    else
      next = std::min(next, slot.usedAt + kFolderIdleMs);
  }
  releaseDue.store(next);
}

Lookup openMovieFile(std::string_view gbkPath, MovieFile& file) {
  const std::optional<MoviePath> path = splitMoviePath(gbkPath);
  if (!path) return Lookup::Refused;
  const std::shared_ptr<MovieFolder> folder = movieFolder(path->drive);
  if (!folder) return Lookup::Missing;
  std::string relative;
  for (const std::string& n : path->names) relative += (relative.empty() ? "" : "/") + n;

  // The usual way: the name as written is looked at, and only a regular file is opened,
  // beneath the folder. A FIFO put in its place meanwhile opens without waiting (and is
  // not sent); a file put there is one inside the folder all the same.
  struct stat st{};
  UniqueFd readable;
  if (::fstatat(folder->fd.get(), relative.c_str(), &st, 0) == 0) {
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? Lookup::Missing : Lookup::Refused;
    readable.reset(openBeneath(folder->fd.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!readable && errno != EXDEV && errno != ELOOP) {
      if (nothingThere(errno)) return Lookup::Missing;
      throwSystemError("open");
    }
  } else if (!nothingThere(errno) && errno != ELOOP) {
    throwSystemError("stat");
  }
  if (!readable) {
    // A link that leaves the folder's tree, or a name in another case: resolved to a
    // place first, decided on that, and only then opened.
    UniqueFd fd(openInside(*folder, relative, kPathFlags));
    if (!fd) {
      if (errno == EXDEV) return Lookup::Refused;
      if (!nothingThere(errno)) throwSystemError("open");
      // Windows names are not case-sensitive: the same names in another ASCII case.
      int tries = kFoldedTries;
      bool outside = false;
      if (!findInOtherCase(*folder, path->names, 0, folder->fd.get(), "", true, tries, fd, outside))
        return outside ? Lookup::Refused : Lookup::Missing;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return S_ISDIR(st.st_mode) ? Lookup::Missing : Lookup::Refused;
    readable.reset(reopenForReading(fd.get()));
    if (!readable) throwSystemError("open");
  }
  // The size, time and type are those of the file opened: its name may lead elsewhere
  // by now, or may have led elsewhere when it was looked at.
  if (::fstat(readable.get(), &st) != 0) throwSystemError("fstat");
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? Lookup::Missing : Lookup::Refused;
  // Shared for reading: a writer's exclusive lock keeps the file from being sent.
  if (::flock(readable.get(), LOCK_SH | LOCK_NB) != 0) throwSystemError("flock");
  file.fd = std::move(readable);
  file.size = static_cast<int64_t>(st.st_size);
  file.mtime = st.st_mtim;
  // The name the content type is taken from: the path as the request wrote it.
  file.name = folder->path + "/" + relative;
  return Lookup::Found;
}

}  // namespace vodstream
