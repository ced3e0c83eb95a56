#include "config/database.h"

#include <mutex>

#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/odbc/odbc_database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace {

constexpr std::string_view kQueuePassword = "tomfelrik";  // the queue file that comes with the system
const std::string kUnconfigured(platform::odbc::kUnconfigured);

std::mutex loginMutex;

struct Login {
  std::string server, database, user, password;
};

Login loginFromConfig() {
  return {readSetting(keys::服务器名, kUnconfigured), readSetting(keys::数据库名, kUnconfigured),
          readSetting(keys::用户名, kUnconfigured), readProtectedSetting(keys::密码, kUnconfigured)};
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

std::string libraryKindSetting() { return readSetting(keys::ACC或SQL, "ACCESS"); }

std::unique_ptr<platform::db::Connection> openQueueDatabase() {
  const std::string password = readProtectedSetting(keys::队列库密码, kQueuePassword);
  return platform::db::openFileDatabase(platform::runPath("data", "movie.dat"), password);
}

std::unique_ptr<platform::db::Connection> openLibraryDatabase(LockWait wait) {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary(wait);
  return openSqlServer(loginInMemory());
}

std::unique_ptr<platform::db::Connection> openLibraryDatabaseForMover() {
  if (isAccessLibrary(libraryKindSetting())) return openAccessLibrary();
  return openSqlServer(loginFromConfig());
}

void keepPagesInMemory(platform::db::Connection& connection) {
  if (connection.kind() == platform::db::Kind::Access) connection.exec("PRAGMA cache_size = -131072");
}

void closeDatabase(platform::db::Connection& connection) { connection.close(); }

void closeDatabase(std::unique_ptr<platform::db::Connection>& connection) {
  if (connection) connection->close();
  connection.reset();
}
