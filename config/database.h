#pragma once
// The queue database and the library database, opened per action and closed again.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/connection.h"
#include "platform/db/file_database.h"

// The SQL Server login kept in memory (start-up fills it, the SQL Server
// installation refills it). Change it through loadSqlServerLogin or
// setSqlServerLogin, which take the lock that the opens read it under.
extern std::string sqlServerName;
extern std::string sqlDatabaseName;
extern std::string sqlUserName;
extern std::string sqlPassword;

// Reads 服务器名, 数据库名, 用户名 and the protected 密码 from Config.ini into the
// login above, each with the default "未配置".
void loadSqlServerLogin();
void setSqlServerLogin(std::string_view server, std::string_view database, std::string_view user,
                       std::string_view password);

// True for exactly "ACCESS".
bool isAccessLibrary(std::string_view accOrSql);
// ACC或SQL as every reader takes it: a missing key is "ACCESS", the embedded file database.
std::string libraryKindSetting();

// How long an open and its statements wait for a write lock that another connection or
// program holds on the file: a user's action waits the design's 5 s (a writer elsewhere
// usually finishes within it); a timer tick runs on the window's thread every few
// seconds and gives up after kTickBusyTimeoutMs, trying again at its next tick.
enum class LockWait { Action, Tick };
inline constexpr int kTickBusyTimeoutMs = 200;

// data/movie.dat, keyed with 队列库密码 (protected, default "tomfelrik"). Waits until the
// queue writes handed off before it (writeQueueLater) are done, so that no one reads
// or changes the tables behind a move that is still on its way. While one of them does
// not land (kept trying, see writeQueueLater) the wait ends after the open's busy
// timeout with one log line and nothing (the queue counts as not opened).
std::unique_ptr<platform::db::Connection> openQueueDatabase();

// What one try of a queued write came to. Failed: nothing was stored (the queue did not
// open, another connection or program held it, a statement or the commit failed), and
// the write is tried again.
enum class QueueWriteTry { Done, Failed };

// A write of the queue tables that the window's thread hands off, so that it does not
// wait for the commit's syncs: the writes run one after another, in the order given, on
// a worker of their own, each try on its own open of the queue database (null when it
// does not open). A write that fails is tried again, a pause apart, until it lands; a
// later write waits for it. `what` names it in the log lines: one at the first failed
// try, one when it lands after failing. The program's exit waits for the writes; one
// still failing then ends after the try under way, with a line.
void writeQueueLater(std::string what, std::function<QueueWriteTry(platform::db::Connection* queue)> write);
// How long: each try waits the open's busy timeout for the lock, then the pause.
struct QueueWriteRetry {
  int busyTimeoutMs = platform::db::kDefaultBusyTimeoutMs;
  int pauseMs = 1000;  // between two tries, on the current clock
};
QueueWriteRetry queueWriteRetry();
void setQueueWriteRetry(const QueueWriteRetry& retry);  // tests shorten it
// Waits until every queue write handed off so far is done (at once on the worker).
void waitForQueueWrites();
// ACC或SQL read afresh: exactly "ACCESS" (or no key) opens film/movie.dat (no
// password); any other value SQL Server with the login in memory.
std::unique_ptr<platform::db::Connection> openLibraryDatabase(LockWait wait = LockWait::Action);
// The finished-download mover's open: as above, but the SQL Server login is read
// from Config.ini at this moment.
std::unique_ptr<platform::db::Connection> openLibraryDatabaseForMover();
// After a failed open: whether the library is the file film/movie.dat and that file is
// damaged (platform::db::isDamagedPlainDatabaseFile), not merely out of reach.
bool libraryFileDamaged();

// For an action that walks much of the library file (a list of every movie, a deletion
// of thousands): the connection keeps every page it reads (up to 128 MiB) until it
// closes, instead of reading pages again that it dropped a moment ago. Nothing for SQL
// Server.
void keepPagesInMemory(platform::db::Connection& connection);

// Closes the connection and every record set on it; a closed one is left alone.
void closeDatabase(platform::db::Connection& connection);
void closeDatabase(std::unique_ptr<platform::db::Connection>& connection);  // also releases it
