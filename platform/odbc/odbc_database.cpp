/*
 * Implements the db::Connection and db::RecordSet interfaces over the ODBC wide-character API,
 * converting text between UTF-8 and UTF-16 at each ODBC call. openOdbc allocates the environment
 * and connection handles into a ConnectionState, which the OdbcConnection and each OdbcRecordSet
 * share by shared_ptr, so closing the connection can reach and close every record set still
 * registered there. A query prepares a statement, binds its parameters through Bindings, executes
 * it and copies every row into memory before returning, so walking a record set never leaves a
 * pending result on the connection. A table opened for appending collects field values and issues
 * one parameterised INSERT on update. Failures are recorded in lastError from the driver's
 * diagnostic records rather than thrown.
 */
#include "platform/odbc/odbc_database.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <optional>
#include <set>

#include "platform/core/text.h"
#include "platform/db/datetime.h"
#include "platform/db/sql_names.h"

namespace platform::odbc {

using db::Params;
using db::Value;

namespace {

class OdbcRecordSet;

// SQL_SUCCESS_WITH_INFO counts as success, so driver warnings never fail a call; SQL_NO_DATA does
// not, and callers that expect it test for it first.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// UTF-8 <-> UTF-16 (SQLWCHAR); broken sequences become U+FFFD.
std::vector<SQLWCHAR> toWide(std::string_view s) {
  std::vector<SQLWCHAR> out;
  // Each byte yields at most one UTF-16 unit, and a 4-byte sequence yields two, so the output
  // never outgrows the input; the extra slot is for the terminator that Bindings appends.
  out.reserve(s.size() + 1);
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    int n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
      // gives 4; stray continuation bytes and 0xF8 and above keep U+FFFD with n = 1.
      n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      // Keeps only the lead byte's payload bits, e.g. 0xE2 with n = 3 leaves 0x2.
      cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      // A sequence cut off by the end of the string is rejected before any byte past the end is
      // read.
      bool ok = i + n <= s.size();
      for (int k = 1; ok && k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        ok = (t & 0xC0) == 0x80;
        // Example: E2 82 AC gives ((0x2 << 6) | 0x02) = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        cp = (cp << 6) | (t & 0x3F);
      }
      // Values above U+10FFFF and surrogate code points are replaced; a rejected sequence consumes
      // only its lead byte, so the bytes after it are decoded again as new starts.
      if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        n = 1;
      }
    }
    i += n;
    // Code points above the BMP become a surrogate pair, e.g. U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  return out;
}

// n counts UTF-16 units, not bytes, and the input need not end with a zero.
std::string toUtf8(const SQLWCHAR* w, std::size_t n) {
  std::string out;
  // Three bytes cover any single BMP unit; a surrogate pair needs four bytes for two units, which
  // also fits.
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = w[i];
    // A high surrogate joins only with a low surrogate right after it and inside the n units, e.g.
    // 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    platform::appendUtf8(out, cp);  // a lone surrogate as U+FFFD
  }
  return out;
}

// Joins up to five diagnostic records as "SQLSTATE: message", separated by "; ", and stops at the
// first record the driver does not return.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  for (SQLSMALLINT i = 1; i <= 5; ++i) {
    SQLWCHAR state[8] = {0};
    SQLWCHAR message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length))) break;
    if (!out.empty()) out += "; ";
    // A SQLSTATE is five characters; the eight-unit buffer starts zeroed.
    out += toUtf8(state, 5);
    out += ": ";
    // length is the size of the full message, which can exceed what fitted, so it is clamped to
    // 1023 to stay inside the buffer, and a negative value counts as zero.
    out += toUtf8(message, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), 1023));
  }
  // With no records at all a fixed message is returned, so fail always records some text.
  return out.empty() ? std::string("unknown ODBC failure") : out;
}

// Accepts both the ODBC 3 and the older ODBC 2 type codes, because a driver or SQLColumns may
// report either; a true result makes that column's values go through date conversion on read and
// on write.
bool isDateType(SQLSMALLINT type) {
  return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_DATETIME || type == SQL_TIMESTAMP ||
         type == SQL_DATE;
}

// Handles and bookkeeping shared by one connection and every record set made from it; the
// shared_ptr keeps them alive while any of those objects exists, even after the connection object
// is destroyed.
struct ConnectionState {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  // Record sets not yet closed; each adds itself on construction and removes itself in close,
  // which lets the connection free their statements before it frees the connection handle.
  std::set<OdbcRecordSet*> recordSets;
  // Holds the most recent failure; successful calls leave it unchanged.
  std::string lastError;

  void fail(std::string_view what, SQLSMALLINT type, SQLHANDLE handle) {
    // Prefixes the driver diagnostics with the name of the failed step, e.g. "prepare: " followed
    // by SQLSTATE and message.
    lastError = std::string(what) + ": " + diagnostics(type, handle);
  }
};

// Values bound to a statement, kept alive until it has run.
class Bindings {
 public:
  // SQLBindParameter keeps pointers into values_, wide_ and lengths_, not copies, so this object
  // must stay alive and unbound again until SQLExecute has run; the vectors are sized before any
  // binding and do not grow afterwards. Parameters are numbered from 1 in the order of params.
  bool bind(SQLHSTMT stmt, const Params& params) {
    // The copy makes the bound addresses point to storage this object owns rather than to the
    // caller's params.
    values_ = params;
    lengths_.assign(values_.size(), 0);
    wide_.assign(values_.size(), {});
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      Value& v = values_[i];
      SQLRETURN rc;
      if (std::holds_alternative<std::monostate>(v)) {
        // NULL is signalled only through the length indicator; the data pointer is null and a
        // one-character VARCHAR is declared.
        lengths_[i] = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &lengths_[i]);
      } else if (auto p = std::get_if<std::int64_t>(&v)) {
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, p, 0, &lengths_[i]);
      } else if (auto d = std::get_if<double>(&v)) {
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d, 0, &lengths_[i]);
      } else {
        std::vector<SQLWCHAR>& w = wide_[i];
        w = toWide(std::get<std::string>(v));
        // The indicator is the byte length without the terminator, e.g. "héllo" gives 5 units and
        // 10 bytes.
        lengths_[i] = static_cast<SQLLEN>(w.size() * sizeof(SQLWCHAR));
        // The terminator is appended after the length is taken, so it sits in the buffer but is
        // not counted.
        w.push_back(0);
        const SQLULEN chars = w.size() - 1;
        // Text longer than 4000 units is declared as SQL_WLONGVARCHAR, shorter text as
        // SQL_WVARCHAR.
        const SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        // The column size is at least 1, so an empty string still declares a nonzero size; the
        // buffer length equals the counted bytes.
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, std::max<SQLULEN>(chars, 1), 0,
                              w.data(), lengths_[i], &lengths_[i]);
      }
      // Parameters bound before the failure stay bound; the caller frees the statement.
      if (!succeeded(rc)) return false;
    }
    return true;
  }

 private:
  Params values_;
  std::vector<std::vector<SQLWCHAR>> wide_;
  std::vector<SQLLEN> lengths_;
};

// One column's text of the current row, read in pieces; nullopt for NULL.
std::optional<std::string> readColumn(SQLHSTMT stmt, SQLUSMALLINT column, bool& ok) {
  // ok is set to false on a driver error, which also returns nullopt, and is never set back to
  // true, so one flag can be passed through several calls and tested once.
  std::vector<SQLWCHAR> text;
  SQLWCHAR buffer[4096];
  // 4095 units of data per piece, since the driver writes a zero into the last unit.
  constexpr std::size_t room = sizeof buffer / sizeof(SQLWCHAR) - 1;  // each piece ends with a zero
  for (;;) {
    SQLLEN indicator = 0;
    // Each call after the first continues where the last one stopped; SQL_SUCCESS_WITH_INFO here
    // means the piece was truncated and more data remains.
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    // SQL_NO_DATA comes once earlier calls have returned the whole value.
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) {
      ok = false;
      return std::nullopt;
    }
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // indicator is the number of bytes left before this call; when it is unknown or larger than
    // the buffer, the buffer is full and holds exactly room units. Example: 10000 units arrive as
    // 4095, 4095, then 1810.
    std::size_t got = room;
    if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) <= room)
      got = static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
    text.insert(text.end(), buffer, buffer + got);
    // SQL_SUCCESS means the rest fitted, so no further call is needed.
    if (rc == SQL_SUCCESS) break;  // the last piece
  }
  // An empty non-NULL value gives an empty string, which differs from nullopt.
  return toUtf8(text.data(), text.size());
}

// Works in one of two modes: over a query, whose rows execute copies into rows_, or over a table
// opened for appending, which has no statement and no rows and supports only addNew, setField and
// update. Both register with the shared state so the connection can close them.
class OdbcRecordSet : public db::RecordSet {
 public:
  using RecordSet::integer;
  using RecordSet::isNull;
  using RecordSet::setField;
  using RecordSet::text;

  // A column's name as the driver reports it, and whether its values are converted as dates.
  struct Column {
    std::string name;
    bool date = false;
  };

  // A query's record set over a prepared statement.
  OdbcRecordSet(std::shared_ptr<ConnectionState> state, SQLHSTMT stmt, std::unique_ptr<Bindings> bindings)
      : state_(std::move(state)), stmt_(stmt), bindings_(std::move(bindings)) {
    // Removed again in close, which the destructor calls, so the set never keeps a destroyed
    // record set.
    state_->recordSets.insert(this);
  }
  // A table opened for appending.
  OdbcRecordSet(std::shared_ptr<ConnectionState> state, std::string table, std::vector<Column> columns)
      : state_(std::move(state)), table_(std::move(table)), columns_(std::move(columns)) {
    state_->recordSets.insert(this);
    // Table mode is open at once; query mode opens only after execute succeeds.
    open_ = true;
  }
  ~OdbcRecordSet() override { close(); }

  // Executes the statement and reads all its rows: the connection is free for other
  // statements while the record set is walked (SQL Server allows one pending result).
  bool execute() {
    // SQL_NO_DATA counts as success: a searched UPDATE or DELETE that matches no rows returns it.
    const SQLRETURN rc = SQLExecute(stmt_);
    if (rc != SQL_NO_DATA && !succeeded(rc)) {
      state_->fail("query", SQL_HANDLE_STMT, stmt_);
      return false;
    }
    open_ = true;
    // Columns are described only the first time, so later runs of the same statement keep the
    // names read then.
    if (columns_.empty()) {
      SQLSMALLINT count = 0;
      // A count of zero means no result set; fetchAll then returns without fetching.
      SQLNumResultCols(stmt_, &count);
      for (SQLSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // The name goes into a 256-byte buffer, so the driver truncates longer names.
        SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nameLength, &type, &size, &digits,
                       &nullable);
        columns_.push_back({reinterpret_cast<char*>(name), isDateType(type)});
      }
    }
    const bool ok = fetchAll();
    // SQL_CLOSE closes the cursor but keeps the prepared statement and its bound parameters, so
    // first() can run it again with the storage that bindings_ keeps alive.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return ok;
  }

  // Runs the query again on every call, so the rows reflect the database at that moment; query()
  // has already run it once. Table mode has no statement and returns false.
  bool first() override {
    if (!stmt_) return false;
    return execute() && !eof();
  }
  // Returns false once it moves onto the end, e.g. with two rows the first call returns true and
  // the second false.
  bool next() override {
    if (eof()) return false;
    ++position_;
    return !eof();
  }
  // Also true when there are no rows, or after close.
  bool eof() const override { return position_ >= rows_.size(); }

  int fieldCount() const override { return static_cast<int>(columns_.size()); }
  std::string fieldName(int index) const override {
    // An index out of range gives an empty name.
    return index >= 0 && index < fieldCount() ? columns_[index].name : std::string();
  }
  int fieldIndex(std::string_view name) const override {
    // Returns the first column whose name matches ignoring case, or -1 when none does.
    for (int i = 0; i < fieldCount(); ++i)
      if (db::equalsIgnoringCase(columns_[i].name, name)) return i;
    return -1;
  }
  // A missing row or column reads as NULL.
  bool isNull(int index) const override { return !readable(index) || !rows_[position_][index]; }
  std::string rawText(int index) const override {
    // NULL and out-of-range fields both give empty text; isNull tells them apart.
    if (!readable(index) || !rows_[position_][index]) return {};
    return *rows_[position_][index];
  }
  std::string text(int index) const override {
    std::string raw = rawText(index);
    // Only date columns are reformatted, through db::toSystemDateTime; other text is returned as
    // the driver gave it.
    if (readable(index) && columns_[index].date) return db::toSystemDateTime(raw);
    return raw;
  }
  // NULL or unreadable fields pass empty text to platform::toInt.
  std::int64_t integer(int index) const override { return platform::toInt(rawText(index)); }

  // Starts a row with every field unset; only a table-mode record set accepts it.
  bool addNew() override {
    if (!open_ || table_.empty()) return false;
    // One slot per column; nullopt means unset, which differs from a field set to NULL, stored as
    // a monostate Value.
    pending_.assign(columns_.size(), std::nullopt);
    adding_ = true;
    return true;
  }
  bool setField(int index, Value value) override {
    if (!adding_ || index < 0 || index >= fieldCount()) return false;
    // Text given for a date column is converted by db::dateValue before it is stored; values of
    // other types are stored as given.
    if (columns_[index].date) {
      if (auto s = std::get_if<std::string>(&value)) value = db::dateValue(*s);
    }
    // Setting a field twice keeps the last value.
    pending_[index] = std::move(value);
    return true;
  }
  // An unknown name gives index -1, which the index overload rejects.
  bool setField(std::string_view name, Value value) override { return setField(fieldIndex(name), std::move(value)); }
  // Builds one INSERT from the set fields in column order and runs it on its own statement; unset
  // fields are left out, so the table's defaults apply to them.
  bool update() override {
    if (!adding_ || !open_) return false;
    // The row ends here before any step can fail, so after a failed update a new row needs addNew
    // again.
    adding_ = false;
    std::string columns, marks;
    Params values;
    for (int i = 0; i < fieldCount(); ++i) {
      if (!pending_[i]) continue;
      if (!values.empty()) {
        columns += ",";
        marks += ",";
      }
      // Names go between brackets; the table name passed db::isPlainIdentifier in openTable and
      // the column names come from SQLColumns.
      columns += "[" + columns_[i].name + "]";
      marks += "?";
      values.push_back(*pending_[i]);
    }
    // Example: fields a and c set on table t give INSERT INTO [t] ([a],[c]) VALUES (?,?); with no
    // field set, INSERT INTO [t] DEFAULT VALUES.
    const std::string sql = "INSERT INTO [" + table_ + "]" +
                            (values.empty() ? std::string(" DEFAULT VALUES") : " (" + columns + ") VALUES (" + marks + ")");
    SQLHSTMT insert = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, state_->dbc, &insert))) {
      state_->fail("insert", SQL_HANDLE_DBC, state_->dbc);
      return false;
    }
    // The local bindings must outlive SQLExecute below, which holds because both stay in this
    // scope.
    Bindings bindings;
    std::vector<SQLWCHAR> wide = toWide(sql);
    // Binding runs only if the prepare succeeded, through the short-circuit of &&.
    bool ok = succeeded(SQLPrepareW(insert, wide.data(), static_cast<SQLINTEGER>(wide.size()))) &&
              bindings.bind(insert, values);
    if (ok) {
      const SQLRETURN rc = SQLExecute(insert);
      ok = succeeded(rc);
    }
    // Prepare, bind and execute failures all leave their diagnostics on the insert handle, so it
    // is read before the handle is freed.
    if (!ok) state_->fail("insert into " + table_, SQL_HANDLE_STMT, insert);
    // The handle is freed on every path once allocated.
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    return ok;
  }

  // Can run more than once: the statement is freed only while set, and the remaining steps just
  // reset state; columns_ and table_ are kept.
  void close() override {
    if (stmt_) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      stmt_ = SQL_NULL_HSTMT;
    }
    state_->recordSets.erase(this);
    open_ = false;
    adding_ = false;
    rows_.clear();
    position_ = 0;
  }

 private:
  // Needs a current row and a valid column index; every field accessor goes through it.
  bool readable(int index) const { return !eof() && index >= 0 && index < fieldCount(); }

  // Copies every row into rows_ as optional strings, with NULL kept as nullopt; on any error rows_
  // is emptied, so a failed execute leaves nothing to read.
  bool fetchAll() {
    rows_.clear();
    position_ = 0;
    // Without result columns there is no cursor to fetch from.
    if (columns_.empty()) return true;  // a statement without rows
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) return true;
      if (!succeeded(rc)) {
        state_->fail("fetch", SQL_HANDLE_STMT, stmt_);
        rows_.clear();
        return false;
      }
      bool ok = true;
      std::vector<std::optional<std::string>> row;
      // Columns are read in ascending order, which SQLGetData requires by default; the loop stops
      // at the first column that fails.
      for (int i = 0; i < fieldCount() && ok; ++i) row.push_back(readColumn(stmt_, static_cast<SQLUSMALLINT>(i + 1), ok));
      if (!ok) {
        state_->fail("read", SQL_HANDLE_STMT, stmt_);
        rows_.clear();
        return false;
      }
      rows_.push_back(std::move(row));
    }
  }

  std::shared_ptr<ConnectionState> state_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  // Owns the parameter storage bound to stmt_, which each run of execute uses again.
  std::unique_ptr<Bindings> bindings_;
  // Non-empty only in table mode; addNew checks it.
  std::string table_;
  std::vector<Column> columns_;
  // Indexed as rows_[row][column], with nullopt for NULL.
  std::vector<std::vector<std::optional<std::string>>> rows_;
  // Index of the current row; a value equal to rows_.size() is eof.
  std::size_t position_ = 0;
  bool open_ = false;
  bool adding_ = false;
  // The fields of the row being added, in column order, valid only between addNew and update.
  std::vector<std::optional<Value>> pending_;
};

// Owns the ODBC environment and connection handles in the shared state and frees them in close,
// which the destructor also calls.
class OdbcConnection : public db::Connection {
 public:
  explicit OdbcConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
  ~OdbcConnection() override { close(); }

  db::Kind kind() const override { return db::Kind::SqlServer; }
  bool isOpen() const override { return state_->connected; }

  // Prepares, binds and runs at once, so a non-null result already holds every row and errors show
  // here rather than on first(); when execute fails, destroying rs frees the statement.
  std::unique_ptr<db::RecordSet> query(db::Sql sql, const Params& params) override {
    auto bindings = std::make_unique<Bindings>();
    SQLHSTMT stmt = prepare(sql, params, *bindings);
    if (!stmt) return nullptr;
    auto rs = std::make_unique<OdbcRecordSet>(state_, stmt, std::move(bindings));
    if (!rs->execute()) return nullptr;
    return rs;
  }

  // Reads the table's columns from the catalog through SQLColumns without running any statement on
  // the table, and returns a record set that can only add rows.
  std::unique_ptr<db::RecordSet> openTable(std::string_view table) override {
    if (!isOpen()) return nullptr;
    // Only plain identifiers pass, because update splices the name between brackets into the
    // INSERT text.
    if (!db::isPlainIdentifier(table)) {
      state_->lastError = "not a table name";
      return nullptr;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, state_->dbc, &stmt))) {
      state_->fail("open table", SQL_HANDLE_DBC, state_->dbc);
      return nullptr;
    }
    std::string name(table);
    std::vector<std::pair<long, OdbcRecordSet::Column>> found;
    if (succeeded(SQLColumns(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                             static_cast<SQLSMALLINT>(name.size()), nullptr, 0))) {
      bool ok = true;
      while (succeeded(SQLFetch(stmt))) {
        // Result columns 4, 5 and 17 of SQLColumns are COLUMN_NAME, DATA_TYPE and
        // ORDINAL_POSITION, read in ascending order as SQLGetData requires.
        auto column = readColumn(stmt, 4, ok);
        auto type = readColumn(stmt, 5, ok);
        auto position = readColumn(stmt, 17, ok);
        if (!ok || !column) break;
        // Without an ordinal position the order of arrival is used.
        found.push_back({position ? static_cast<long>(platform::toInt(*position)) : static_cast<long>(found.size()),
                         {*column, type && isDateType(static_cast<SQLSMALLINT>(platform::toInt(*type)))}});
      }
    } else {
      state_->fail("open table", SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // No columns means the table was not found or the catalog call failed; a message already in
    // lastError from this or an earlier failure is kept.
    if (found.empty()) {
      if (state_->lastError.empty()) state_->lastError = "no such table: " + name;
      return nullptr;
    }
    // Sorts by ordinal position, e.g. 3, 1, 2 gives columns ordered 1, 2, 3; the stable sort keeps
    // arrival order among equal positions.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OdbcRecordSet::Column> columns;
    for (auto& f : found) columns.push_back(std::move(f.second));
    return std::make_unique<OdbcRecordSet>(state_, name, std::move(columns));
  }

  // Returns the number of affected rows, 0 when there are none or the count is unknown, and -1 on
  // failure; the local bindings live until after SQLExecute.
  std::int64_t exec(db::Sql sql, const Params& params) override {
    Bindings bindings;
    SQLHSTMT stmt = prepare(sql, params, bindings);
    if (!stmt) return -1;
    std::int64_t result = -1;
    const SQLRETURN rc = SQLExecute(stmt);
    // SQL_NO_DATA here means no rows were affected.
    if (rc == SQL_NO_DATA) {
      result = 0;
    } else if (succeeded(rc)) {
      SQLLEN count = 0;
      // A negative count, which the driver reports when it cannot tell, becomes 0.
      result = succeeded(SQLRowCount(stmt, &count)) && count > 0 ? count : 0;
    } else {
      state_->fail("statement", SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
  }

  // Turns autocommit off until commit or rollback turns it back on; a begin while a transaction is
  // active returns false.
  bool beginTransaction() override {
    if (!isOpen() || inTransaction_) return false;
    if (!succeeded(SQLSetConnectAttr(state_->dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)),
                                     SQL_IS_UINTEGER))) {
      state_->fail("begin", SQL_HANDLE_DBC, state_->dbc);
      return false;
    }
    inTransaction_ = true;
    return true;
  }

  bool commitTransaction() override {
    if (!inTransaction_) return false;
    if (!succeeded(SQLEndTran(SQL_HANDLE_DBC, state_->dbc, SQL_COMMIT))) {
      state_->fail("commit", SQL_HANDLE_DBC, state_->dbc);
      // A failed commit is rolled back, which also turns autocommit back on, so the connection
      // does not stay in manual-commit mode.
      rollbackTransaction();
      return false;
    }
    endTransaction();
    return true;
  }

  void rollbackTransaction() override {
    if (!inTransaction_) return;
    // The rollback result is not checked; the transaction ends either way.
    SQLEndTran(SQL_HANDLE_DBC, state_->dbc, SQL_ROLLBACK);
    endTransaction();
  }

  // The order matters: the rollback needs the connection, record-set statements go before the
  // connection handle, and the connection is disconnected and freed before the environment. Each
  // handle is reset to null after freeing, so a second call from the destructor frees nothing
  // twice.
  void close() override {
    rollbackTransaction();
    // Walks a copy, because each record set's close erases itself from the set.
    for (OdbcRecordSet* rs : std::set<OdbcRecordSet*>(state_->recordSets)) rs->close();
    if (state_->connected) {
      SQLDisconnect(state_->dbc);
      state_->connected = false;
    }
    if (state_->dbc != SQL_NULL_HDBC) {
      SQLFreeHandle(SQL_HANDLE_DBC, state_->dbc);
      state_->dbc = SQL_NULL_HDBC;
    }
    if (state_->env != SQL_NULL_HENV) {
      SQLFreeHandle(SQL_HANDLE_ENV, state_->env);
      state_->env = SQL_NULL_HENV;
    }
  }

  std::string lastError() const override { return state_->lastError; }

 private:
  // Returns a prepared statement with params bound, or a null handle with lastError set; it frees
  // the statement on each failure path, the caller frees it otherwise, and bindings must outlive
  // its execution.
  SQLHSTMT prepare(db::Sql sql, const Params& params, Bindings& bindings) {
    if (!isOpen()) {
      state_->lastError = "connection closed";
      return SQL_NULL_HSTMT;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, state_->dbc, &stmt))) {
      state_->fail("statement", SQL_HANDLE_DBC, state_->dbc);
      return SQL_NULL_HSTMT;
    }
    std::vector<SQLWCHAR> text = toWide(sql.view());
    if (!succeeded(SQLPrepareW(stmt, text.data(), static_cast<SQLINTEGER>(text.size())))) {
      state_->fail("prepare", SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return SQL_NULL_HSTMT;
    }
    SQLSMALLINT expected = 0;
    // The count check is skipped when the driver cannot report it; a mismatch then shows at bind
    // or execute.
    if (succeeded(SQLNumParams(stmt, &expected)) && expected != static_cast<SQLSMALLINT>(params.size())) {
      state_->lastError = "parameters do not match the statement";
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return SQL_NULL_HSTMT;
    }
    if (!bindings.bind(stmt, params)) {
      state_->fail("bind", SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return SQL_NULL_HSTMT;
    }
    return stmt;
  }

  // Turns autocommit back on without checking the result, and clears the flag either way.
  void endTransaction() {
    SQLSetConnectAttr(state_->dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), SQL_IS_UINTEGER);
    inTransaction_ = false;
  }

  std::shared_ptr<ConnectionState> state_;
  bool inTransaction_ = false;
};

// The error output is optional; a null pointer skips it.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

// Wraps a connection-string value in braces and doubles each closing brace, e.g. a}b becomes
// {a}}b}, so ';' and '=' inside the value stay part of it.
std::string bracedValue(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// Joins KEY={value} pairs with ';' in the given order and leaves out pairs whose value is empty,
// e.g. SERVER db and an empty PORT give SERVER={db}.
std::string connectionString(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string out;
  for (const auto& [key, value] : attributes) {
    if (value.empty()) continue;
    if (!out.empty()) out += ';';
    out += key + "=" + bracedValue(value);
  }
  return out;
}

// The connection object is made first, so each early return destroys it, and its close frees
// whatever handles were already allocated.
std::unique_ptr<db::Connection> openOdbc(const std::string& connectionString, int loginTimeoutSeconds,
                                         std::string* error) {
  auto state = std::make_shared<ConnectionState>();
  auto connection = std::make_unique<OdbcConnection>(state);
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &state->env)) ||
      !succeeded(SQLSetEnvAttr(state->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !succeeded(SQLAllocHandle(SQL_HANDLE_DBC, state->env, &state->dbc))) {
    setError(error, "cannot set up ODBC");
    return nullptr;
  }
  // The login timeout has to be set before connecting; its result is not checked.
  SQLSetConnectAttr(state->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
  std::vector<SQLWCHAR> text = toWide(connectionString);
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog, so missing attributes make the
  // connect fail instead.
  const SQLRETURN rc = SQLDriverConnectW(state->dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), out,
                                         1024, &outLength, SQL_DRIVER_NOPROMPT);
  // The completed string may hold the password: it is dropped here.
  std::fill(std::begin(out), std::end(out), 0);
  std::fill(text.begin(), text.end(), 0);
  if (!succeeded(rc)) {
    // The diagnostics are read from the connection handle before the return destroys the
    // connection object and frees it.
    setError(error, "connect: " + diagnostics(SQL_HANDLE_DBC, state->dbc));
    return nullptr;
  }
  // Only from here does isOpen report true, so prepare refuses statements on a connection that
  // never opened.
  state->connected = true;
  return connection;
}

// A server written as host,port is split at its last comma into SERVER and PORT, each trimmed,
// e.g. "db1, 5000" gives SERVER={db1} and PORT={5000}; without a comma PORT is empty and left out.
std::string sqlServerConnectionString(std::string_view server, std::string_view database, std::string_view user,
                                      std::string_view password) {
  std::string host(server), port;
  if (auto comma = host.rfind(','); comma != std::string::npos) {
    port = platform::trimBlanks(host.substr(comma + 1));
    host = platform::trimBlanks(host.substr(0, comma));
  }
  // An empty database, user or password is left out of the string by connectionString.
  return connectionString({{"DRIVER", kSqlServerDriver},
                           {"SERVER", host},
                           {"PORT", port},
                           {"DATABASE", std::string(database)},
                           {"UID", std::string(user)},
                           {"PWD", std::string(password)}}) +
         // Constants, unbraced: FreeTDS takes the braces of ClientCharset into the name.
         // A fixed protocol version (7.1: SQL Server 2000 and later) keeps the login to one
         // attempt, so the login timeout bounds the whole open.
         ";TDS_Version=7.1;ClientCharset=UTF-8";
}

std::unique_ptr<db::Connection> openSqlServer(std::string_view server, std::string_view database,
                                              std::string_view user, std::string_view password,
                                              std::string* error) {
  // The unconfigured markers are checked before the empty server name, so each gets its own
  // message.
  if (server == kUnconfigured || database == kUnconfigured || user == kUnconfigured || password == kUnconfigured) {
    setError(error, "SQL Server login not configured");
    return nullptr;
  }
  if (server.empty()) {
    setError(error, "no SQL Server name");
    return nullptr;
  }
  return openOdbc(sqlServerConnectionString(server, database, user, password), kLoginTimeoutSeconds, error);
}

}  // namespace platform::odbc
