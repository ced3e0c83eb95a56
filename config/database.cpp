#include "config/database.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/core/paths.h"
#include "platform/process/process.h"
#include "platform/db/file_database.h"
#include "platform/odbc/odbc_database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace {

const std::string kUnconfigured(platform::odbc::kUnconfigured);

std::mutex loginMutex;

struct Login {
  std::string server, database, user, password;
};

Login loginFromConfig() {
  return {readSetting(keys::服务器名), readSetting(keys::数据库名), readSetting(keys::用户名),
          readProtectedSetting(keys::密码)};
}

Login loginInMemory() {
  std::lock_guard<std::mutex> lock(loginMutex);
  return {sqlServerName, sqlDatabaseName, sqlUserName, sqlPassword};
}

std::unique_ptr<platform::db::Connection> openSqlServer(const Login& login) {
  return platform::odbc::openSqlServer(login.server, login.database, login.user, login.password);
}

std::unique_ptr<platform::db::Connection> openAccessLibrary(LockWait wait = LockWait::Action) {
  return platform::db::openFileDatabase(platform::runPath("film", "movie.dat"), "", nullptr,
                                        wait == LockWait::Tick ? kTickBusyTimeoutMs
                                                               : platform::db::kDefaultBusyTimeoutMs);
}

}  // namespace

std::string sqlServerName = kUnconfigured;
std::string sqlDatabaseName = kUnconfigured;
std::string sqlUserName = kUnconfigured;
std::string sqlPassword = kUnconfigured;

void loadSqlServerLogin() {
  const Login login = loginFromConfig();
  setSqlServerLogin(login.server, login.database, login.user, login.password);
}

void setSqlServerLogin(std::string_view server, std::string_view database, std::string_view user,
                       std::string_view password) {
  std::lock_guard<std::mutex> lock(loginMutex);
  sqlServerName = server;
  sqlDatabaseName = database;
  sqlUserName = user;
  sqlPassword = password;
}

bool isAccessLibrary(std::string_view accOrSql) { return accOrSql == "ACCESS"; }

std::string libraryKindSetting() { return readSetting(keys::ACC或SQL); }

namespace {

std::unique_ptr<platform::db::Connection> openQueueFile() {
  const std::string password = readProtectedSetting(keys::队列库密码);
  return platform::db::openFileDatabase(platform::runPath("data", "movie.dat"), password);
}

// The queue writes' worker. Never destroyed: the exit waits for it, and a thread idle on
// its condition at exit holds nothing.
struct QueueWriter {
  std::mutex m;
  std::condition_variable work, done;
  std::deque<std::function<void(platform::db::Connection*)>> writes;
  std::uint64_t handed = 0, finished = 0;
  std::thread::id worker;
  long owner = 0;  // the process that started the worker (a forked child has none)
  bool exitWaits = false;   // before the first write
  bool exitWaitsAgain = false;  // after it

  void run() {
    std::unique_lock lock(m);
    while (true) {
      work.wait(lock, [this] { return !writes.empty(); });
      auto write = std::move(writes.front());
      writes.pop_front();
      lock.unlock();
      try {
        auto queue = openQueueFile();
        write(queue && queue->isOpen() ? queue.get() : nullptr);
        closeDatabase(queue);
      } catch (...) {
        // A write that throws is over all the same.
      }
      lock.lock();
      ++finished;
      done.notify_all();
      if (!exitWaitsAgain) {
        // Registered after the first write has met every static it needs, so that the
        // exit waits before those are gone.
        exitWaitsAgain = true;
        std::atexit([] { waitForQueueWrites(); });
      }
    }
  }
};

QueueWriter& queueWriter() {
  static auto* writer = new QueueWriter;
  return *writer;
}

}  // namespace

std::unique_ptr<platform::db::Connection> openQueueDatabase() {
  waitForQueueWrites();
  return openQueueFile();
}

void writeQueueLater(std::function<void(platform::db::Connection* queue)> write) {
  QueueWriter& w = queueWriter();
  std::lock_guard lock(w.m);
  const long me = static_cast<long>(platform::ownProcessId());
  if (w.owner != me) {
    // The first write of this process: its worker starts (writes a parent process had
    // handed off are the parent's).
    w.writes.clear();
    w.handed = w.finished = 0;
    w.owner = me;
    if (!w.exitWaits) {
      // An exit during the first write waits for it too. The open meets the statics a
      // write's open needs first, so that they are gone only after that wait.
      auto queue = openQueueFile();
      closeDatabase(queue);
      w.exitWaits = true;
      std::atexit([] { waitForQueueWrites(); });
    }
    std::thread thread([&w] { w.run(); });
    w.worker = thread.get_id();
    thread.detach();
  }
  w.writes.push_back(std::move(write));
  ++w.handed;
  w.work.notify_one();
}

void waitForQueueWrites() {
  QueueWriter& w = queueWriter();
  std::unique_lock lock(w.m);
  if (w.owner != static_cast<long>(platform::ownProcessId()) || std::this_thread::get_id() == w.worker) return;
  const std::uint64_t target = w.handed;
  w.done.wait(lock, [&] { return w.finished >= target; });
}

std::unique_ptr<platform::db::Connection> openLibraryDatabase(LockWait wait) {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary(wait);
  return openSqlServer(loginInMemory());
}

std::unique_ptr<platform::db::Connection> openLibraryDatabaseForMover() {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary();
  return openSqlServer(loginFromConfig());
}

void closeDatabase(platform::db::Connection& connection) { connection.close(); }

void closeDatabase(std::unique_ptr<platform::db::Connection>& connection) {
  if (connection) connection->close();
  connection.reset();
}
