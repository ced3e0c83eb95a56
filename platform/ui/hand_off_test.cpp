#include "platform/ui/hand_off.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/qt_app.h"

namespace {

void pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// What a worker wrote before the hand-off (plain memory, a buffer it filled) is what the
// posted call reads on the window's thread, and what the window's thread wrote before
// handing work to the pool is what the pool reads. Under ThreadSanitizer these are its
// cases of a hand-over with nothing else between the threads: any report fails the run.
TEST(HandOff, WritesBeforeAHandOffAreSeenByTheCallOnTheOtherThread) {
  platform::testing::app();
  QObject window;
  int plain = 0;
  std::vector<char> buffer;
  std::string seen;
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    plain = 7;
    buffer.assign(1 << 16, 'x');
    std::string text = "from the worker";
    EXPECT_TRUE(platform::postTo(&window, [&, text = std::move(text)] {
      ranOn = std::this_thread::get_id();
      seen = text + " " + std::to_string(plain) + " " + std::to_string(buffer.size());
      done = true;
    }));
  });
  pumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(seen, "from the worker 7 65536");
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  int back = 0;
  plain = 8;
  std::atomic<bool> read{false};
  QThreadPool::globalInstance()->start(platform::handedOver([&] {
    back = plain;
    read = true;
  }));
  pumpUntil([&] { return read.load(); });
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(back, 8);
}

// A call for an object that is gone before it runs is dropped, and its captures go with it.
TEST(HandOff, ACallForAnObjectGoneFirstIsDroppedWithItsCaptures) {
  platform::testing::app();
  auto kept = std::make_shared<int>(1);
  bool ran = false;
  {
    QObject gone;
    EXPECT_TRUE(platform::postTo(&gone, [&ran, kept] { ran = true; }));
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(kept.use_count(), 1);
}
