#pragma once
// SQL Server through unixODBC and the FreeTDS driver, behind the record-set interface.
// Text travels as UTF-8 (FreeTDS converts it to and from what the server holds);
// text parameters go out as Unicode so that Chinese texts survive any collation.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/connection.h"

namespace platform::odbc {

// The login value of a SQL Server setting that was never filled in.
inline constexpr std::string_view kUnconfigured = "未配置";
inline constexpr int kLoginTimeoutSeconds = 3;
inline constexpr const char* kSqlServerDriver = "FreeTDS";

// A connection-string value in braces, "}" doubled: {a;b}}c}
std::string bracedValue(std::string_view value);
// KEY={value};KEY={value} from the pairs in order; pairs with an empty value are left out.
std::string connectionString(const std::vector<std::pair<std::string, std::string>>& attributes);

// Any ODBC data source by connection string (the tests use the SQLite ODBC driver).
std::unique_ptr<db::Connection> openOdbc(const std::string& connectionString, int loginTimeoutSeconds,
                                         std::string* error = nullptr);

// The connection string of a SQL Server login; an empty database means the login's default.
// "host,port" names a port; "host\instance" an instance.
std::string sqlServerConnectionString(std::string_view server, std::string_view database, std::string_view user,
                                      std::string_view password);

// Opens SQL Server with SQL Server authentication, login timeout 3 s. A login holding
// "未配置" (server, database, user or password) fails at once, without a network call.
std::unique_ptr<db::Connection> openSqlServer(std::string_view server, std::string_view database,
                                              std::string_view user, std::string_view password,
                                              std::string* error = nullptr);

}  // namespace platform::odbc
