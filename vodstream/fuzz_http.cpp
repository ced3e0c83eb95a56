// libFuzzer target: the head reader over the bytes (whole, and in two pieces), the movie
// path taken from the target, and the answer that the head asks of a small file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vodstream/http_date.h"
#include "vodstream/movie_files.h"
#include "vodstream/request.h"
#include "vodstream/response.h"

using namespace vodstream;

namespace {

constexpr int64_t kFileSize = 1000;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Rules on the raw text.
  const std::string path = extractMoviePath(input);
  check(path.size() <= input.size());
  if (!path.empty()) check(hasMovieExtension(".", input));
  if (auto split = splitMoviePath(path)) {
    check(split->drive >= 'A' && split->drive <= 'Z');
    for (const std::string& n : split->names) check(isSafeName(n) && n != "..");
  }
  (void)parseHttpDate(input);
  (void)mimeType(input);

  // The same bytes as a head: whole, and cut in two anywhere, read alike.
  RequestHead head;
  const HeadState whole = readHead(input, head);
  HeadReader pieces;
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  HeadState split = pieces.add(input.substr(0, cut));
  if (split == HeadState::Incomplete) split = pieces.add(input.substr(cut));
  check(split == whole);
  if (whole != HeadState::Complete) return 0;
  check(pieces.head().target == head.target && pieces.head().headers == head.headers);
  check(head.headers.size() <= kMaxHeaderLines);
  check(head.rangeStart >= -1);

  const timespec mtime{1231135389, 250000000};
  const FileAnswer a = fileAnswer(kFileSize, mtime, "m.avi", head.ifModifiedSince, head.rangeStart,
                                  rangeCount(head.rangeStart, head.rangeEnd));
  check(a.head.size() >= 4 && a.head.compare(a.head.size() - 4, 4, "\r\n\r\n") == 0);
  check(a.count >= 0 && a.offset >= 0 && (a.count == 0 || a.offset + a.count <= kFileSize));
  const bool hasLength = a.head.find("Content-Length: " + std::to_string(a.count) + "\r\n") != std::string::npos;
  check(a.count == 0 || hasLength);
  if (a.head.compare(0, 12, "HTTP/1.1 206") == 0 && a.count > 0)
    check(a.head.find("Content-Range: bytes " + std::to_string(a.offset) + "-" +
                      std::to_string(a.offset + a.count - 1) + "/1000\r\n") != std::string::npos);
  return 0;
}
