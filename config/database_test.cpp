/*
 * Tests the database module in a temporary run directory: queue opens with the default, protected
 * and plain keys; refusal of wrong keys and of missing or damaged files without touching them; the
 * library kind chosen by ACC或SQL; which SQL Server login an open uses; and closing of record sets.
 * A loopback listener that counts accepted connections stands in for a SQL Server, so a failed
 * open still shows which server it reached. Each test resets the in-memory login to 未配置 before and
 * after, since it is global.
 */
#include "config/database.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::db::Kind;

namespace {

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts TCP connections on 127.0.0.1 and hangs up on each: stands for a SQL Server
// that an open goes to, so a test sees which login an open used.
class CountingListener {
 public:
  CountingListener() {
    // The address is zeroed, so binding asks for port zero and the kernel picks a free one, which
    // getsockname reads back for server().
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The 20 ms poll lets the loop notice stop_ soon; each connection is counted and closed at
    // once, so the open fails but its attempt is seen.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          ::close(c);
        }
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Host and port joined by a comma, as a SQL Server address names a port.
  std::string server() const { return "127.0.0.1," + std::to_string(port_); }
  // Returns the count since the last call and resets it, so each check sees only the opens made in
  // between.
  int takeCount() { return accepted_.exchange(0); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { setSqlServerLogin("未配置", "未配置", "未配置", "未配置"); }
  void TearDown() override { setSqlServerLogin("未配置", "未配置", "未配置", "未配置"); }
  fs::path queueFile() const { return run_.file("data/movie.dat"); }
  platform::testing::TempRunDirectory run_;
};

}  // namespace

TEST_F(DatabaseTest, QueueOpensWithTheDefaultKeyOrTheConfiguredOne) {
  auto queue = openQueueDatabase();
  ASSERT_TRUE(queue) << "no 队列库密码: the default of the file that comes with the system";
  EXPECT_EQ(queue->kind(), Kind::Access);
  auto rs = queue->query("select count(*) from dengdai");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->integer(0), 0);
  // An open connection holds a lock on the file; closeDatabase releases it and nulls the pointer.
  EXPECT_TRUE(platform::db::isDatabaseLocked(queueFile()));
  closeDatabase(queue);
  EXPECT_FALSE(queue);
  EXPECT_FALSE(platform::db::isDatabaseLocked(queueFile()));

  writeProtectedSetting(keys::队列库密码, "tomfelrik");
  EXPECT_TRUE(openQueueDatabase()) << "stored protected";
  writeSetting(keys::队列库密码, "tomfelrik");
  EXPECT_TRUE(openQueueDatabase()) << "typed in plain text";
}

TEST_F(DatabaseTest, QueueFailsWithAWrongKeyAndLeavesTheFileAlone) {
  const std::string before = readBytes(queueFile());
  writeProtectedSetting(keys::队列库密码, "wrong");
  EXPECT_FALSE(openQueueDatabase());
  // An empty key is refused too; the bytes compared before and after show that a failed open
  // writes nothing.
  writeSetting(keys::队列库密码, "");
  EXPECT_FALSE(openQueueDatabase());
  EXPECT_EQ(readBytes(queueFile()), before);
}

TEST_F(DatabaseTest, MissingQueueFileFailsAndIsNotCreated) {
  fs::remove(queueFile());
  EXPECT_FALSE(openQueueDatabase());
  EXPECT_FALSE(fs::exists(queueFile()));
}

TEST_F(DatabaseTest, DamagedQueueFileFailsAndIsNotOverwritten) {
  // A file of filler bytes must fail to open and stay byte-for-byte the same.
  const std::string damaged(2048, '\x7f');
  {
    std::ofstream out(queueFile(), std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  EXPECT_FALSE(openQueueDatabase());
  EXPECT_EQ(readBytes(queueFile()), damaged);
}

// ACC或SQL decides at every open, a missing key being Access to every open; the mover
// reads its SQL Server login from Config.ini instead of the copy in memory.
TEST_F(DatabaseTest, LibraryKindByAccOrSql) {
  CountingListener memoryServer, configServer;
  setSqlServerLogin(memoryServer.server(), "jyr", "sa", "pw");
  // Rewrites Config.ini from scratch for each case with a login naming configServer, so the two
  // listeners tell the in-memory login from the configured one.
  auto writeConfig = [&](const char* accOrSql) {
    fs::remove(platform::runPath("Config.ini"));
    writeSetting(keys::服务器名, configServer.server());
    writeSetting(keys::数据库名, "jyr");
    writeSetting(keys::用户名, "sa");
    writeProtectedSetting(keys::密码, "pw");
    if (accOrSql) writeSetting(keys::ACC或SQL, accOrSql);
  };

  enum Target { Access, MemoryLogin, ConfigLogin };
  struct Case {
    const char* value;  // nullptr: the key is missing
    Target library;
    Target mover;
  } cases[] = {
      {nullptr, Access, Access}, {"ACCESS", Access, Access},         {"access", MemoryLogin, ConfigLogin},
      {"SQL", MemoryLogin, ConfigLogin}, {"", MemoryLogin, ConfigLogin},  {"Access", MemoryLogin, ConfigLogin},
  };
  for (const auto& c : cases) {
    const std::string label = c.value ? std::string("\"") + c.value + "\"" : "missing";
    writeConfig(c.value);
    for (bool mover : {false, true}) {
      const Target expected = mover ? c.mover : c.library;
      auto library = mover ? openLibraryDatabaseForMover() : openLibraryDatabase();
      // Both counters are taken after every open, so a connection from one open cannot be credited
      // to the next.
      const int memory = memoryServer.takeCount(), config = configServer.takeCount();
      const std::string where = label + (mover ? " (mover)" : "");
      if (expected == Access) {
        ASSERT_TRUE(library) << where;
        EXPECT_EQ(library->kind(), Kind::Access) << where;
        EXPECT_TRUE(library->query("select typename from movtype")) << where;
        EXPECT_EQ(memory + config, 0) << where;
      } else {
        EXPECT_FALSE(library) << where << ": the listener is no SQL Server";
        // At least one connection to the expected listener is enough, while the other listener
        // must see none.
        EXPECT_GE(expected == MemoryLogin ? memory : config, 1) << where;
        EXPECT_EQ(expected == MemoryLogin ? config : memory, 0) << where;
      }
    }
  }
}

TEST_F(DatabaseTest, LoginInMemoryChangesOnlyWhenReloaded) {
  // With ACC或SQL then set to SQL, the open tries the unconfigured login and fails without reaching
  // any listener.
  loadSqlServerLogin();  // no Config.ini: every value "未配置"
  EXPECT_EQ(sqlServerName, "未配置");
  EXPECT_EQ(sqlDatabaseName, "未配置");
  EXPECT_EQ(sqlUserName, "未配置");
  EXPECT_EQ(sqlPassword, "未配置");
  writeSetting(keys::ACC或SQL, "SQL");
  EXPECT_FALSE(openLibraryDatabase());

  CountingListener server;
  writeSetting(keys::服务器名, server.server());
  writeSetting(keys::数据库名, "jyr");
  writeSetting(keys::用户名, "sa");
  writeProtectedSetting(keys::密码, "秘密");
  EXPECT_FALSE(openLibraryDatabase());
  EXPECT_EQ(server.takeCount(), 0) << "a saved login waits for the next start or installation";

  // Reloading takes the listener's address and the decrypted password, so the next open connects
  // to it.
  loadSqlServerLogin();
  EXPECT_EQ(sqlServerName, server.server());
  EXPECT_EQ(sqlPassword, "秘密") << "decrypted";
  EXPECT_FALSE(openLibraryDatabase());
  EXPECT_GE(server.takeCount(), 1);
}

TEST_F(DatabaseTest, CloseDatabaseClosesTheRecordSetsToo) {
  writeSetting(keys::ACC或SQL, "ACCESS");
  auto library = openLibraryDatabase();
  ASSERT_TRUE(library);
  auto rs = library->query("select typename from movtype");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->text("typename"), "动作片");
  // Closing the connection ends its record set as well: it reports eof and returns empty text.
  closeDatabase(*library);
  EXPECT_FALSE(library->isOpen());
  EXPECT_TRUE(rs->eof());
  EXPECT_EQ(rs->text("typename"), "");
  closeDatabase(*library);  // not open: nothing
  // Releases the pointer; the calls before and after show that closing an already closed
  // connection or a null pointer does nothing further.
  closeDatabase(library);
  EXPECT_FALSE(library);
  closeDatabase(library);
}
