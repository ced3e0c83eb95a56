// vodstream: the movie transfer server.
#include <fcntl.h>
#include <unistd.h>

#include "vodstream/unit1.h"
#include "vodstream/zqcommon.h"

namespace {

// Descriptors 0 to 2 stay taken, so that no socket or file ever gets one of them.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

}  // namespace

int main() {
  holdStandardDescriptors();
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
