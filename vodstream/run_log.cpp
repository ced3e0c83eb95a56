/*
 * Finds the run directory, converts text between UTF-8 and GBK, and appends lines to movie.log in
 * that directory. runDirectory returns an override set by setRunDirectory and guarded by
 * runDirLock, or else the executable's folder, read once from /proc/self/exe. gbk and utf8FromGbk
 * each use a thread_local Converter around iconv, opened on demand. writeLog escapes and stamps
 * the message, then under its own mutex opens the log on every call, rotates it if needed, and
 * writes the line.
 */
#include "vodstream/run_log.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vodstream/system_error.h"
#include "vodstream/unique_fd.h"

namespace vodstream {

namespace {

std::mutex runDirLock;
std::string runDirOverride;

std::string exeDirectory() {
  char buf[4096];
  // readlink does not end the text with a NUL, so only n bytes are used; a failure falls back to
  // the current folder.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string p(buf, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  // A name in the root gives "/", not an empty string.
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// One converter per thread and direction, opened on first use. Opening can fail for
// want of descriptors (iconv loads a module); it is tried again on the next use.
class Converter {
 public:
  Converter(const char* to, const char* from, const char* toAlias, const char* fromAlias)
      : to_(to), from_(from), toAlias_(toAlias), fromAlias_(fromAlias) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Tries the code page name first, then the alias pair; when both fail, cd_ stays at -1 and the
  // next call tries again.
  bool open() {
    if (!ok()) cd_ = ::iconv_open(to_, from_);
    if (!ok()) cd_ = ::iconv_open(toAlias_, fromAlias_);
    return ok();
  }
  // All of `in`; an invalid sequence fails, or with `replace` becomes "?" for one UTF-8
  // character of the input.
  std::optional<std::string> run(std::string_view in, bool replace) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Room for twice the input plus 16 bytes: 10 input bytes start with 36; E2BIG doubles it and
    // the loop resumes where iconv stopped.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (srcLeft > 0) {
      char* dst = out.data() + used;
      size_t dstLeft = out.size() - used;
      const size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      // used is read back from dst after every call, since iconv advances it even when it stops
      // part way.
      used = static_cast<size_t>(dst - out.data());
      // iconv returns -1 whenever it stops short of the input's end, so any other result means all
      // of it was converted.
      if (r != static_cast<size_t>(-1)) break;
      // The second test keeps room for the "?" written below.
      if (errno == E2BIG || out.size() - used < 1) {
        out.resize(out.size() * 2);
        continue;
      }
      if (!replace) return std::nullopt;
      // Skips the bad byte and every continuation byte (10xxxxxx) after it, so one UTF-8 character
      // becomes one "?".
      size_t skip = 1;
      while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      src += skip;
      srcLeft -= skip;
      out[used++] = '?';
    }
    out.resize(used);
    return out;
  }

 private:
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  const char *to_, *from_, *toAlias_, *fromAlias_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

std::string runDirectory() {
  {
    std::lock_guard<std::mutex> g(runDirLock);
    // The override is read under the lock on every call, so a change by setRunDirectory takes
    // effect at once; the executable's folder is worked out only once.
    if (!runDirOverride.empty()) return runDirOverride;
  }
  static const std::string dir = exeDirectory();
  return dir;
}

void setRunDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(runDirLock);
  runDirOverride = dir;
}

std::string gbk(std::string_view utf8) {
  thread_local Converter toGbk("CP936", "UTF-8", "GBK", "UTF-8");
  if (!toGbk.open()) return std::string(utf8);  // a log text stays readable
  auto r = toGbk.run(utf8, true);
  return r ? *r : std::string(utf8);
}

std::optional<std::string> utf8FromGbk(std::string_view gbkText) {
  thread_local Converter fromGbk("UTF-8", "CP936", "UTF-8", "GBK");
  if (!fromGbk.open()) throwSystemError("iconv_open");
  return fromGbk.run(gbkText, false);
}

std::string logStamp() {
  const time_t now = ::time(nullptr);
  tm t{};
  ::localtime_r(&now, &t);
  char buf[64];
  // Month, day and hour are not padded, minutes and seconds are: hour 9 and minute 3 give "9:03".
  std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

namespace {

UniqueFd openLog(const std::string& path) {
  // Readable by the run directory's group, never by everyone; the umask may narrow it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!fd) throwSystemError("movie.log");
  return fd;
}

}  // namespace

void writeLog(const std::string& message) {
  static std::mutex logLock;
  static const char hex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(message.size() + 32);
  for (char c : message) {
    const auto b = static_cast<unsigned char>(c);
    // Each control byte and DEL becomes % and two capital hex digits, so a line feed (0x0A)
    // becomes %0A and a message cannot split its log line.
    if (b < 0x20 || b == 0x7F) {
      line += '%';
      line += hex[b >> 4];
      line += hex[b & 15];
    } else {
      line += c;
    }
  }
  line += "  " + logStamp() + "\r\n";
  const std::string path = runDirectory() + "/movie.log";
  // The lock covers open, rotation and write, so lines from threads of this process do not
  // interleave.
  std::lock_guard<std::mutex> g(logLock);
  UniqueFd fd = openLog(path);
  struct stat st{};
  // An empty log is never rotated, so a line larger than kLogSizeLimit still goes into a fresh
  // log; with the log at 16 MiB less 10 bytes, a 20-byte line first moves it to movie.log.1.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + line.size() > static_cast<uint64_t>(kLogSizeLimit)) {
    // Closed before the rename; the open after it creates a fresh movie.log.
    fd.reset();
    ::rename(path.c_str(), (path + ".1").c_str());
    fd = openLog(path);
  }
  // write can take only part of the line; the loop resumes after what was written, retries on
  // EINTR and throws on any other failure or a zero count.
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throwSystemError("movie.log");
    done += static_cast<size_t>(n);
  }
}

}  // namespace vodstream
