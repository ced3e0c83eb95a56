#pragma once
// The one exchange of a connection: the answer a request head asks for.
#include <cstdint>
#include <string>
#include <string_view>

#include "vodstream/request.h"
#include "vodstream/unique_fd.h"

namespace vodstream {

struct Answer {
  std::string head;       // status line and headers
  std::string_view text;  // a body held by the program (the page for "/")
  UniqueFd file;          // or `count` bytes of this file from `offset`
  int64_t offset = 0;
  int64_t count = 0;
};

// 405 for another method than "GET", the page for "/", 404 for a target that names no
// file (logged when it names nothing the server may send), else the file's answer.
// Throws SystemError when the exchange ends without an answer (a file that cannot be
// opened).
Answer answerRequest(const RequestHead& request);

}  // namespace vodstream
