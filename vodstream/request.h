#pragma once
// The request head reader: the request line and up to 128 header lines, gathered as the
// bytes come, with the fields the answer needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vodstream {

inline constexpr size_t kMaxLine = 2048;         // characters before CR LF
inline constexpr size_t kMaxHeaderLines = 128;
inline constexpr size_t kMaxHead = 32768;        // the whole head, every CR LF counted

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::string> headers;  // the raw lines, name and value split at the first ":"
  // The one byte range asked for; -1 where a side is not given. A range whose end lies
  // before its start, or that is followed by anything, is no range.
  int64_t rangeStart = -1;
  int64_t rangeEnd = -1;
  std::string ifModifiedSince;

  // The value of the first header line whose name is `name` (ASCII case ignored), one
  // leading blank removed; empty when there is none.
  std::string header(std::string_view name) const;
};

enum class HeadState {
  Incomplete,    // more bytes are needed
  Complete,      // the empty line came
  NoBlanks,      // a request line without two blanks
  LineTooLong,   // more than kMaxLine characters before CR LF
  TooManyLines,  // a 129th header line
  TooLarge,      // more than kMaxHead bytes
};

inline bool headFailed(HeadState s) { return s != HeadState::Incomplete && s != HeadState::Complete; }

// Takes the bytes of a connection as they arrive. Bytes after the head are ignored.
class HeadReader {
 public:
  HeadState add(std::string_view bytes);
  HeadState state() const { return state_; }
  const RequestHead& head() const { return head_; }

 private:
  HeadState takeLine(std::string_view line);
  void takeFields();

  std::string line_;  // the start of a line whose CR LF has not come yet
  bool requestLine_ = true;
  size_t headBytes_ = 0;
  HeadState state_ = HeadState::Incomplete;
  RequestHead head_;
};

// Reads a whole head from `bytes` at once (the state, and the head when complete).
HeadState readHead(std::string_view bytes, RequestHead& head);

}  // namespace vodstream
