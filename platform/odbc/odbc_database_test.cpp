// The ODBC backend's cursor code runs here against Debian's SQLite ODBC driver;
// the SQL Server opens run against loopback listeners. This binary links no SQLite
// of its own: the driver brings libsqlite3.
#include "platform/odbc/odbc_database.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/db/datetime.h"

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::db;
using platform::odbc::kLoginTimeoutSeconds;
using platform::odbc::openOdbc;

namespace {

// Returns the first libsqlite3odbc.so found in the usual multiarch and local ODBC driver folders,
// tried in order, or an empty path when none exists; SetUp skips every cursor test on the empty
// path.
fs::path sqliteOdbcDriver() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                          "/usr/local/lib/odbc"}) {
    const fs::path p = fs::path(dir) / "libsqlite3odbc.so";
    if (fs::exists(p)) return p;
  }
  return {};
}

// Accepts TCP connections on 127.0.0.1 and counts them; either closes each at once
// or holds it open without a word.
class LoopbackListener {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back
  // into port_. The accept thread is started last, once fd_ and port_ are set, because run reads
  // fd_.
  explicit LoopbackListener(bool holdOpen) : holdOpen_(holdOpen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is set before the join; run sees it within one 50 ms poll timeout. The held sockets are
  // closed only after the thread has ended, so held_ is never touched by both threads at once.
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // accepted_ is bumped on the accept thread, so a caller checking for zero must leave that thread
  // time to catch a late connection, as the unconfigured-login test does with its 100 ms sleep.
  int accepted() const { return accepted_; }
  // The "host,port" form that sqlServerConnectionString splits into SERVER and PORT.
  std::string server() const { return "127.0.0.1," + std::to_string(port_); }

 private:
  // Polls with a 50 ms timeout instead of blocking in accept, so stop_ is checked regularly; a
  // timeout or a failed accept just loops. With holdOpen_ the connection stays open and silent, so
  // a client waits on it until its own timeout.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (holdOpen_)
        held_.push_back(c);
      else
        ::close(c);
    }
  }
  bool holdOpen_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};


// Plays the first steps of a SQL Server: answers the pre-login without encryption and
// records the login packet's user, password and database, then hangs up.
class FakeTdsServer {
 public:
  // Same loopback setup as LoopbackListener: the kernel picks the port, it is read back, and the
  // serving thread starts last.
  FakeTdsServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // Each connection is served and closed inside run, so only the listening socket is left to close
  // after the join.
  ~FakeTdsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string server() const { return "127.0.0.1," + std::to_string(port_); }
  struct Login {
    std::string user, password, database;
  };
  // Returns a copy under the mutex, because serve appends from the server thread while a test
  // reads.
  std::vector<Login> logins() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
  }

 private:
  // Loops until exactly n bytes have arrived, since recv may return fewer. It returns false when
  // nothing arrives within 5 s, when the peer closes (recv returns 0) or on error, so a silent
  // client frees the thread after 5 s.
  static bool readAll(int c, unsigned char* p, std::size_t n) {
    while (n > 0) {
      pollfd pf{c, POLLIN, 0};
      if (::poll(&pf, 1, 5000) <= 0) return false;
      const ssize_t got = ::recv(c, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // Reads the 8-byte header, takes the type from byte 0 and the whole packet's length, big-endian,
  // from bytes 2 and 3, then reads the rest as the body. Example: head[2] 0x01 and head[3] 0x00
  // give 256, so a 248-byte body. A length under 8 cannot even hold the header and is refused.
  static bool readPacket(int c, int& type, std::vector<unsigned char>& body) {
    unsigned char head[8];
    if (!readAll(c, head, 8)) return false;
    type = head[0];
    const std::size_t length = (std::size_t{head[2]} << 8) | head[3];
    if (length < 8) return false;
    body.resize(length - 8);
    return readAll(c, body.data(), body.size());
  }
  // at points to two little-endian 16-bit values: the field's offset within body and its length in
  // UTF-16 units. Example: bytes 0x5E 0x00 0x02 0x00 mean two units starting at offset 94. The
  // units are read until that count or the end of the body, whichever comes first, then converted
  // to UTF-8. A pair lying past the end gives an empty string.
  static std::string utf16Field(const std::vector<unsigned char>& b, std::size_t at, bool password) {
    if (at + 4 > b.size()) return {};
    const std::size_t off = b[at] | (b[at + 1] << 8), chars = b[at + 2] | (b[at + 3] << 8);
    std::u16string w;
    for (std::size_t i = 0; i < chars && off + 2 * i + 1 < b.size(); ++i) {
      unsigned char lo = b[off + 2 * i], hi = b[off + 2 * i + 1];
      // Each password byte is XORed with 0xA5 and then has its two nibbles swapped, which undoes
      // the scrambling the login packet applies; the test compares the result with the plain
      // password.
      if (password) {
        lo ^= 0xA5, hi ^= 0xA5;
        lo = static_cast<unsigned char>((lo >> 4) | (lo << 4));
        hi = static_cast<unsigned char>((hi >> 4) | (hi << 4));
      }
      w += static_cast<char16_t>(lo | (hi << 8));
    }
    std::string out;  // BMP only is enough here
    // Each unit becomes one, two or three UTF-8 bytes by range. Example: U+00E9 gives
    // 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    for (char16_t c : w) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  // Handles one connection: only a pre-login followed by a login is answered. Any other packet
  // type, or a failed read, returns early and run closes the socket. The login itself gets no
  // reply, so the driver's open always fails, and the tests check what was recorded instead.
  void serve(int c) {
    int type = 0;
    std::vector<unsigned char> body;
    if (!readPacket(c, type, body) || type != 0x12) return;  // pre-login
    // Options VERSION and ENCRYPTION (2: not supported), then their data.
    const unsigned char packet[] = {
        0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00,  // header: reply, end of message, 26 bytes
        0x00, 0x00, 11,   0x00, 6,                       // VERSION at 11, 6 bytes
        0x01, 0x00, 17,   0x00, 1,                       // ENCRYPTION at 17, 1 byte
        0xFF,                                            // end of options
        0x0B, 0x00, 0x0C, 0x38, 0x00, 0x00,              // version
        0x02};                                           // encryption not supported
    ::send(c, packet, sizeof packet, MSG_NOSIGNAL);
    if (!readPacket(c, type, body) || type != 0x10) return;  // login
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock covers only the append. Positions 40, 44 and 68 of the login body hold the offset
    // and length pairs that utf16Field reads as the user, the password and the database.
    logins_.push_back({utf16Field(body, 40, false), utf16Field(body, 44, true), utf16Field(body, 68, false)});
  }
  // Serves connections one at a time on this thread; the 50 ms poll lets the destructor's stop_
  // take effect.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Login> logins_;
  std::thread thread_;
};

// Each test gets its own SQLite file in a folder named by the process id and the test name, so
// parallel runs do not collide. The folder is removed before use, so a leftover from an
// interrupted run is cleared.
class OdbcCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = sqliteOdbcDriver();
    // GTEST_SKIP returns from SetUp before dir_ is set, so TearDown removes nothing.
    if (driver_.empty()) GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
    dir_ = fs::temp_directory_path() / ("vod-odbc-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string error;
    conn_ = openOdbc(connectionStringFor(dir_ / "test.db"), kLoginTimeoutSeconds, &error);
    ASSERT_TRUE(conn_) << error;
    ASSERT_EQ(conn_->exec("CREATE TABLE movlist (MovId INTEGER PRIMARY KEY, movName TEXT, movNo INTEGER, "
                          "movSY INTEGER, updateTime DATETIME, movJJ TEXT)"),
              0)
        << conn_->lastError();
  }
  // conn_ is reset before the folder is removed, so the driver lets go of the database file first.
  void TearDown() override {
    conn_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The SQLite driver reads no braced values: plain paths only.
  std::string connectionStringFor(const fs::path& db) const {
    return "DRIVER=" + driver_.string() + ";Database=" + db.string();
  }
  // Returns the first column of the first row, or -1 when the query fails or yields no row, so a
  // failure shows up as a mismatched count.
  std::int64_t count(Sql sql, const Params& params = {}) {
    auto rs = conn_->query(sql, params);
    return rs && !rs->eof() ? rs->integer(0) : -1;
  }

  fs::path driver_;
  fs::path dir_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

// Only "}" is doubled; "{", "=" and ";" stay as they are inside the braces. Example: "}}" becomes
// four braces wrapped in one pair, giving "{}}}}}". In the SQL Server strings, "host, port" is
// split into SERVER and PORT with the space dropped. An empty database or password drops its key
// altogether, and a backslash instance stays inside SERVER.
TEST(OdbcConnectionString, ValuesAreBracedAndEscaped) {
  struct Case {
    const char* value;
    const char* braced;
  } cases[] = {
      {"plain", "{plain}"},
      {"a;b", "{a;b}"},
      {"x}y", "{x}}y}"},
      {"}}", "{}}}}}"},
      {"{=;", "{{=;}"},
      {"密码", "{密码}"},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::bracedValue(c.value), c.braced) << c.value;

  EXPECT_EQ(odbc::sqlServerConnectionString("db1", "jyr", "sa", "p;w}d"),
            "DRIVER={FreeTDS};SERVER={db1};DATABASE={jyr};UID={sa};PWD={p;w}}d};TDS_Version=7.1;ClientCharset=UTF-8");
  EXPECT_EQ(odbc::sqlServerConnectionString("10.0.0.5, 1433", "", "sa", ""),
            "DRIVER={FreeTDS};SERVER={10.0.0.5};PORT={1433};UID={sa};TDS_Version=7.1;ClientCharset=UTF-8")
      << "an empty database is the login's default";
  EXPECT_EQ(odbc::sqlServerConnectionString("HOST\\SQLEXPRESS", "jyr", "sa", "x"),
            "DRIVER={FreeTDS};SERVER={HOST\\SQLEXPRESS};DATABASE={jyr};UID={sa};PWD={x};TDS_Version=7.1;ClientCharset=UTF-8");
}

// One case puts the marker in all four places, and each of the others in one place. The listener
// closes connections at once, so any attempt would raise accepted(); the sleep gives the accept
// thread time to count a late one before zero is asserted.
TEST(OdbcSqlServer, UnconfiguredLoginFailsWithoutAnyConnection) {
  LoopbackListener listener(false);
  const std::string s = listener.server();
  const std::string u = std::string(odbc::kUnconfigured);
  struct Case {
    std::string server, database, user, password;
  } cases[] = {{u, u, u, u}, {s, u, "sa", "pw"}, {s, "jyr", u, "pw"}, {s, "jyr", "sa", u}, {u, "jyr", "sa", "pw"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(odbc::openSqlServer(c.server, c.database, c.user, c.password, &error));
    EXPECT_FALSE(error.empty());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.accepted(), 0);

  // A configured login does go to the named server and port.
  std::string error;
  // The configured login does reach the listener, which hangs up, so the open fails while
  // accepted() rises.
  EXPECT_FALSE(odbc::openSqlServer(s, "jyr", "sa", "pw", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_GE(listener.accepted(), 1) << error;
  EXPECT_EQ(error.find("pw"), std::string::npos) << "the password never reaches the message";
}

// The braces keep separators inside a value; Chinese texts arrive as the server's Unicode.
TEST(OdbcSqlServer, LoginValuesReachTheServerIntact) {
  // Every open fails because the fake server hangs up after the login, yet logins().back() holds
  // what the driver sent. The second case carries ";", "=", "{" and Chinese texts, which would
  // split or garble an unbraced connection string or a non-Unicode login.
  FakeTdsServer server;
  struct Case {
    const char* database;
    const char* user;
    const char* password;
  } cases[] = {
      {"jyr", "sa", "secret"},
      {"j;y=r", "用户", "密码;PWD=x;{a"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(odbc::openSqlServer(server.server(), c.database, c.user, c.password));
    auto logins = server.logins();
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back().database, c.database);
    EXPECT_EQ(logins.back().user, c.user);
    EXPECT_EQ(logins.back().password, c.password);
  }
}

// Holding the connection open means the TCP connect succeeds but no pre-login reply ever comes, so
// only the login timeout ends the open. The 20 s bound leaves wide margin over
// kLoginTimeoutSeconds.
TEST(OdbcSqlServer, ServerThatNeverAnswersFailsAfterTheLoginTimeout) {
  LoopbackListener listener(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(odbc::openSqlServer(listener.server(), "jyr", "sa", "pw"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(listener.accepted(), 1);
  EXPECT_LT(took, std::chrono::seconds(20)) << "login timeout of 3 s";
}

// Each text is inserted and then found again with a bound equality, including quotes, an SQL-like
// text, an empty text and braces. Reading back the same id shows the value was bound rather than
// pasted into the SQL. The lookup "movname" also shows that field names match regardless of case.
TEST_F(OdbcCursorTest, BoundValuesRoundTrip) {
  const std::vector<std::string> texts = {"it's", "'; drop table movlist; --", "夜航", "\"q\"", "", "a}b;c"};
  std::int64_t id = 0;
  for (const auto& t : texts) {
    ++id;
    ASSERT_EQ(conn_->exec("insert into movlist (MovId, movName, movNo, movSY) values (?, ?, ?, ?)",
                          {id, t, std::int64_t{1}, 1998.0}),
              1)
        << conn_->lastError();
    auto rs = conn_->query("select MovId, movName from movlist where movName = ?", {t});
    ASSERT_TRUE(rs) << conn_->lastError();
    ASSERT_FALSE(rs->eof()) << t;
    EXPECT_EQ(rs->integer(0), id);
    EXPECT_EQ(rs->text("movname"), t);
  }
  EXPECT_EQ(count("select count(*) from movlist"), static_cast<std::int64_t>(texts.size()));
}

// Row 2 gets a null movJJ; the other rows get "12abc". Once past the last row, next() returns
// false and text reads give "". first() returns to row 1. A query that matches nothing still gives
// a record set, which starts at eof.
TEST_F(OdbcCursorTest, CursorMovesAndReadsFields) {
  for (std::int64_t id = 1; id <= 3; ++id)
    ASSERT_EQ(conn_->exec("insert into movlist (MovId, movName, movNo, movJJ) values (?, ?, ?, ?)",
                          {id, "t" + std::to_string(id), id * 10, id == 2 ? nullValue() : Value("12abc")}),
              1);
  auto rs = conn_->query("select MovId, movName, movNo, movJJ from movlist order by MovId");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->fieldCount(), 4);
  EXPECT_EQ(rs->fieldName(1), "movName");
  std::vector<std::string> seen;
  for (; !rs->eof(); rs->next()) {
    seen.push_back(rs->text(1));
    EXPECT_EQ(rs->integer("MOVNO"), rs->integer(0) * 10);
    if (rs->integer(0) == 2) {
      EXPECT_TRUE(rs->isNull("movJJ"));
      EXPECT_EQ(rs->text("movJJ"), "");
    } else {
      EXPECT_EQ(rs->integer("movJJ"), 12) << "a text gives its leading number";
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->text(0), "");
  ASSERT_TRUE(rs->first()) << "runs the statement again";
  EXPECT_EQ(rs->text(1), "t1");

  auto none = conn_->query("select MovId from movlist where MovId = ?", {std::int64_t{99}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->eof());
}

// The online cleanup walks every row and deletes by address while it walks.
TEST_F(OdbcCursorTest, StatementsRunWhileARecordSetIsWalked) {
  // Rows 1 and 3 hold "a", rows 2 and 4 hold "b". The delete on row 1 removes rows 1 and 3, yet
  // the walk still reaches 4 rows. The inner query at each step checks that a second statement can
  // run while the outer record set is open.
  for (std::int64_t id = 1; id <= 4; ++id)
    ASSERT_EQ(conn_->exec("insert into movlist (MovId, movName) values (?, ?)", {id, id % 2 ? "a" : "b"}), 1);
  auto rs = conn_->query("select MovId, movName from movlist order by MovId");
  ASSERT_TRUE(rs);
  int walked = 0;
  for (; !rs->eof(); rs->next(), ++walked) {
    if (rs->text(1) == "a") conn_->exec("delete from movlist where movName = ?", {"a"});
    auto inner = conn_->query("select count(*) from movlist");
    ASSERT_TRUE(inner);
  }
  EXPECT_EQ(walked, 4) << "the rows read at the start";
  EXPECT_EQ(count("select count(*) from movlist"), 2);
}

// Each piece is two 3-byte characters and a digit, 7 bytes, so 3000 pieces make 21000 bytes. The
// size is checked first so that a truncated read shows as a length mismatch.
TEST_F(OdbcCursorTest, LongTextIsReadWhole) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "夜航" + std::to_string(i % 10);  // multi-byte, over the read buffer
  ASSERT_EQ(conn_->exec("insert into movlist (MovId, movJJ) values (?, ?)", {std::int64_t{1}, big}), 1);
  auto rs = conn_->query("select movJJ from movlist");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->text(0).size(), big.size());
  EXPECT_EQ(rs->text(0), big);
}

// exec returns the changed rows: 3 updated, 0 when nothing matches, 1 deleted. It returns -1 for
// an unknown table, for a placeholder with no bound value, and for a duplicate key. Only ids 2 and
// 3 remain, hence the count of 2.
TEST_F(OdbcCursorTest, ExecCountsChangedRowsAndReportsFailure) {
  for (std::int64_t id = 1; id <= 3; ++id)
    ASSERT_EQ(conn_->exec("insert into movlist (MovId, movName, movNo) values (?, ?, ?)", {id, "夜航", id}), 1);
  EXPECT_EQ(conn_->exec("update movlist set movSY = ? where movName = ?", {std::int64_t{2001}, "夜航"}), 3);
  EXPECT_EQ(conn_->exec("update movlist set movSY = 1 where movName = ?", {"none"}), 0);
  EXPECT_EQ(conn_->exec("delete from movlist where movNo = ?", {std::int64_t{1}}), 1);
  EXPECT_EQ(conn_->exec("delete from nosuch"), -1);
  EXPECT_FALSE(conn_->lastError().empty());
  EXPECT_EQ(conn_->exec("delete from movlist where movNo = ?"), -1) << "a parameter without a value";
  EXPECT_FALSE(conn_->query("select * from nosuch"));
  EXPECT_EQ(conn_->exec("insert into movlist (MovId) values (?)", {std::int64_t{2}}), -1) << "key exists";
  EXPECT_EQ(count("select count(*) from movlist"), 2);
}

// setField fails before addNew, and index 6 is one past the six columns. "UPDATETIME" finds
// updateTime regardless of case. The date written unpadded reads back the same through text, while
// rawText shows the zero-padded stored form. movNo is never set, so it is null. A second row with
// the same key fails at update, and openTable refuses a name carrying a second statement.
TEST_F(OdbcCursorTest, AppendingThroughOpenTable) {
  auto table = conn_->openTable("movlist");
  ASSERT_TRUE(table) << conn_->lastError();
  ASSERT_EQ(table->fieldCount(), 6);
  EXPECT_EQ(table->fieldName(0), "MovId");
  EXPECT_EQ(table->fieldName(5), "movJJ");
  EXPECT_FALSE(table->setField(0, std::int64_t{1})) << "no new row started";
  ASSERT_TRUE(table->addNew());
  EXPECT_TRUE(table->setField(0, std::int64_t{5}));
  EXPECT_TRUE(table->setField(1, "夜航's"));
  EXPECT_TRUE(table->setField("UPDATETIME", "2011-9-8 7:05:01"));
  EXPECT_FALSE(table->setField(6, "x"));
  ASSERT_TRUE(table->update()) << conn_->lastError();
  ASSERT_TRUE(table->addNew());
  table->setField(0, std::int64_t{5});
  EXPECT_FALSE(table->update()) << "key exists";

  auto rs = conn_->query("select MovId, movName, updateTime, movNo from movlist");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->integer(0), 5);
  EXPECT_EQ(rs->text(1), "夜航's");
  EXPECT_EQ(rs->text("updateTime"), "2011-9-8 7:05:01");
  EXPECT_EQ(rs->rawText(2), "2011-09-08 07:05:01") << "stored sortable";
  EXPECT_TRUE(rs->isNull(3));
  EXPECT_FALSE(rs->next());

  EXPECT_FALSE(conn_->openTable("nosuch"));
  EXPECT_FALSE(conn_->openTable("movlist; drop table movlist"));
}

// After close(), existing record sets read as at end and empty and refuse first(), tables refuse
// addNew, and exec returns -1. A second close does nothing.
TEST_F(OdbcCursorTest, ClosingTheConnectionClosesItsRecordSets) {
  ASSERT_EQ(conn_->exec("insert into movlist (MovId, movName) values (1, 'a')"), 1);
  auto rs = conn_->query("select movName from movlist");
  auto table = conn_->openTable("movlist");
  ASSERT_TRUE(rs && table);
  EXPECT_EQ(rs->text(0), "a");
  conn_->close();
  EXPECT_FALSE(conn_->isOpen());
  EXPECT_TRUE(rs->eof());
  EXPECT_EQ(rs->text(0), "");
  EXPECT_FALSE(rs->first());
  EXPECT_FALSE(table->addNew());
  EXPECT_EQ(conn_->exec("delete from movlist"), -1);
  conn_->close();  // again: nothing
}

