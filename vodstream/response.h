#pragma once
// The response writer: status lines and headers, the fixed page for "/", the content
// types, and what a file answer sends.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vodstream {

// A status line with the Connection header and nothing else: 404, 405, 304.
std::string statusHead(int code, std::string_view reason);

// The page sent for "/" (GBK, one line) and the head that goes before it.
const std::string& defaultPage();
std::string pageHead();

// The content type of a file name by its extension (case-sensitive).
std::string_view mimeType(std::string_view fileName);

// The byte count a request's range asks for: the range's length when both ends are
// given (0 or less for a reversed range), else -1 for "to the end". Never overflows.
int64_t rangeCount(int64_t rangeStart, int64_t rangeEnd);

struct FileAnswer {
  std::string head;
  int64_t offset = 0;  // the body: `count` bytes of the file from `offset`
  int64_t count = 0;
};

// The answer for a file of `size` bytes written at `mtime`, as a request asks it:
// 304 when If-Modified-Since names its time, else 200, 206 or 416 by the range.
// A negative offset means from the start, a negative count to the end.
FileAnswer fileAnswer(int64_t size, const timespec& mtime, std::string_view name, std::string_view ifModifiedSince,
                      int64_t offset, int64_t count);

}  // namespace vodstream
