#include "platform/db/file_database.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>
#include <system_error>

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/db/datetime.h"
#include "platform/db/sql_names.h"

namespace platform::db {
namespace {

class FileRecordSet;

struct ConnectionState {
  sqlite3* db = nullptr;
  int lockFd = -1;
  bool keptJournal = false;  // journal_mode TRUNCATE set at open, DELETE again at close
  std::set<FileRecordSet*> recordSets;
  std::string lastError;
  // Statements run before, reset and unbound, by their constant text: a count or insert
  // that runs once per file is prepared once per connection. Finalized at close.
  std::unordered_map<std::string_view, std::vector<sqlite3_stmt*>> idle;

  sqlite3_stmt* takeIdle(std::string_view sql) {
    auto it = idle.find(sql);
    if (it == idle.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    return stmt;
  }
  // An empty text: a statement that is not kept.
  void release(sqlite3_stmt* stmt, std::string_view sql) {
    if (!stmt) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    constexpr std::size_t kTexts = 64, kPerText = 2;
    if (db && !sql.empty() && (idle.size() < kTexts || idle.count(sql))) {
      std::vector<sqlite3_stmt*>& v = idle[sql];
      if (v.size() < kPerText) {
        v.push_back(stmt);
        return;
      }
    }
    sqlite3_finalize(stmt);
  }
  void finalizeIdle() {
    for (auto& [sql, statements] : idle)
      for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
    idle.clear();
  }

  bool damaged = false;  // a statement met a page that does not read

  void fail(std::string_view what) {
    lastError = std::string(what);
    if (db) {
      lastError += ": ";
      lastError += sqlite3_errmsg(db);
      const int code = sqlite3_errcode(db) & 0xff;
      if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) damaged = true;
    }
  }
};

bool isDateType(const char* declared) {
  if (!declared) return false;
  return equalsIgnoringCase(declared, "DATETIME") || equalsIgnoringCase(declared, "DATE") ||
         equalsIgnoringCase(declared, "TIMESTAMP");
}

bool bindAll(sqlite3_stmt* stmt, const Params& params) {
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) return false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = params[i];
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt, n);
    } else if (auto p = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, n, *p);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, n, *d);
    } else {
      const std::string& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(stmt, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// Only blanks and semicolons may follow the one statement of a text.
bool onlyOneStatement(const char* tail) {
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') return false;
  }
  return true;
}

// Runs a journal_mode pragma (a query, or a change of mode) and gives the main
// database's mode it reports, in lower case ("delete", "truncate", "wal").
std::string journalMode(sqlite3* db, const char* pragma = "PRAGMA main.journal_mode") {
  std::string mode;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    if (const unsigned char* t = sqlite3_column_text(stmt, 0)) mode = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(stmt);
  return platform::asciiLower(mode);
}

class FileRecordSet : public RecordSet {
 public:
  using RecordSet::integer;
  using RecordSet::isNull;
  using RecordSet::setField;
  using RecordSet::text;

  FileRecordSet(std::shared_ptr<ConnectionState> state, sqlite3_stmt* stmt, std::string table,
                std::string_view sql = {})
      : state_(std::move(state)), stmt_(stmt), table_(std::move(table)), sql_(sql) {
    state_->recordSets.insert(this);
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      names_.emplace_back(name ? name : "");
      dates_.push_back(isDateType(sqlite3_column_decltype(stmt_, i)));
    }
  }
  ~FileRecordSet() override { close(); }

  // Runs the first step of a query; false when the statement failed.
  bool start() { return step(); }

  bool first() override {
    if (!stmt_ || isTable()) return false;
    sqlite3_reset(stmt_);
    return step() && hasRow_;
  }
  bool next() override {
    if (!stmt_ || !hasRow_) return false;
    step();
    return hasRow_;
  }
  bool eof() const override { return !hasRow_; }
  bool failed() const override { return failed_; }

  int fieldCount() const override { return static_cast<int>(names_.size()); }
  std::string fieldName(int index) const override {
    return index >= 0 && index < fieldCount() ? names_[index] : std::string();
  }
  int fieldIndex(std::string_view name) const override {
    for (int i = 0; i < fieldCount(); ++i)
      if (equalsIgnoringCase(names_[i], name)) return i;
    return -1;
  }
  bool isNull(int index) const override {
    return !readable(index) || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
  }
  std::string rawText(int index) const override {
    if (!readable(index)) return {};
    const unsigned char* t = sqlite3_column_text(stmt_, index);
    if (!t) return {};
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  std::string text(int index) const override {
    std::string raw = rawText(index);
    if (readable(index) && dates_[index]) return toSystemDateTime(raw);
    return raw;
  }
  std::int64_t integer(int index) const override {
    if (!readable(index)) return 0;
    switch (sqlite3_column_type(stmt_, index)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(stmt_, index);
      case SQLITE_FLOAT:
        return static_cast<std::int64_t>(sqlite3_column_double(stmt_, index));
      case SQLITE_TEXT:
        return platform::toInt(rawText(index));
      default:
        return 0;
    }
  }

  bool addNew() override {
    if (!stmt_ || !isTable()) return false;
    pending_.assign(names_.size(), std::nullopt);
    adding_ = true;
    return true;
  }
  bool setField(int index, Value value) override {
    if (!adding_ || index < 0 || index >= fieldCount()) return false;
    if (dates_[index]) {
      if (auto s = std::get_if<std::string>(&value)) value = dateValue(*s);
    }
    pending_[index] = std::move(value);
    return true;
  }
  bool setField(std::string_view name, Value value) override { return setField(fieldIndex(name), std::move(value)); }
  bool update() override {
    if (!adding_ || !stmt_) return false;
    adding_ = false;
    std::string sql = "INSERT INTO " + quoteIdentifier(table_);
    std::string columns, marks;
    Params values;
    for (int i = 0; i < fieldCount(); ++i) {
      if (!pending_[i]) continue;
      if (!values.empty()) {
        columns += ",";
        marks += ",";
      }
      columns += quoteIdentifier(names_[i]);
      marks += "?";
      values.push_back(*pending_[i]);
    }
    sql += values.empty() ? std::string(" DEFAULT VALUES") : " (" + columns + ") VALUES (" + marks + ")";
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_prepare_v2(state_->db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK &&
              bindAll(insert, values) && sqlite3_step(insert) == SQLITE_DONE;
    if (!ok) state_->fail("insert into " + table_);
    sqlite3_finalize(insert);
    return ok;
  }

  void close() override {
    if (stmt_) {
      state_->release(stmt_, sql_);
      stmt_ = nullptr;
      state_->recordSets.erase(this);
    }
    hasRow_ = false;
    adding_ = false;
  }

 private:
  bool isTable() const { return !table_.empty(); }
  bool readable(int index) const { return stmt_ && hasRow_ && index >= 0 && index < fieldCount(); }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    hasRow_ = rc == SQLITE_ROW;
    failed_ = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (failed_) {
      state_->fail("query");
      return false;
    }
    return true;
  }

  std::shared_ptr<ConnectionState> state_;
  sqlite3_stmt* stmt_;
  std::string table_;  // set for a table opened for appending
  std::string_view sql_;  // the constant text of a query, for the connection's idle statements
  std::vector<std::string> names_;
  std::vector<bool> dates_;
  bool hasRow_ = false;
  bool failed_ = false;
  bool adding_ = false;
  std::vector<std::optional<Value>> pending_;
};

class FileConnection : public Connection {
 public:
  explicit FileConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
  ~FileConnection() override { close(); }

  Kind kind() const override { return Kind::Access; }
  bool isOpen() const override { return state_->db != nullptr; }

  std::unique_ptr<RecordSet> query(Sql sql, const Params& params) override {
    sqlite3_stmt* stmt = prepare(sql, params);
    if (!stmt) return nullptr;
    auto rs = std::make_unique<FileRecordSet>(state_, stmt, std::string(), sql.view());
    if (!rs->start()) return nullptr;
    return rs;
  }

  std::unique_ptr<RecordSet> openTable(std::string_view table) override {
    if (!isOpen()) return nullptr;
    if (!isPlainIdentifier(table)) {
      state_->lastError = "not a table name";
      return nullptr;
    }
    const std::string sql = "SELECT * FROM " + quoteIdentifier(table);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(state_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state_->fail("open table");
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return std::make_unique<FileRecordSet>(state_, stmt, std::string(table));
  }

  std::int64_t exec(Sql sql, const Params& params) override {
    sqlite3_stmt* stmt = prepare(sql, params);
    if (!stmt) return -1;
    const int before = sqlite3_total_changes(state_->db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    std::int64_t result = -1;
    if (rc == SQLITE_DONE)
      result = sqlite3_total_changes(state_->db) - before;
    else
      state_->fail("statement");
    state_->release(stmt, sql.view());
    return result;
  }

  bool beginTransaction() override {
    if (inTransaction_) return false;
    // IMMEDIATE: the write lock now, so a lock held elsewhere fails here and not half-way.
    inTransaction_ = exec("BEGIN IMMEDIATE", {}) >= 0;
    return inTransaction_;
  }

  bool commitTransaction() override {
    if (!inTransaction_) return false;
    if (exec("COMMIT", {}) >= 0) {
      inTransaction_ = false;
      return true;
    }
    rollbackTransaction();
    return false;
  }

  void rollbackTransaction() override {
    if (!inTransaction_) return;
    if (isOpen() && !sqlite3_get_autocommit(state_->db)) exec("ROLLBACK", {});
    inTransaction_ = false;
  }

  void close() override {
    rollbackTransaction();
    if (state_->db) {
      // Copy first: closing a record set takes it out of the set.
      for (FileRecordSet* rs : std::set<FileRecordSet*>(state_->recordSets)) rs->close();
      // Back to DELETE: removes the kept journal unless another connection is writing.
      // A mode set on the connection meanwhile (WAL) stays.
      if (state_->keptJournal && journalMode(state_->db) == "truncate")
        journalMode(state_->db, "PRAGMA main.journal_mode=DELETE");
      state_->finalizeIdle();
      sqlite3_close(state_->db);
      state_->db = nullptr;
    }
    if (state_->lockFd >= 0) {
      ::close(state_->lockFd);  // releases the shared lock
      state_->lockFd = -1;
    }
  }

  std::string lastError() const override { return state_->lastError; }
  bool damaged() const override { return state_->damaged; }

 private:
  sqlite3_stmt* prepare(Sql sql, const Params& params) {
    if (!isOpen()) {
      state_->lastError = "connection closed";
      return nullptr;
    }
    if (sqlite3_stmt* stmt = state_->takeIdle(sql.view())) {
      if (bindAll(stmt, params)) return stmt;
      state_->release(stmt, sql.view());
      state_->lastError = "parameters do not match the statement";
      return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK ||
        !stmt) {
      state_->fail("prepare");
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (!onlyOneStatement(tail)) {
      state_->lastError = "more than one statement in one text";
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (!bindAll(stmt, params)) {
      state_->lastError = "parameters do not match the statement";
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }

  std::shared_ptr<ConnectionState> state_;
  bool inTransaction_ = false;
};

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// SQLCipher turns a passphrase into the page key with PBKDF2-HMAC-SHA1 over the file's
// salt (its first 16 bytes), 64,000 rounds: a tenth of a second per open. The keys are
// derived once per passphrase and salt and then given as raw keys, x'<64 hex>', which
// SQLCipher takes as they are; the file and its passphrase stay what they were.
constexpr std::size_t kSaltBytes = 16;
constexpr int kKdfRounds = 64000;
constexpr std::size_t kKeyBytes = 32;

std::optional<std::string> fileSalt(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string salt(kSaltBytes, '\0');
  const ssize_t n = ::pread(fd, salt.data(), salt.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(kSaltBytes)) return std::nullopt;
  return salt;
}

// Cache slot of a passphrase and salt: their SHA-256, so no passphrase is kept here.
std::string cacheSlot(std::string_view salt, std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<const char*>(digest), len) : std::string();
}

struct RawKeyCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> keys;  // slot -> x'<hex>'
};
RawKeyCache& rawKeyCache() {
  static RawKeyCache cache;
  return cache;
}

std::atomic<std::size_t> derivations{0};

std::optional<std::string> deriveRawKey(std::string_view salt, std::string_view password) {
  ++derivations;
  unsigned char key[kKeyBytes];
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             kKdfRounds, static_cast<int>(kKeyBytes), key) != 1)
    return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text = "x'";
  for (unsigned char b : key) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  text += '\'';
  OPENSSL_cleanse(key, sizeof key);
  return text;
}

// Opens the file, keys it and runs the first query, which finds a wrong key or a damaged
// file. On failure the handle is closed again and the error set.
enum class Opened { Yes, WrongKey, Failed };
Opened openKeyed(ConnectionState& state, FileConnection& connection, const std::filesystem::path& file,
                 std::string_view key, int busyTimeoutMs, std::string* error) {
  auto failed = [&](Opened how, std::string text) {
    setError(error, std::move(text));
    if (state.db) {
      state.finalizeIdle();
      sqlite3_close_v2(state.db);
      state.db = nullptr;
    }
    return how;
  };
  if (sqlite3_open_v2(file.c_str(), &state.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    state.fail("open");
    return failed(Opened::Failed, state.lastError);
  }
  if (!key.empty() && sqlite3_key(state.db, key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
    state.fail("key");
    return failed(Opened::Failed, state.lastError);
  }
  sqlite3_busy_timeout(state.db, busyTimeoutMs);
  auto rs = connection.query("SELECT count(*) FROM sqlite_master WHERE type='table'", {});
  const bool read = rs && !rs->eof();
  const bool noTables = read && rs->integer(0) == 0;
  rs.reset();
  if (!read) {
    const Opened how = sqlite3_errcode(state.db) == SQLITE_NOTADB ? Opened::WrongKey : Opened::Failed;
    return failed(how, "wrong password or damaged file: " + connection.lastError());
  }
  if (noTables) return failed(Opened::Failed, "database file holds no tables: " + file.string());
  return Opened::Yes;
}

}  // namespace

std::size_t keyDerivationCount() { return derivations.load(); }

bool isDamagedPlainDatabaseFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, 1000);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1, &stmt, nullptr);
  bool noTables = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    noTables = rc == SQLITE_ROW && sqlite3_column_int64(stmt, 0) == 0;
  }
  const int code = rc == SQLITE_OK || rc == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db) & 0xff;
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return noTables || code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::filesystem::path lockFilePath(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p.replace_extension(".ldb");
  return p;
}

bool isDatabaseLocked(const std::filesystem::path& file) {
  const int fd = ::open(lockFilePath(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock if it was taken
  return locked;
}

DatabaseLock::~DatabaseLock() { ::close(fd_); }

namespace {

// The lock file, made with the shared files' mode; one of another account that this one
// may only read is locked through a read-only descriptor.
int openLockFile(const std::filesystem::path& file) {
  const std::filesystem::path lock = lockFilePath(file);
  const int fd = openSharedFile(lock, O_RDWR);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<DatabaseLock> lockDatabaseExclusively(const std::filesystem::path& file) {
  const int fd = openLockFile(file);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<DatabaseLock>(fd);
}

std::unique_ptr<Connection> openFileDatabase(const std::filesystem::path& file, std::string_view password,
                                             std::string* error, int busyTimeoutMs) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    setError(error, "database file missing: " + file.string());
    return nullptr;
  }
  auto state = std::make_shared<ConnectionState>();

  // Jet's lock file: shared while open; an exclusive holder keeps everyone out.
  state->lockFd = openLockFile(file);
  if (state->lockFd >= 0 && ::flock(state->lockFd, LOCK_SH | LOCK_NB) != 0) {
    ::close(state->lockFd);
    setError(error, "database file locked: " + file.string());
    return nullptr;
  }

  auto connection = std::make_unique<FileConnection>(state);
  Opened opened = Opened::WrongKey;
  if (!password.empty()) {
    // The raw key of this passphrase and salt, derived at the first open in this process.
    const auto salt = fileSalt(file);
    std::string slot = salt ? cacheSlot(*salt, password) : std::string();
    std::optional<std::string> raw;
    if (!slot.empty()) {
      RawKeyCache& cache = rawKeyCache();
      {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.keys.find(slot); it != cache.keys.end()) raw = it->second;
      }
      if (!raw) raw = deriveRawKey(*salt, password);
    }
    if (raw) {
      opened = openKeyed(*state, *connection, file, *raw, busyTimeoutMs, error);
      if (opened == Opened::Yes) {
        std::lock_guard lock(rawKeyCache().mutex);
        rawKeyCache().keys.emplace(std::move(slot), *raw);
      }
      OPENSSL_cleanse(raw->data(), raw->size());
      if (opened == Opened::Failed) return nullptr;
    }
  }
  // Without a key, or when the raw key was not this file's: the passphrase as given.
  if (opened == Opened::WrongKey && openKeyed(*state, *connection, file, password, busyTimeoutMs, error) != Opened::Yes)
    return nullptr;

  // The rollback journal is kept between transactions and emptied (and synced) at each
  // commit instead of made and deleted: a new file per commit costs an inode, a directory
  // sync and, on ext4 without a journal, a scan past every recently deleted inode. The
  // commit is durable when it returns, as before. A file in another mode (WAL) keeps it.
  // A first try with a key that was not this file's is no damage.
  state->damaged = false;
  if (journalMode(state->db) == "delete")
    state->keptJournal = journalMode(state->db, "PRAGMA main.journal_mode=TRUNCATE") == "truncate";
  return connection;
}

}  // namespace platform::db
