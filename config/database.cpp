/*
 * Opens the library and queue databases and runs queue writes on one ordered worker. The library
 * kind is read from the setting at each open: exactly ACCESS (or no key) opens the run folder's
 * film file, anything else connects to SQL Server with either the login held in memory under a
 * mutex or one read fresh from the configuration. writeQueueLater retries each write until it
 * lands, and openQueueDatabase waits for those writes first, giving up through the writeFailing
 * flag. An exit handler, registered on the first write, marks the exit and drains the worker.
 */
#include "config/database.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/ordered_worker.h"
#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/odbc/odbc_database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace {

const std::string kUnconfigured(platform::odbc::kUnconfigured);

// Guards the four sql* strings: setSqlServerLogin writes them and loginInMemory copies them under
// it, so an open never sees a half-replaced login.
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

std::unique_ptr<platform::db::Connection> openQueueFile(int busyTimeoutMs = platform::db::kDefaultBusyTimeoutMs) {
  const std::string password = readProtectedSetting(keys::队列库密码);
  return platform::db::openFileDatabase(platform::runPath("data", "movie.dat"), password, nullptr, busyTimeoutMs);
}

// The queue writes' worker; never destroyed (see OrderedWorker).
platform::OrderedWorker& queueWriter() {
  // Allocated and never deleted, so the exit handler can still wait on it while statics are being
  // destroyed.
  static auto* writer = new platform::OrderedWorker;
  return *writer;
}

std::mutex retryMutex;
QueueWriteRetry retrySetting;
std::atomic<bool> exitBegun{false};  // the exit waits for the writes: no more tries

// The write under way has failed at least once and not landed yet.
std::atomic<bool> writeFailing{false};

void logQueueLine(const std::string& line) { std::cerr << "vodmanager: " << line << std::endl; }

// One queued write, tried until it lands (or the exit has begun).
void runQueueWrite(const std::string& what,
                   const std::function<QueueWriteTry(platform::db::Connection*)>& write) {
  // Each try reads the retry setting afresh, so a change through setQueueWriteRetry applies from
  // the next try; failed records that the first failure was logged, so one write logs at most two
  // lines.
  for (bool failed = false;;) {
    const QueueWriteRetry retry = queueWriteRetry();
    auto queue = openQueueFile(retry.busyTimeoutMs);
    // The write gets null when the queue does not open and decides itself what that try came to;
    // the connection is closed before the pause, so no lock is held while waiting.
    const QueueWriteTry result = write(queue && queue->isOpen() ? queue.get() : nullptr);
    closeDatabase(queue);
    if (result == QueueWriteTry::Done) {
      if (failed) {
        logQueueLine("队列数据库已补写: " + what);
        writeFailing = false;
      }
      return;
    }
    // Checked only after a failed try: once the exit handler sets it, the write is dropped instead
    // of paused again, so the exit's wait can end.
    if (exitBegun) {
      logQueueLine("程序退出，队列数据库没有写入: " + what);
      writeFailing = false;
      return;
    }
    if (!failed) {
      logQueueLine("队列数据库没有写入，稍后重试: " + what);
      failed = true;
      writeFailing = true;
    }
    platform::currentClock().sleepFor(retry.pauseMs);
  }
}

}  // namespace

QueueWriteRetry queueWriteRetry() {
  std::lock_guard lock(retryMutex);
  return retrySetting;
}

void setQueueWriteRetry(const QueueWriteRetry& retry) {
  std::lock_guard lock(retryMutex);
  retrySetting = retry;
}

std::unique_ptr<platform::db::Connection> openQueueDatabase() {
  // Waited for while the writes land; a write that keeps failing is waited for at most
  // the open's own busy time.
  std::optional<std::chrono::steady_clock::time_point> failingSince;
  // Polls the worker every 100 ms; the failing span restarts whenever writeFailing clears, so only
  // an unbroken run of failure as long as the default busy timeout ends the wait with null.
  while (!queueWriter().waitForJobs(std::chrono::milliseconds(100))) {
    if (!writeFailing) {
      failingSince.reset();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!failingSince) failingSince = now;
    if (now - *failingSince >= std::chrono::milliseconds(platform::db::kDefaultBusyTimeoutMs)) {
      logQueueLine("队列数据库还有没写入的改动，暂不打开");
      return nullptr;
    }
  }
  return openQueueFile();
}

void writeQueueLater(std::string what, std::function<QueueWriteTry(platform::db::Connection* queue)> write) {
  // The exit waits for the writes, also for one under way at the first. The open meets
  // the statics a write's open needs first, so that they are gone only after that wait.
  static const bool exitWaits = [] {
    auto queue = openQueueFile();
    closeDatabase(queue);
    return std::atexit([] {
             exitBegun = true;
             waitForQueueWrites();
           }) == 0;
  }();
  (void)exitWaits;
  queueWriter().post([what = std::move(what), write = std::move(write)] { runQueueWrite(what, write); });
}

void waitForQueueWrites() { queueWriter().waitForJobs(); }

std::unique_ptr<platform::db::Connection> openLibraryDatabase(LockWait wait) {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary(wait);
  // Uses the copy in memory, so a login saved to Config.ini takes effect only after
  // loadSqlServerLogin or setSqlServerLogin.
  return openSqlServer(loginInMemory());
}

std::unique_ptr<platform::db::Connection> openLibraryDatabaseForMover() {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary();
  return openSqlServer(loginFromConfig());
}

bool libraryFileDamaged() {
  return isAccessLibrary(libraryKindSetting()) &&
         platform::db::isDamagedPlainDatabaseFile(platform::runPath("film", "movie.dat"));
}

void keepPagesInMemory(platform::db::Connection& connection) {
  // A negative cache_size counts KiB: 131072 KiB is 128 MiB.
  if (connection.kind() == platform::db::Kind::Access) connection.exec("PRAGMA cache_size = -131072");
}

void closeDatabase(platform::db::Connection& connection) { connection.close(); }

void closeDatabase(std::unique_ptr<platform::db::Connection>& connection) {
  // Closes before releasing so the record sets end first; a null pointer is simply left null.
  if (connection) connection->close();
  connection.reset();
}
