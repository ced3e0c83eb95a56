#pragma once
// Connections and record sets, shared by the file backend (SQLCipher) and the
// SQL Server backend (ODBC). Values always reach SQL as bound parameters; SQL
// texts are constants (Sql accepts string literals only).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::db {

// A bound value: null, integer, floating point or UTF-8 text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

inline Value nullValue() { return std::monostate{}; }

// A constant SQL text. Only a string literal (or another constant expression)
// converts to it, so no value can be spliced into a statement.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N]) : text_(text), size_(N - 1) {}  // NOLINT: implicit on purpose
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_, size_}; }

 private:
  const char* text_;
  std::size_t size_;
};

enum class Kind { Access, SqlServer };

// The rows of one statement, or one table opened for appending.
// A query's record set stands on its first row when it is returned. Reads on a
// record set without a current row, or after its connection closed, give "" and 0.
// Columns declared as date-time are read in the system's form ("2026-1-5 9:03:01").
class RecordSet {
 public:
  virtual ~RecordSet() = default;

  // Moving. first() runs the statement again from its start.
  virtual bool first() = 0;
  virtual bool next() = 0;  // false once there is no further row
  virtual bool eof() const = 0;
  // True when the rows broke off: a step after the first row failed (a page of the file
  // that does not read, an I/O error), so the rows read are not the whole result. The
  // record set is then at its end. A reader checks it once it has walked the rows.
  virtual bool failed() const { return false; }

  // The current row's fields.
  virtual int fieldCount() const = 0;
  virtual std::string fieldName(int index) const = 0;
  virtual int fieldIndex(std::string_view name) const = 0;  // letter case ignored; -1 when none
  virtual bool isNull(int index) const = 0;
  virtual std::string text(int index) const = 0;
  virtual std::int64_t integer(int index) const = 0;  // a text gives its leading number
  // The field as the database holds it, without the date conversion.
  virtual std::string rawText(int index) const = 0;

  bool isNull(std::string_view name) const { return isNull(fieldIndex(name)); }
  std::string text(std::string_view name) const { return text(fieldIndex(name)); }
  std::int64_t integer(std::string_view name) const { return integer(fieldIndex(name)); }
  bool isNull(const char* name) const { return isNull(std::string_view(name)); }
  std::string text(const char* name) const { return text(std::string_view(name)); }
  std::int64_t integer(const char* name) const { return integer(std::string_view(name)); }

  // Appending (record sets of Connection::openTable): start a new row, set its
  // fields by position or name, store it. Unset fields take the column default.
  // A date-time column takes the system's date texts and stores the sortable form.
  virtual bool addNew() = 0;
  virtual bool setField(int index, Value value) = 0;
  virtual bool setField(std::string_view name, Value value) = 0;
  bool setField(const char* name, Value value) { return setField(std::string_view(name), std::move(value)); }
  virtual bool update() = 0;

  virtual void close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual Kind kind() const = 0;
  virtual bool isOpen() const = 0;

  // Runs a query; nullptr when the statement cannot run.
  virtual std::unique_ptr<RecordSet> query(Sql sql, const Params& params = {}) = 0;
  // Opens a table for appending rows; nullptr when there is no such table.
  virtual std::unique_ptr<RecordSet> openTable(std::string_view table) = 0;
  // Runs a statement that changes rows: the number of rows changed, -1 on failure.
  virtual std::int64_t exec(Sql sql, const Params& params = {}) = 0;

  // One transaction: begin takes the write lock at once (waiting as long as the busy
  // timeout); false when it cannot be had. Commit keeps the changes (false: none kept,
  // the transaction is rolled back); rollback drops them. Without a transaction each
  // statement stands alone. A connection that has no transactions begins none.
  virtual bool beginTransaction() { return false; }
  virtual bool commitTransaction() { return false; }
  virtual void rollbackTransaction() {}

  // Closes every record set of the connection, then the connection. Again: nothing.
  virtual void close() = 0;

  // The last failure's message (for a log line; never holds a password).
  virtual std::string lastError() const = 0;

  // True once a statement of this connection met its file damaged (a page that does not
  // read as the database's): what it read is not what the file should hold.
  virtual bool damaged() const { return false; }
};

// A transaction held for a scope: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c), open_(c.beginTransaction()) {}
  ~Transaction() {
    if (open_) c_.rollbackTransaction();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool open() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    return c_.commitTransaction();
  }

 private:
  Connection& c_;
  bool open_;
};

}  // namespace platform::db
