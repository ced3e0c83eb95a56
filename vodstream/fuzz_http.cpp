// libFuzzer target: a request head read from a connection, the movie path taken from its
// target, and the response that the head asks of a small file.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vodstream/movie.h"
#include "vodstream/zqhttp.h"

using namespace vodstream;

namespace {

constexpr int64_t kFileSize = 1000;
std::string fileName;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

std::string folder;

void removeFolder() {
  ::unlink(fileName.c_str());
  ::unlink((folder + "/movie.log").c_str());
  ::rmdir(folder.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vodstream-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  folder = dir;
  fileName = folder + "/m.avi";
  std::ofstream(fileName, std::ios::binary) << std::string(kFileSize, 'm');
  SetRunDirectory(folder);
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Rules on the raw text.
  std::string path = ExtractMoviePath(input);
  check(path.size() <= input.size());
  if (!path.empty()) check(HasMovieExtension(".", input));
  if (auto split = SplitMoviePath(path)) {
    check(split->Drive >= 'A' && split->Drive <= 'Z');
    for (const std::string& n : split->Names) check(IsSafeName(n) && n != "..");
  }
  (void)ParseHTTPDate(input);
  (void)GetMimeType(input);

  // The same bytes as a request head from a peer that then closes.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int big = 1 << 20;
  ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::send(sv[0], data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(sv[0], SHUT_WR);
  TZqHTTPRequest request;
  bool parsed = false;
  {
    TZqTCPServerConnection connection;
    connection.SetHandle(sv[1]);
    TZqTCPCacheStream stream(&connection);
    stream.Timeout = 1000;
    try {
      request.ReadFrom(stream);
      parsed = true;
    } catch (const std::exception&) {
    }
  }
  ::close(sv[0]);
  if (!parsed) return 0;
  check(request.Headers.Count() <= 128);
  check(request.RangeStart >= -1);

  TZqHTTPResponse response;
  response.Clear();
  vcl::TMemoryStream out;
  response.SendFile(fileName, request.IfModifiedSince, request.RangeStart,
                    RangeCount(request.RangeStart, request.RangeEnd), out);
  const std::string& wire = out.Data;
  size_t headEnd = wire.find("\r\n\r\n");
  check(headEnd != std::string::npos);
  int64_t body = static_cast<int64_t>(wire.size() - headEnd - 4);
  check(body <= kFileSize);
  check(response.ContentLength < 0 ? body == 0 : body == response.ContentLength);
  if (response.StatusCode == 206 && body > 0)
    check(response.ContentRangeStart >= 0 && response.ContentRangeEnd < kFileSize &&
          response.ContentRangeEnd - response.ContentRangeStart + 1 == body);
  return 0;
}
