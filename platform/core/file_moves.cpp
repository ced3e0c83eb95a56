#include "platform/core/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "platform/core/files.h"

namespace fs = std::filesystem;

namespace platform {
namespace {


std::string errnoText(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A failed step with its errno.
MoveResult failure(std::string_view what, MoveOutcome outcome = MoveOutcome::Failed) {
  const int code = errno;
  return {outcome, std::string(what) + ": " + std::strerror(code), code};
}

// Flushes a folder's entries (a rename or unlink in it) to disk.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool unlinkFile(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

int openRead(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }

bool readFull(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Both regular files with the same bytes.
bool sameContents(const fs::path& a, const fs::path& b, std::stop_token stop) {
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  const int fa = openRead(a);
  const int fb = openRead(b);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    if (stop.stop_requested()) {
      same = false;
      break;
    }
    std::size_t na = 0, nb = 0;
    if (!readFull(fa, ba.data(), ba.size(), na) || !readFull(fb, bb.data(), bb.size(), nb) || na != nb ||
        std::memcmp(ba.data(), bb.data(), na) != 0) {
      same = false;
      break;
    }
    if (na == 0) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// Write-back of a copy while it runs: each chunk written is handed to the disk at once,
// and the copy waits for the oldest of the chunks in flight once there are kInFlight of
// them, so that little stands dirty in memory and the final fsync finds little left.
class WriteBehind {
 public:
  WriteBehind(int fd, std::uint64_t total, const CopyProgress& progress)
      : fd_(fd), total_(total), progress_(progress) {}
  void written(off_t offset, off_t length) {
    if (length <= 0) return;
    if (progress_) progress_(static_cast<std::uint64_t>(offset + length), total_);
    ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
    chunks_.push_back({offset, length});
    if (chunks_.size() > kInFlight) {
      const auto [o, l] = chunks_.front();
      chunks_.pop_front();
      ::sync_file_range(fd_, o, l, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      // On disk now: its pages need not stay in memory (keeping them slows the copy
      // down where the page cache is tight).
      ::posix_fadvise(fd_, o, l, POSIX_FADV_DONTNEED);
    }
  }

 private:
  int fd_;
  std::uint64_t total_;
  const CopyProgress& progress_;
  static constexpr std::size_t kInFlight = 4;
  std::deque<std::pair<off_t, off_t>> chunks_;
};

enum class KernelCopy { Done, Failed, Unsupported };

// One kernel copy call after another until the end of in. Unsupported only when the
// first call is refused with one of the given errors: nothing has been copied then.
template <class Call>
KernelCopy copyInKernel(Call call, std::initializer_list<int> unsupported, WriteBehind& writeBehind, off_t& done,
                        std::stop_token stop, std::string& error) {
  for (;;) {
    if (stop.stop_requested()) {
      error = "stopped";
      return KernelCopy::Failed;
    }
    const ssize_t n = call();
    if (n > 0) {
      writeBehind.written(done, n);
      done += n;
      continue;
    }
    if (n == 0) return KernelCopy::Done;
    if (errno == EINTR) continue;
    if (done == 0 && std::find(unsupported.begin(), unsupported.end(), errno) != unsupported.end())
      return KernelCopy::Unsupported;
    error = errnoText("copy");
    return KernelCopy::Failed;
  }
}

// Copies every byte of in to out. False on a failure or a stop request.
bool copyBytes(int in, int out, std::uint64_t total, const CopyProgress& progress, std::stop_token stop,
               std::string& error) {
  constexpr std::size_t kChunk = 8 << 20;
  WriteBehind writeBehind(out, total, progress);
  off_t done = 0;
  // Within one file system the kernel may share or copy the extents; across file systems
  // it still copies page to page, without a buffer here.
  KernelCopy copied = copyInKernel([&] { return ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0); },
                                   {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}, writeBehind, done, stop, error);
  if (copied == KernelCopy::Unsupported)
    copied = copyInKernel([&] { return ::sendfile(out, in, nullptr, kChunk); }, {EINVAL, ENOSYS, EOPNOTSUPP},
                          writeBehind, done, stop, error);
  if (copied != KernelCopy::Unsupported) return copied == KernelCopy::Done;
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(kChunk);
  for (;;) {
    if (stop.stop_requested()) {
      error = "stopped";
      return false;
    }
    std::size_t got = 0;
    if (!readFull(in, buffer.data(), buffer.size(), got)) {
      error = errnoText("read");
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(out, std::string_view(buffer.data(), got))) {
      error = errnoText("write");
      return false;
    }
    writeBehind.written(done, static_cast<off_t>(got));
    done += static_cast<off_t>(got);
  }
}

}  // namespace

fs::path copyTemporaryPath(const fs::path& to) { return to.parent_path() / ("." + to.filename().string() + ".moving"); }

bool isCopyLeftoverName(std::string_view name) {
  return name.size() > 8 && name.front() == '.' && name.ends_with(".moving");
}

bool removeCopyLeftover(const fs::path& file) {
  struct stat st {};
  return isCopyLeftoverName(file.filename().string()) && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::unlink(file.c_str()) == 0;
}

namespace {

// The copy of a source already looked at (`src`, by lstat): it must still be that file.
MoveResult copyLookedAt(const fs::path& from, const struct stat& src, const fs::path& to,
                        const CopyProgress& progress, std::stop_token stop) {
  const fs::path temp = copyTemporaryPath(to);
  // Left by a crash; one that cannot go says why the target's disk takes no copy.
  if (!unlinkFile(temp)) return failure("remove leftover " + temp.filename().string());
  const int in = openRead(from);
  if (in < 0) return failure("open source");
  struct stat opened {};
  if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != src.st_ino) {
    ::close(in);
    return {MoveOutcome::Failed, "source changed"};
  }
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    MoveResult r = failure("create copy");
    ::close(in);
    return r;
  }
  std::string error;
  bool ok = copyBytes(in, out, static_cast<std::uint64_t>(opened.st_size), progress, stop, error);
  int code = ok || error == "stopped" ? 0 : errno;
  ::close(in);
  if (ok) {
    ::fchmod(out, opened.st_mode & 0777);
    struct stat written {};
    if (::fstat(out, &written) != 0 || written.st_size != opened.st_size) {
      ok = false;
      error = "copy incomplete";
    } else if (::fsync(out) != 0) {
      ok = false;
      code = errno;
      error = errnoText("fsync");
    }
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    code = errno;
    error = errnoText("close copy");
  }
  if (!ok) {
    unlinkFile(temp);
    return {MoveOutcome::Failed, error, code};
  }
  if (!renameWithoutReplacing(temp, to)) {
    MoveResult r = failure("rename copy", errno == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed);
    unlinkFile(temp);
    return r;
  }
  syncFolder(to.parent_path());
  return {MoveOutcome::Copied, {}};
}

}  // namespace

MoveResult copyAcrossFileSystems(const fs::path& from, const fs::path& to, const CopyProgress& progress,
                                 std::stop_token stop) {
  struct stat src {};
  if (::lstat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return {MoveOutcome::SourceMissing, "no file"};
  return copyLookedAt(from, src, to, progress, stop);
}

MoveResult moveWithoutReplacing(const fs::path& from, const fs::path& to, const MoveOptions& options,
                                std::stop_token stop) {
  auto removeSource = [&](const fs::path& p) {
    return options.removeSource ? options.removeSource(p) : ::unlink(p.c_str()) == 0;
  };
  struct stat src {};
  if (::lstat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return {MoveOutcome::SourceMissing, "no file"};

  struct stat dst {};
  if (::lstat(to.c_str(), &dst) == 0) {
    // A whole copy left by an interrupted move: finish it.
    if (sameContents(from, to, stop)) {
      if (!removeSource(from)) return failure("source not deleted");
      syncFolder(from.parent_path());
      return {MoveOutcome::AlreadyThere, {}};
    }
    return {MoveOutcome::TargetExists, "target exists"};
  }
  if (errno != ENOENT) return failure("target");

  if (!options.forceCopy) {
    if (renameWithoutReplacing(from, to)) {
      syncFolder(to.parent_path());
      syncFolder(from.parent_path());
      return {MoveOutcome::Renamed, {}};
    }
    if (errno == EEXIST) return {MoveOutcome::TargetExists, "target exists"};
    if (errno != EXDEV && errno != EPERM) return failure("rename");
  }

  // Another file system: the copy lies under a temporary name until it is whole on disk.
  MoveResult copied = copyLookedAt(from, src, to, options.progress, stop);
  if (copied.outcome != MoveOutcome::Copied) return copied;
  if (!removeSource(from)) {
    // Two whole files would stand for one task: the new one goes again.
    MoveResult r = failure("source not deleted");
    ::unlink(to.c_str());
    syncFolder(to.parent_path());
    return r;
  }
  syncFolder(from.parent_path());
  return copied;
}

}  // namespace platform
