/*
 * Turns the bytes of a request head, fed in pieces of any size, into a RequestHead.
 * HeadReader::add cuts the bytes into CR LF lines and keeps an unfinished line in line_ across
 * calls. It passes each whole line to takeLine, which splits the first line into method, target
 * and version and stores the rest. The empty line makes takeFields read the Range and
 * If-Modified-Since values out of the stored lines. Once state_ leaves Incomplete, add takes no
 * more bytes and keeps returning that state; readHead does the same in one call.
 */
#include "vodstream/request.h"

#include "vodstream/ascii_text.h"

namespace vodstream {

// Compares the whole name before the first colon, so "X-Tw" does not find "X-Two"; lines without a
// colon are skipped.
std::string RequestHead::header(std::string_view name) const {
  for (const std::string& line : headers) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !sameText(std::string_view(line).substr(0, colon), name)) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return {};
}

HeadState HeadReader::add(std::string_view bytes) {
  // Each pass takes one line off the front of bytes, or keeps the rest in line_ and stops; the
  // loop also ends as soon as a line yields any state but Incomplete, leaving later bytes unread.
  while (state_ == HeadState::Incomplete && !bytes.empty()) {
    // A CR that ended the last bytes and the LF that starts these.
    if (!line_.empty() && line_.back() == '\r' && bytes.front() == '\n') {
      line_.pop_back();
      state_ = takeLine(line_);
      line_.clear();
      bytes.remove_prefix(1);
      continue;
    }
    const size_t end = bytes.find("\r\n");
    const size_t length = line_.size() + (end == std::string_view::npos ? bytes.size() : end);
    // Example: with 2040 characters held and CR LF 9 bytes into the new piece, length is 2049 and
    // the line fails below.
    if (end != std::string_view::npos && length <= kMaxLine) {
      if (line_.empty()) {
        // A line wholly inside this piece goes straight to takeLine, without a copy into line_.
        state_ = takeLine(bytes.substr(0, end));
      } else {
        line_.append(bytes.substr(0, end));
        state_ = takeLine(line_);
        line_.clear();
      }
      bytes.remove_prefix(end + 2);
      continue;
    }
    // No CR LF within the line's limit and its own two bytes.
    if (end != std::string_view::npos || length >= kMaxLine + 2) {
      state_ = HeadState::LineTooLong;
      break;
    }
    line_.append(bytes);
    break;
  }
  return state_;
}

HeadState HeadReader::takeLine(std::string_view line) {
  // Counts the line with its CR LF, so the empty line adds 2.
  headBytes_ += line.size() + 2;
  if (requestLine_) {
    requestLine_ = false;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return HeadState::NoBlanks;
    head_.method = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    blank = line.find(' ');
    if (blank == std::string_view::npos) return HeadState::NoBlanks;
    head_.target = line.substr(0, blank);
    head_.version = line.substr(blank + 1);
    return HeadState::Incomplete;
  }
  if (headBytes_ > kMaxHead) return HeadState::TooLarge;
  if (line.empty()) {
    takeFields();
    return HeadState::Complete;
  }
  if (head_.headers.size() >= kMaxHeaderLines) return HeadState::TooManyLines;
  head_.headers.emplace_back(line);
  return HeadState::Incomplete;
}

void HeadReader::takeFields() {
  const std::string field = head_.header("Range");
  // Blanks and tabs round the value are no part of it.
  std::string_view range = field;
  while (!range.empty() && (range.front() == ' ' || range.front() == '\t')) range.remove_prefix(1);
  while (!range.empty() && (range.back() == ' ' || range.back() == '\t')) range.remove_suffix(1);
  if (startsText("bytes=", range)) {
    // 6 is the length of "bytes=".
    const std::string_view rest = range.substr(6);
    const size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
      const auto start = toInt64(rest.substr(0, dash));
      const std::string_view endText = rest.substr(dash + 1);
      const auto end = toInt64(endText);
      if (!start || *start < 0) {
        // No first byte (bytes=-500): the whole file, as without a range.
        head_.rangeEnd = end.value_or(-1);
      } else if (endText.empty()) {
        head_.rangeStart = *start;
      } else if (end && *end >= *start) {
        head_.rangeStart = *start;
        head_.rangeEnd = *end;
      }
      // An end before the start, or bytes after the range, make no range at all.
    }
  }
  head_.ifModifiedSince = head_.header("If-Modified-Since");
}

HeadState readHead(std::string_view bytes, RequestHead& head) {
  HeadReader reader;
  const HeadState s = reader.add(bytes);
  head = reader.head();
  return s;
}

}  // namespace vodstream
