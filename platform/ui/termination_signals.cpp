/*
 * Turns SIGTERM and SIGINT into a call on owner's event loop. The handler only writes a byte into
 * one end of a socket pair; a QSocketNotifier on the other end drains it and runs the callback.
 */
#include "platform/ui/termination_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>

namespace platform {
namespace {

// The signals reach the event loop through a socket pair.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  // write may change errno while the interrupted code relies on it, so errno is saved and restored
  // around it.
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool callOnTerminationSignals(QObject* owner, std::function<void()> onSignal) {
  // A second call returns at once, keeping the first owner and callback.
  if (signalPipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
    signalPipe[0] = signalPipe[1] = -1;
    return false;
  }
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
    char buffer[16];
    // The socket is non-blocking, so this drains every byte of a burst and then stops; one
    // callback covers them all.
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    onSignal();
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  return true;
}

}  // namespace platform
