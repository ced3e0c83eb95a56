/*
 * Gives the transfer server its run directory, GBK conversion, log writing, text and integer
 * helpers and thin file-handle wrappers over POSIX calls. A per-process override of the run
 * directory, taken under a mutex, decides where WriteLog puts movie.log. Ansi and Utf8FromAnsi
 * each keep one iconv converter per thread, opened lazily and retried after a failed open. The
 * file routines share a FileHandleRecord. It holds the descriptor and a size and time read by
 * fstat on first need, cached until FileCloseEx clears it.
 */
#include "vodstream/zqcommon.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vodstream/vcl.h"

namespace vodstream {

// ---- run directory

namespace {

// Guards the override only; the executable's folder is computed once through a function-local
// static and needs no lock.
std::mutex runDirLock;
std::string& runDirOverride() {
  static std::string dir;
  return dir;
}

// readlink leaves no terminator, so one byte is kept spare and the length it returns is used.
// "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a failed readlink gives ".".
std::string exeDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

// A non-empty override wins on every call, even after the executable's folder has been cached, so
// setting "" returns to that folder.
std::string RunDirectory() {
  {
    std::lock_guard<std::mutex> g(runDirLock);
    if (!runDirOverride().empty()) return runDirOverride();
  }
  static const std::string dir = exeDirectory();
  return dir;
}

void SetRunDirectory(const std::string& Dir) {
  std::lock_guard<std::mutex> g(runDirLock);
  runDirOverride() = Dir;
}

// ---- GBK

namespace {

// One converter per thread and direction, opened on first use. Opening can fail for
// want of descriptors (iconv loads a module); it is tried again on the next use.
class Converter {
 public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // (iconv_t)-1 is iconv_open's failure value and also the start state, so a failed open leaves
  // the object ready for another try.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // When the CP936 name is not known to the local iconv, the same code page is tried again under
  // the name GBK.
  bool open() {
    if (ok()) return true;
    cd_ = iconv_open(to_, from_);
    if (!ok() && std::strcmp(to_, "CP936") == 0) cd_ = iconv_open("GBK", from_);
    if (!ok() && std::strcmp(from_, "CP936") == 0) cd_ = iconv_open(to_, "GBK");
    return ok();
  }
  // Converts all of in; on an invalid sequence either fails or, with replacement, puts
  // "?" for one character of the input and goes on. The converter must be open.
  std::optional<std::string> run(std::string_view in, bool replace) {
    // Resets the shift state so that nothing from an earlier, possibly failed, call carries into
    // this text.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    // Room for twice the input plus 16; on E2BIG the buffer doubles, and dst is rebuilt from the
    // used count because resize may move the data.
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      // Any result other than -1 means all of the remaining input was converted.
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      // EILSEQ and EINVAL (an incomplete sequence at the end) both land here, as does any other
      // errno.
      if (!replace) return std::nullopt;
      // skip one UTF-8 character of the input
      size_t skip = 1;
      while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      // Drops the lead byte and its 10xxxxxx continuation bytes, so a three-byte UTF-8 character
      // without a GBK form becomes one "?".
      src += skip;
      srcLeft -= skip;
      // Makes room for the "?" when the output is full.
      if (dstLeft < 1) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
      }
      *dst++ = '?';
      --dstLeft;
    }
    // Cuts the buffer to the bytes actually written.
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
  }

 private:
  const char* to_;
  const char* from_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

std::string Ansi(std::string_view Utf8) {
  // On a failed open or conversion the UTF-8 bytes come back unchanged rather than raising.
  thread_local Converter toGbk("CP936", "UTF-8");
  if (!toGbk.open()) return std::string(Utf8);  // a log text stays readable
  auto r = toGbk.run(Utf8, true);
  return r ? *r : std::string(Utf8);
}

std::optional<std::string> Utf8FromAnsi(std::string_view Gbk) {
  thread_local Converter fromGbk("UTF-8", "CP936");
  // The errno left by the failed iconv_open becomes the raised EOSError.
  if (!fromGbk.open()) vcl::RaiseLastOSError();
  return fromGbk.run(Gbk, false);
}

// ---- log

std::string LogStamp() {
  // Month, day and hour have no zero padding, which is why the tests match one or two digits.
  time_t now = ::time(nullptr);
  tm t{};
  ::localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

// Each call opens, appends and closes the file under one process-wide mutex. Lines therefore never
// interleave, and a rename by the rotation is seen by the next call.
void WriteLog(const std::string& Message) {
  static std::mutex logLock;
  std::string line;
  line.reserve(Message.size() + 32);
  static const char hex[] = "0123456789ABCDEF";
  for (char c : Message) {
    auto b = static_cast<unsigned char>(c);
    // A control byte becomes %XX in upper-case hex; CR LF turns into "%0D%0A", so a message can
    // never split a log line.
    if (b < 0x20 || b == 0x7F) {
      line += '%';
      line += hex[b >> 4];
      line += hex[b & 15];
    } else {
      line += c;
    }
  }
  line += "  ";
  line += LogStamp();
  line += "\r\n";
  std::string path = RunDirectory() + "/movie.log";
  auto openLog = [&path] {
    // Readable by the run directory's group, never by everyone; the umask may narrow it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) throw vcl::EInOutError("movie.log: " + vcl::SysErrorMessage(errno), errno);
    return fd;
  };
  std::lock_guard<std::mutex> g(logLock);
  int fd = openLog();
  // A line that would take the log past its limit goes to a fresh log; the old one is
  // kept as movie.log.1 (replacing the one before).
  struct stat st{};
  // With the limit at 16 MiB and a log of limit - 10 bytes, a line over 10 bytes starts a new log.
  // An empty log is never rotated, even when one line alone passes the limit.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + line.size() > static_cast<uint64_t>(LogSizeLimit)) {
    ::close(fd);
    ::rename(path.c_str(), (path + ".1").c_str());
    fd = openLog();
  }
  const char* p = line.data();
  size_t left = line.size();
  // Partial writes continue from where they stopped and EINTR retries. A zero or failed write
  // closes the descriptor and raises EInOutError with the saved errno.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      throw vcl::EInOutError("movie.log: " + vcl::SysErrorMessage(err), err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// ---- texts

int PosCharFrom(char Ch, std::string_view Text, int Start) {
  // Start counts from 1 and values below 1 act as 1. In "12:34:56", ':' from 4 gives 6, and from 9
  // gives 0.
  if (Start < 1) Start = 1;
  for (size_t i = static_cast<size_t>(Start) - 1; i < Text.size(); ++i)
    if (Text[i] == Ch) return static_cast<int>(i) + 1;
  return 0;
}

// Only ASCII A to Z are folded, so other bytes must match exactly. Index may point one past the
// end, but then any non-empty Sub fails.
bool SameTextAt(std::string_view Sub, std::string_view Text, int Index) {
  if (Sub.empty() || Index < 1) return false;
  size_t at = static_cast<size_t>(Index) - 1;
  if (at > Text.size() || Sub.size() > Text.size() - at) return false;
  for (size_t i = 0; i < Sub.size(); ++i) {
    auto a = static_cast<unsigned char>(Sub[i]);
    auto b = static_cast<unsigned char>(Text[at + i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// No blanks are skipped, and a lone sign or an empty text gives none.
std::optional<int64_t> TryStrToInt64(std::string_view Text) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  if (i == Text.size()) return std::nullopt;
  // Accumulate negatively so that the smallest value fits too.
  int64_t v = 0;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Stops before v*10-d could pass INT64_MIN. At v = -922337203685477580, d = 8 passes and
    // reaches INT64_MIN, while d = 9 fails because (INT64_MIN+9)/10 truncates to
    // -922337203685477579.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" gives none.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// ---- file handles

bool FileHandleValid(int Handle) { return Handle != -1 && Handle != 0; }

// Any Mode other than 0 opens read-only. The record changes only after both open and lock succeed;
// a failed lock closes the new descriptor before the exception goes on. Size and time are not read
// here.
void FileOpenEx(FileHandleRecord& Record, const std::string& FileName, int Mode, int Flag, int Share) {
  (void)Flag;  // overlapped access has no counterpart here
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= Mode == 0 ? (O_RDWR | O_CREAT | O_DSYNC) : O_RDONLY;
  int fd;
  do {
    fd = ::open(FileName.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) vcl::RaiseLastOSError();
  try {
    FileLockShare(fd, Share);
  } catch (...) {
    ::close(fd);
    throw;
  }
  Record.Handle = fd;
  Record.Mode = static_cast<uint8_t>(Mode);
}

// LOCK_NB makes a held lock fail at once instead of waiting; any Share besides 0 and 1 takes no
// lock.
void FileLockShare(int Handle, int Share) {
  int lock = Share == 0 ? LOCK_EX : Share == 1 ? LOCK_SH : 0;
  if (lock && ::flock(Handle, lock | LOCK_NB) != 0) vcl::RaiseLastOSError();
}

// The record is reset only when close succeeds, so a second call on a closed record does nothing.
void FileCloseEx(FileHandleRecord& Record) {
  if (FileHandleValid(Record.Handle) && ::close(Record.Handle) == 0) {
    Record.Handle = -1;
    Record.HasStat = false;
  }
}

bool FileReadStat(FileHandleRecord& Record) {
  struct stat st{};
  if (::fstat(Record.Handle, &st) != 0) return false;
  Record.HasStat = true;
  Record.Size = static_cast<int64_t>(st.st_size);
  Record.WriteTimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  Record.WriteTimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return true;
}

void FileSeekEx(FileHandleRecord& Record, int64_t Position) {
  if (::lseek(Record.Handle, static_cast<off_t>(Position), SEEK_SET) < 0) vcl::RaiseLastOSError();
}

// Returns the size cached by the first stat; growth of the file afterwards is not seen until the
// record is closed and reopened.
int64_t FileSizeEx(FileHandleRecord& Record) {
  if (!Record.HasStat && !FileReadStat(Record)) vcl::RaiseLastOSError();
  return Record.Size;
}

// Loops until Count bytes arrive or end of file, retrying on EINTR; fewer than Count bytes means
// the file ended.
int FileReadEx(FileHandleRecord& Record, void* Buffer, int Count) {
  auto* p = static_cast<char*>(Buffer);
  int total = 0;
  while (total < Count) {
    ssize_t n = ::read(Record.Handle, p + total, static_cast<size_t>(Count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) vcl::RaiseLastOSError();
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

// Any short read, even of one byte, raises.
void FileReadBufferEx(FileHandleRecord& Record, void* Buffer, int Count) {
  if (FileReadEx(Record, Buffer, Count) < Count) throw vcl::Exception("读失败");
}

}  // namespace vodstream
