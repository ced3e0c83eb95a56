#pragma once
// The one exception of vodstream: a system call failed where the exchange cannot go on.
// The connection then closes without an answer.
#include <cerrno>
#include <stdexcept>
#include <string>

namespace vodstream {

class SystemError : public std::runtime_error {
 public:
  SystemError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] inline void throwSystemError(const char* what, int code = errno) {
  throw SystemError(std::string(what) + ": " + std::to_string(code), code);
}

}  // namespace vodstream
