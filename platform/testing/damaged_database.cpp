/*
 * Overwrites one page of a SQLite b-tree with zeros. An SQLite connection, through the local Db
 * wrapper that turns each failed statement into a test failure, first rebuilds the named index or
 * table so that its pages form a known run at the end of the file, reading page_count before and
 * after. The connection is then closed, and plain POSIX calls write zeros over the middle page of
 * that run. Each failed step returns 0 after ADD_FAILURE.
 */
#include "platform/testing/damaged_database.h"

#define SQLITE_HAS_CODEC 1
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform::testing {

namespace {

// Wraps a name as an SQL identifier and doubles any inner quote, so a"b becomes "a""b".
std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

class Db {
 public:
  Db(const std::filesystem::path& file, std::string_view password) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    if (!password.empty()) sqlite3_key(db_, password.data(), static_cast<int>(password.size()));
  }
  ~Db() { sqlite3_close(db_); }
  bool exec(const std::string& sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << (error ? error : "?");
    sqlite3_free(error);
    return ok;
  }
  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql, std::string_view bound = {}) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    // An empty bound leaves parameter 1 unbound, so the statement sees NULL there; a NULL result
    // column comes back as an empty string.
    if (!bound.empty()) sqlite3_bind_text(stmt, 1, bound.data(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::uint32_t number(const std::string& sql) {
    const auto v = column(sql);
    // Parses the first row's text as an unsigned number; a query with no rows gives 0.
    return v.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(v[0]));
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

std::uint32_t zeroPageInTheMiddleOf(const std::filesystem::path& file, std::string_view password,
                                    std::string_view btree) {
  std::uint32_t first = 0, last = 0, pageSize = 0;
  {
    // The connection lives only inside this block, so it is closed before the file is opened for
    // the raw write below.
    Db db(file, password);
    const auto type = db.column("SELECT type FROM sqlite_master WHERE name = ?", btree);
    const auto sql = db.column("SELECT sql FROM sqlite_master WHERE name = ?", btree);
    if (type.empty() || sql.empty()) {
      ADD_FAILURE() << "no b-tree " << btree << " in " << file;
      return 0;
    }
    pageSize = db.number("PRAGMA page_size");
    if (type[0] == "index") {
      // Dropped, the free pages given back, made again: its pages are the file's last.
      if (!db.exec("DROP INDEX " + quoted(btree)) || !db.exec("VACUUM")) return 0;
      // After the VACUUM the file holds no free pages, so the index made next is allocated from
      // page_count + 1 on, starting with its root; last is read after this block.
      first = db.number("PRAGMA page_count") + 1;
      if (!db.exec(sql[0])) return 0;
    } else {
      // Copied into a new table at the file's end, which then takes the old one's place.
      const auto indexes =
          db.column("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name = ?", btree);
      std::string create = sql[0];
      const std::size_t at = create.find(std::string(btree));
      if (at == std::string::npos) {
        ADD_FAILURE() << "cannot read the table's statement: " << create;
        return 0;
      }
      // Only the first occurrence of the name is replaced, so CREATE TABLE t(...) becomes CREATE
      // TABLE vod_rebuilt(...).
      create.replace(at, btree.size(), "vod_rebuilt");
      if (!db.exec("VACUUM")) return 0;
      first = db.number("PRAGMA page_count") + 1;
      if (!db.exec(create) || !db.exec("INSERT INTO vod_rebuilt SELECT * FROM " + quoted(btree) + " ORDER BY rowid"))
        return 0;
      // Read before the old table is dropped and the indexes are made again, so their pages fall
      // outside the range first..last.
      last = db.number("PRAGMA page_count");
      if (!db.exec("DROP TABLE " + quoted(btree)) || !db.exec("ALTER TABLE vod_rebuilt RENAME TO " + quoted(btree)))
        return 0;
      // The saved index statements run after the rename, so they attach to the table under its old
      // name.
      for (const auto& index : indexes)
        if (!db.exec(index)) return 0;
    }
    // For an index, last is the file's page count right after CREATE INDEX.
    if (last == 0) last = db.number("PRAGMA page_count");
  }
  // The root stays at the first page; the others hold the rows.
  if (last < first + 2) {
    ADD_FAILURE() << btree << " fills " << (last + 1 - first) << " page(s): give it more rows";
    return 0;
  }
  // Takes the middle page past the root: first = 10 and last = 14 give (11 + 14) / 2 = 12.
  const std::uint32_t page = (first + 1 + last) / 2;
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << file;
    return 0;
  }
  // Pages are numbered from 1, so page 12 of a file with 4096-byte pages starts at 11 * 4096 =
  // 45056.
  const off_t offset = static_cast<off_t>(page - 1) * pageSize;
  if (password.empty()) {
    // A plain file shows the page's kind: one of the four b-tree pages.
    unsigned char kind = 0;
    // In the SQLite file format, 2, 5, 10 and 13 are the interior index, interior table, leaf
    // index and leaf table page types; a keyed file skips this check.
    if (::pread(fd, &kind, 1, offset) != 1 || (kind != 2 && kind != 5 && kind != 10 && kind != 13)) {
      ::close(fd);
      ADD_FAILURE() << "page " << page << " of " << file << " is no b-tree page (" << int(kind) << ")";
      return 0;
    }
  }
  const std::vector<char> zeros(pageSize, '\0');
  const bool written = ::pwrite(fd, zeros.data(), zeros.size(), offset) == static_cast<ssize_t>(zeros.size());
  ::close(fd);
  if (!written) {
    ADD_FAILURE() << "cannot write page " << page << " of " << file;
    return 0;
  }
  return page;
}

}  // namespace platform::testing
