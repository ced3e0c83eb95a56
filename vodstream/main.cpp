// vodstream: the movie transfer server.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "vodstream/unit1.h"
#include "vodstream/zqcommon.h"

namespace {

// Descriptors 0 to 2 stay taken, so that no socket or file ever gets one of them.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

// Every transfer holds a socket and a file (the usual soft limit of 1024 would end near
// 500 connections): up to 16384 descriptors, as far as the hard limit allows. The server
// holds as many connections as that leaves room for, keeping a reserve.
void raiseDescriptorLimit() {
  constexpr rlim_t kWanted = 16384;
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= kWanted) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? kWanted : std::min(r.rlim_max, kWanted);
  if (r.rlim_cur > 0) ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

int main() {
  holdStandardDescriptors();
  raiseDescriptorLimit();
  vcl::Application()->Initialize();
  vcl::Application()->Title = std::string("c");
  // The listen thread ends with an exception only when it cannot listen.
  vcl::TThread::SetFatalExceptionHook([](const std::exception&) {
    vodstream::WriteLog(vodstream::Ansi("运行错误，端口占用或连接不上数据库"));
  });
  vcl::Application()->CreateForm(vodstream::Form1);
  vcl::Application()->Run();
  vcl::Application()->Finalize();
  return 0;
}
