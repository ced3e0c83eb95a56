/*
 * Runs the file-database layer against fresh copies of two built databases: a keyed queue file and
 * a plain library file, which the fixture's run directory provides for each test. Each test opens
 * connections through openFileDatabase and then drives queries, appends through openTable record
 * sets, transactions, the lock file and the journal. It checks the returned values and also the
 * bytes, journals and descriptors left on disk. The damage cases write bad bytes over a file and
 * check that the opens fail and leave those bytes as they were. keyDerivationCount is
 * process-wide, so the key test compares counts taken before and after its opens rather than
 * absolute values.
 */
#include "platform/db/file_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/db/datetime.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"

namespace fs = std::filesystem;
using namespace platform::db;

namespace {

// Reads the whole file as raw bytes. For a missing file the stream fails and the iterator range is
// empty, so the result is an empty string.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with exactly these bytes and creates the file if it is absent. An
// empty string leaves a zero-length file, which the attach tests use as the backup target because
// connections never create files.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Fresh copies of the two databases of the build in a run directory of this test.
class FileDatabaseTest : public ::testing::Test {
 protected:
  // The keyed queue database. Both paths point into this test's own run directory, so every test
  // starts from unmodified copies.
  fs::path queue() const { return run_.file("data/movie.dat"); }
  fs::path library() const { return run_.file("film/movie.dat"); }
  // Opens the plain library with an empty password and streams the open's error text, so a failed
  // open shows its reason. A null result is still returned, so the caller's ASSERT stops the test.
  std::unique_ptr<Connection> openLibrary() {
    std::string error;
    auto c = openFileDatabase(library(), "", &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  // Declared before dir_ because members are initialised in declaration order, and dir_ is built
  // from run_.path().
  platform::testing::TempRunDirectory run_;
  const fs::path dir_ = run_.path();
};

// Gives a table's column names in position order, read from an openTable record set. An unknown
// table gives an empty list, which then fails the comparison instead of crashing.
std::vector<std::string> columnsOf(Connection& c, std::string_view table) {
  auto rs = c.openTable(table);
  std::vector<std::string> names;
  if (!rs) return names;
  for (int i = 0; i < rs->fieldCount(); ++i) names.push_back(rs->fieldName(i));
  return names;
}

// Builds the prefix followed by 0 to count-1. For example, numbered("a", 3) gives a0, a1, a2, the
// naming the queue tables use for their columns.
std::vector<std::string> numbered(const char* prefix, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

}  // namespace

// The inserters and loads write and read by position: the column order is part of the files.
TEST_F(FileDatabaseTest, BuiltFilesHoldEveryTableWithItsColumnsInOrder) {
  // The queue tables have positional names only: 12 columns in dengdai and 16 in zhengzaixiazai.
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  EXPECT_EQ(columnsOf(*q, "dengdai"), numbered("a", 12));
  EXPECT_EQ(columnsOf(*q, "zhengzaixiazai"), numbered("a", 16));

  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"movlist",
       {"MovId", "movName", "movNo", "movTime", "movType", "movJJ", "movZY", "movJpg", "movSY", "movWhere",
        "movTvb", "movLzai", "movServer", "filePath", "fileName", "fileType", "fileAvgBitRate", "click",
        "updateTime", "notAotoDel", "movTJ", "moverr", "movpinyin", "TJdateTime", "movTSDel", "movqxd"}},
      {"movtype", {"movtype", "typename"}},
      {"movuser",
       {"id", "username", "password", "userdj", "startdate", "enddate", "Online", "Onlineip", "Onlinetime",
        "logincount", "userwt", "userhd", "qq", "wbuser", "userip"}},
      {"online", {"zaixian", "movname", "movno", "userip", "movser", "starttime", "starttimeint", "username"}},
      {"comment",
       {"commentid", "commentparentid", "commentuser", "commenttext", "commentdate", "commentip", "commentreply"}},
      {"gbook", {"id", "sex", "title", "cishu", "bookname", "book", "time", "ip", "huifu"}},
      {"userclick", {"id", "movid", "movname", "movno", "username", "userip", "usertime"}},
      {"movset",
       {"setid", "movGG", "webname", "banquan", "startwy", "endwy", "enbaledytype", "enbaleuser", "movdown",
        "updateuserclick", "enbalewai", "enbalewy", "serverurl", "bfqid", "landome", "landomeurl", "movmod"}},
      {"movSer", {"movSerid", "movserip", "movwebport", "movwaiip", "movwaiwebport", "movserport"}},
      {"movPathSet", {"pathpan", "pathname", "pathser"}},
      {"movweb", {"modname", "modvalue"}},
  };
  // The table name is streamed with each comparison, so a mismatch says which table's order
  // differs.
  for (const auto& [table, columns] : tables) EXPECT_EQ(columnsOf(*lib, table), columns) << table;
}

TEST_F(FileDatabaseTest, LibraryHoldsTheSeedRows) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  auto rs = lib->query("select movtype, typename from movtype");
  ASSERT_TRUE(rs);
  std::vector<std::string> names;
  // The id counter starts at 1 and rises with each row. The seed rows must therefore come back in
  // id order with no gap, and there must be 18 of them to match the expected list.
  for (std::int64_t id = 1; !rs->eof(); rs->next(), ++id) {
    EXPECT_EQ(rs->integer(0), id);
    names.push_back(rs->text("typename"));
  }
  const std::vector<std::string> expected = {"动作片", "喜剧片", "恐怖片", "科幻片", "战争片", "动画片",
                                             "爱情片", "综艺片", "剧情片", "连续剧", "午夜剧场", "MTV",
                                             "纪录片", "720P高清", "缺省分类", "缺省分类", "缺省分类", "缺省分类"};
  EXPECT_EQ(names, expected);

  auto set = lib->query("select setid, enbalewai, bfqid from movset");
  ASSERT_TRUE(set);
  // movset holds exactly one settings row: setid is 1, and next() then reports that no row
  // follows.
  EXPECT_EQ(set->integer("setid"), 1);
  EXPECT_EQ(set->text("enbalewai"), "0");
  EXPECT_FALSE(set->next());
  // Both texts are wrapped in Sql so they can share one initializer list. Each table starts with
  // no rows.
  for (auto sql : {Sql("select count(*) from movlist"), Sql("select count(*) from movuser")}) {
    auto c = lib->query(sql);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->integer(0), 0);
  }
}

TEST_F(FileDatabaseTest, QueueOpensOnlyWithItsKey) {
  // A snapshot of the bytes, so the failed opens below can be shown to write nothing.
  const std::string before = readBytes(queue());
  struct Case {
    const char* password;
    bool opens;
  } cases[] = {{"tomfelrik", true}, {"", false}, {"tomfelrik2", false}, {"TOMFELRIK", false}};
  for (const auto& c : cases) {
    std::string error;
    auto conn = openFileDatabase(queue(), c.password, &error);
    EXPECT_EQ(static_cast<bool>(conn), c.opens) << c.password;
    if (!c.opens) {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_EQ(readBytes(queue()), before) << "a failed open must leave the file as it was";
  // The plain library refuses a key.
  EXPECT_FALSE(openFileDatabase(library(), "tomfelrik"));
}

TEST_F(FileDatabaseTest, MissingFileIsNeitherOpenedNorCreated) {
  const fs::path missing = dir_ / "data" / "gone.dat";
  std::string error;
  // The open fails and sets error text, but it must not create the database or its lock file
  // beside it.
  EXPECT_FALSE(openFileDatabase(missing, "tomfelrik", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(lockFilePath(missing)));
  EXPECT_FALSE(openFileDatabase(dir_ / "data", ""));  // a folder is no database
}

TEST_F(FileDatabaseTest, DamagedFilesFailAndStayAsTheyWere) {
  const std::string real = readBytes(library());
  // Four contents that hold no SQLite file: a run of one repeated byte, nothing at all, the first
  // 50 bytes of a real file (shorter than the 100-byte header), and plain text.
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"garbage", std::string(4096, 'x')},
      {"empty", ""},
      {"cut header", real.substr(0, 50)},
      {"text", "not a database at all\r\n"},
  };
  for (const auto& [name, bytes] : damages) {
    writeBytes(library(), bytes);
    // The plain open and the keyed open both refuse each content.
    EXPECT_FALSE(openFileDatabase(library(), "")) << name;
    EXPECT_FALSE(openFileDatabase(library(), "tomfelrik")) << name;
    // The file still holds the written bytes, so neither open added a header or truncated
    // anything.
    EXPECT_EQ(readBytes(library()), bytes) << name;
  }
}

// The files that do not open for what they hold count as damaged, whatever the open's
// message; a healthy, a missing and a locked one do not.
TEST_F(FileDatabaseTest, AFileThatDoesNotOpenForWhatItHoldsIsDamaged) {
  const std::string real = readBytes(library());
  std::string firstPageZeroed = real;
  // Zeroing the first 4096 bytes wipes out the header's magic string along with what follows it.
  std::fill(firstPageZeroed.begin(), firstPageZeroed.begin() + 4096, '\0');
  std::string headerChanged = real;
  // The magic string begins with "SQLite". Changing it to upper case is enough to fail the header
  // check while the rest of the file stays intact.
  headerChanged.replace(0, 6, "SQLITE");
  const struct {
    const char* what;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"whole", real, false},
      {"truncated to half a page", real.substr(0, 2048), true},
      {"first page zeroed", firstPageZeroed, true},
      {"header changed", headerChanged, true},
      {"another key", readBytes(queue()), true},
      {"empty", "", true},
      {"text", "not a database at all\r\n", true},
  };
  for (const auto& c : cases) {
    // Each case is written over the library in turn, and the check must leave those bytes
    // unchanged.
    writeBytes(library(), c.bytes);
    EXPECT_EQ(isDamagedPlainDatabaseFile(library()), c.damaged) << c.what;
    EXPECT_EQ(readBytes(library()), c.bytes) << c.what;
  }
  // The real bytes are written back first, so the exclusive lock is the only reason this file
  // could fail to open.
  writeBytes(library(), real);
  auto lock = lockDatabaseExclusively(library());
  ASSERT_TRUE(lock);
  // The exclusive lock keeps the open out, but a lock is not damage, so the check reports false.
  EXPECT_FALSE(isDamagedPlainDatabaseFile(library())) << "locked";
  lock.reset();
  EXPECT_FALSE(isDamagedPlainDatabaseFile(dir_ / "film" / "gone.dat"));
}

// A page that no longer reads (zeroed on disk) in the middle of the b-tree a query walks:
// the rows before it come, then the record set fails; it does not end as if the rows
// were all. A query that meets it at its first step is refused. Either way the
// connection says its file is damaged, which a statement refused for another reason
// does not.
TEST_F(FileDatabaseTest, AReadThatMeetsADamagedPageFailsAndSaysTheFileIsDamaged) {
  struct Case {
    const char* what;
    fs::path file;
    const char* password;
    const char* btree;
    Sql fill;      // run with the row's number
    Sql readAll;   // walks the damaged b-tree
    Sql countAll;  // needs the whole b-tree at its first step
  };
  // Two cases: a secondary index of the plain library, and a table of the keyed queue.
  const Case cases[] = {
      {"library index", library(), "", "movlist_movNo_updateTime",
       "INSERT INTO movlist (MovId, movName, movNo, updateTime) VALUES (?, 'x', 1, '2026-01-01 00:00:00')",
       "SELECT MovId FROM movlist WHERE movNo = 1 ORDER BY updateTime DESC, MovId DESC",
       "SELECT count(*) FROM movlist WHERE movNo = 1"},
      {"queue table", queue(), "tomfelrik", "dengdai", "INSERT INTO dengdai (a0, a1) VALUES ('片名', ?)",
       "SELECT a0, a1 FROM dengdai ORDER BY rowid", "SELECT count(a1 || a2) FROM dengdai"},
  };
  // 3000 rows make the b-tree span more than one page, so a zeroed middle page has readable rows
  // before it.
  constexpr int kRows = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto db = openFileDatabase(c.file, c.password);
      ASSERT_TRUE(db);
      // All inserts go in one transaction, committed once. The enclosing block closes the filling
      // connection before the page is zeroed.
      Transaction fill(*db);
      for (int i = 1; i <= kRows; ++i) ASSERT_EQ(db->exec(c.fill, {std::int64_t{i}}), 1) << db->lastError();
      ASSERT_TRUE(fill.commit());
    }
    ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(c.file, c.password, c.btree), 0u);

    auto db = openFileDatabase(c.file, c.password);
    ASSERT_TRUE(db) << "the first page still reads";
    // Only a page inside the b-tree is zeroed, so the open still succeeds, and nothing has yet
    // marked the connection as damaged.
    EXPECT_FALSE(db->damaged());
    auto rs = db->query(c.readAll);
    ASSERT_TRUE(rs) << db->lastError();
    int rows = 0;
    // The loop ends at eof, which the failed step also sets. A count strictly between 0 and kRows
    // shows the walk stopped partway through the rows.
    for (; !rs->eof(); rs->next()) ++rows;
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, kRows);
    // failed() is what tells a broken read apart from an ordinary end of rows. Once it has failed,
    // next() stays false.
    EXPECT_TRUE(rs->failed()) << rows << " rows read";
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(db->damaged());
    EXPECT_FALSE(db->lastError().empty());
    // The failed record set is released before the next query runs.
    rs.reset();
    // count needs the whole b-tree at its first step, so the query is refused outright instead of
    // returning a partial record set.
    EXPECT_FALSE(db->query(c.countAll));
    EXPECT_TRUE(db->damaged());
  }

  // A whole read does not fail; a refused statement is no damage.
  auto db = openLibrary();
  ASSERT_TRUE(db);
  auto rs = db->query("SELECT typename FROM movtype");
  ASSERT_TRUE(rs);
  // Steps to the end of a healthy read. failed() must stay false after an ordinary end.
  while (rs->next()) {
  }
  EXPECT_FALSE(rs->failed());
  // Preparing a statement on an unknown table fails, but this is a refusal, not damage.
  EXPECT_FALSE(db->query("SELECT nothing FROM nosuch"));
  EXPECT_FALSE(db->damaged());
}

TEST_F(FileDatabaseTest, OpenConnectionsHoldTheLockFile) {
  // The lock file sits in the same folder and has the extension .ldb.
  EXPECT_EQ(lockFilePath(queue()), dir_ / "data" / "movie.ldb");
  EXPECT_FALSE(isDatabaseLocked(queue()));
  auto a = openFileDatabase(queue(), "tomfelrik");
  // Both opens succeed at once because each connection takes only a shared lock on the lock file.
  auto b = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(fs::exists(lockFilePath(queue())));
  EXPECT_TRUE(isDatabaseLocked(queue()));
  EXPECT_FALSE(isDatabaseLocked(library()));
  // Closing a releases only a's hold. Destroying b releases the last hold, and then the file reads
  // as unlocked.
  a->close();
  EXPECT_TRUE(isDatabaseLocked(queue())) << "the second connection still holds it";
  b.reset();
  EXPECT_FALSE(isDatabaseLocked(queue()));

  // While a restore holds the lock file exclusively, every open fails.
  {
    auto open = openFileDatabase(queue(), "tomfelrik");
    // Any open connection keeps lockDatabaseExclusively from succeeding; it returns null instead
    // of waiting.
    EXPECT_FALSE(lockDatabaseExclusively(queue())) << "a connection is open";
  }
  {
    auto lock = lockDatabaseExclusively(queue());
    ASSERT_TRUE(lock);
    EXPECT_TRUE(isDatabaseLocked(queue()));
    std::string error;
    EXPECT_FALSE(openFileDatabase(queue(), "tomfelrik", &error));
    // The open fails during the exclusive lock, and its error text names the lock as the reason.
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
  }
  // The DatabaseLock destructor ran at the end of the block, so opens succeed again.
  EXPECT_TRUE(openFileDatabase(queue(), "tomfelrik"));
}

TEST_F(FileDatabaseTest, BoundValuesArriveUnchanged) {
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  // The texts hold quotes, a statement fragment, CJK text, LIKE wildcards and the empty string.
  // Binding must store each one byte for byte and never run it as SQL.
  const std::vector<std::string> texts = {"it's", "'; delete from dengdai; --", "\"quoted\"", "夜航 第1集",
                                          "%_", ""};
  for (const auto& t : texts) {
    ASSERT_EQ(q->exec("insert into dengdai (a0, a1) values (?, ?)", {t, "x"}), 1) << t;
    auto rs = q->query("select a0, a1 from dengdai where a0 = ?", {t});
    ASSERT_TRUE(rs);
    ASSERT_FALSE(rs->eof()) << t;
    EXPECT_EQ(rs->text(0), t);
    // The delete matches on both columns so it removes exactly this row. The final count of zero
    // shows that every insert was undone and no bound fragment ran.
    EXPECT_EQ(q->exec("delete from dengdai where a0 = ? and a1 = ?", {t, "x"}), 1) << t;
  }
  auto count = q->query("select count(*) from dengdai");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->integer(0), 0);
}

TEST_F(FileDatabaseTest, FieldsReadByPositionOrNameAsTextOrInteger) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  // One row with values of several types: integers, text, a double and an explicit null.
  ASSERT_EQ(lib->exec("insert into movlist (MovId, movName, movNo, movTime, movSY, fileType) values (?, ?, ?, ?, ?, ?)",
                      {std::int64_t{7}, "夜航", std::int64_t{1}, "1:30:00", 1998.6, nullValue()}),
            1);
  auto rs = lib->query("select MovId, movName, movNo, movTime, movSY, fileType, movJpg from movlist where MovId = ?",
                       {std::int64_t{7}});
  ASSERT_TRUE(rs);
  ASSERT_FALSE(rs->eof());
  // An integer column read as text gives its decimal digits.
  EXPECT_EQ(rs->text(0), "7");
  EXPECT_EQ(rs->integer("movid"), 7) << "names ignore letter case";
  EXPECT_EQ(rs->text("MOVNAME"), "夜航");
  // The text "1:30:00" reads as the integer 1, its leading number.
  EXPECT_EQ(rs->integer("movTime"), 1) << "a text gives its leading number";
  // The double 1998.6 reads as 1998, so the fraction is cut off, not rounded.
  EXPECT_EQ(rs->integer("movSY"), 1998);
  // A null reads as empty text and as the integer 0.
  EXPECT_TRUE(rs->isNull("fileType"));
  EXPECT_EQ(rs->text("fileType"), "");
  EXPECT_EQ(rs->integer("fileType"), 0);
  // An unknown name has index -1 and reads as empty. A position past the columns reads as 0.
  EXPECT_EQ(rs->fieldIndex("nosuch"), -1);
  EXPECT_EQ(rs->text("nosuch"), "");
  EXPECT_EQ(rs->integer(99), 0);
  // The query matched one row, so next() fails, and reads at eof give empty text.
  EXPECT_FALSE(rs->next());
  EXPECT_TRUE(rs->eof());
  EXPECT_EQ(rs->text(1), "");
  EXPECT_FALSE(rs->next());
  // first() runs the statement again.
  ASSERT_TRUE(rs->first());
  EXPECT_EQ(rs->text(1), "夜航");
}

TEST_F(FileDatabaseTest, TextComparesWithoutCase) {
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  // The queue compares text without regard to case in the WHERE of both the count and the delete.
  // The delete returning 1 also removes the row this test added.
  ASSERT_EQ(q->exec("insert into dengdai (a0, a1, a8) values (?, ?, ?)", {"Matrix", "abc", "HD"}), 1);
  auto rs = q->query("select count(*) from dengdai where a0 = ? and a8 = ?", {"MATRIX", "hd"});
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->integer(0), 1);
  EXPECT_EQ(q->exec("delete from dengdai where a1 = ? and a0 = ?", {"ABC", "matrix"}), 1);
}

TEST_F(FileDatabaseTest, AppendingThroughOpenTable) {
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  // The empty queue table opens for appending and is at eof from the start.
  auto table = q->openTable("zhengzaixiazai");
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->eof());
  // setField fails unless addNew has started a row.
  EXPECT_FALSE(table->setField(0, "x")) << "no new row started";
  for (int row = 0; row < 2; ++row) {
    ASSERT_TRUE(table->addNew());
    for (int i = 0; i < 16; ++i)
      ASSERT_TRUE(table->setField(i, i == 7 || i == 8 || i == 10 || i == 11 ? std::string() : "r" + std::to_string(row) + "c" + std::to_string(i)));
    ASSERT_TRUE(table->update());
  }
  // update() stores the pending row once. Calling it again without a new addNew fails.
  EXPECT_FALSE(table->update()) << "stored already";
  // Positions run from 0 to 15, so 16 is out of range.
  EXPECT_FALSE(table->setField(16, "x"));
  table->close();

  auto rs = q->query("select * from zhengzaixiazai");
  ASSERT_TRUE(rs);
  int rows = 0;
  for (; !rs->eof(); rs->next(), ++rows) {
    // Rows come back in the order they were appended.
    EXPECT_EQ(rs->text(0), "r" + std::to_string(rows) + "c0") << "insertion order";
    EXPECT_EQ(rs->text(15), "r" + std::to_string(rows) + "c15");
    EXPECT_FALSE(rs->isNull(7));
    EXPECT_EQ(rs->text("a7"), "");
  }
  EXPECT_EQ(rows, 2);

  // openTable refuses an unknown name, a name that carries a second statement, and an empty name.
  EXPECT_FALSE(q->openTable("nosuch"));
  EXPECT_FALSE(q->openTable("dengdai; drop table dengdai"));
  EXPECT_FALSE(q->openTable(""));
}

TEST_F(FileDatabaseTest, OpenTableByNameLeavesOtherColumnsAtTheirDefaults) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  auto users = lib->openTable("movuser");
  ASSERT_TRUE(users);
  ASSERT_TRUE(users->addNew());
  EXPECT_TRUE(users->setField("username", "guest"));
  // Column names in setField are matched without regard to case, as they are when reading.
  EXPECT_TRUE(users->setField("QQ", "12345"));  // the column is qq
  EXPECT_FALSE(users->setField("nosuch", "x"));
  ASSERT_TRUE(users->update());
  auto rs = lib->query("select id, username, userdj, qq, userip from movuser");
  ASSERT_TRUE(rs);
  // id was never set, so the database assigns the key, and it is 1 for the first row.
  EXPECT_EQ(rs->integer("id"), 1) << "the key is given by the database";
  EXPECT_EQ(rs->text("qq"), "12345");
  // Columns left unset take their defaults: userdj reads as "0" and userip stays null.
  EXPECT_EQ(rs->text("userdj"), "0");
  EXPECT_TRUE(rs->isNull("userip"));

  // A second row under a key that exists is refused.
  auto movies = lib->openTable("movlist");
  ASSERT_TRUE(movies);
  ASSERT_TRUE(movies->addNew());
  // Only MovId is set on each row. The second row repeats key 1, so its update fails and sets the
  // connection's error text.
  movies->setField(0, std::int64_t{1});
  ASSERT_TRUE(movies->update());
  ASSERT_TRUE(movies->addNew());
  movies->setField(0, std::int64_t{1});
  EXPECT_FALSE(movies->update());
  EXPECT_FALSE(lib->lastError().empty());
}

TEST_F(FileDatabaseTest, DateColumnsStoreSortableTextAndReadTheSystemForm) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  struct Row {
    std::int64_t id;
    const char* written;
    const char* stored;
  } rows[] = {
      {1, "2011-9-8 7:05:01", "2011-09-08 07:05:01"},
      {2, "2011-9-8 17:45:09", "2011-09-08 17:45:09"},
      {3, "2011-10-1 0:00:01", "2011-10-01 00:00:01"},
      {4, "2026-01-05 09:03:01", "2026-01-05 09:03:01"},
  };
  auto table = lib->openTable("movlist");
  ASSERT_TRUE(table);
  // Each row is written in the unpadded system form. Column 18 is set by position and TJdateTime
  // by name, and both are stored with two-digit fields.
  for (const auto& r : rows) {
    ASSERT_TRUE(table->addNew());
    table->setField(0, r.id);
    table->setField(2, std::int64_t{1});
    table->setField(18, r.written);          // updateTime
    table->setField("TJdateTime", r.written);
    ASSERT_TRUE(table->update());
  }
  // The newest first, as the library views read them.
  auto rs = lib->query("select MovId, updateTime, TJdateTime, updateTime || '' from movlist where movNo = 1 order by updateTime desc");
  ASSERT_TRUE(rs);
  const std::int64_t order[] = {4, 3, 2, 1};
  for (std::int64_t id : order) {
    ASSERT_FALSE(rs->eof());
    const Row& r = rows[id - 1];
    EXPECT_EQ(rs->integer(0), id);
    // rawText gives the stored form. text() on a date column converts it back to the system form,
    // but on the concatenated expression text() returns the stored text unchanged.
    EXPECT_EQ(rs->rawText(1), r.stored);
    EXPECT_EQ(rs->text(3), r.stored) << "an expression is no date column";
    EXPECT_EQ(rs->text("updateTime"), toSystemDateTime(r.stored));
    EXPECT_EQ(rs->text("TJdateTime"), toSystemDateTime(r.stored));
    rs->next();
  }
  EXPECT_EQ(toSystemDateTime("2011-09-08 07:05:01"), "2011-9-8 7:05:01");

  // A cut-off bound through dateValue compares in the stored form.
  auto older = lib->query("select count(*) from movlist where updateTime < ?", {dateValue("2011-9-8 17:45:09")});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->integer(0), 1);
  // A date bound into an UPDATE is stored padded too, and text() reads it back unpadded.
  EXPECT_EQ(lib->exec("update movlist set updateTime = ? where MovId = ?", {dateValue("2030-1-2 3:04:05"), std::int64_t{1}}), 1);
  auto one = lib->query("select updateTime from movlist where MovId = 1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rawText(0), "2030-01-02 03:04:05");
  EXPECT_EQ(one->text(0), "2030-1-2 3:04:05");
}

TEST(DateTimeText, Conversions) {
  struct Case {
    const char* in;
    const char* stored;  // nullptr: no date
  } cases[] = {
      {"2011-9-8 7:05:01", "2011-09-08 07:05:01"},
      {"2011-09-08 07:05:01", "2011-09-08 07:05:01"},
      {"2011-12-31 23:59:59", "2011-12-31 23:59:59"},
      {"2011/9/8 7:05:01", "2011-09-08 07:05:01"},
      {"2011-9-8", "2011-09-08 00:00:00"},
      {"2011-9-8 7:05", "2011-09-08 07:05:00"},
      {"2011-09-08 07:05:01.000", "2011-09-08 07:05:01"},
      {"2011-13-8 7:05:01", nullptr},
      {"2011-9-8 24:00:00", nullptr},
      {"2011-9-8 7:60:00", nullptr},
      {"2011-9/8", nullptr},
      {"11-9-8", nullptr},
      {"2011-9-8 7:05:01x", nullptr},
      {"", nullptr},
      {"未知", nullptr},
  };
  // toStoredDateTime accepts slash separators, a missing time or missing seconds, and drops
  // fractional seconds. It refuses out-of-range fields, mixed separators, a two-digit year,
  // trailing characters, empty text and any text that is not a date.
  for (const auto& c : cases) {
    auto stored = toStoredDateTime(c.in);
    if (c.stored) {
      ASSERT_TRUE(stored) << c.in;
      EXPECT_EQ(*stored, c.stored) << c.in;
    } else {
      EXPECT_FALSE(stored) << c.in;
      // Text that is not a date passes through both toSystemDateTime and dateValue unchanged.
      // dateValue then holds it as a string.
      EXPECT_EQ(toSystemDateTime(c.in), c.in) << "no date stays as it is";
      EXPECT_EQ(std::get<std::string>(dateValue(c.in)), c.in);
    }
  }
  // The system form drops leading zeros from the month, day and hour but keeps minutes and seconds
  // at two digits.
  EXPECT_EQ(toSystemDateTime("2026-01-05 09:03:01"), "2026-1-5 9:03:01");
  EXPECT_EQ(toSystemDateTime("2026-01-05 00:00:00"), "2026-1-5 0:00:00");
}

TEST_F(FileDatabaseTest, StatementsThatCannotRunFail) {
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  // exec returns -1 when a statement cannot run and otherwise returns the number of rows changed.
  // A failure also sets lastError.
  EXPECT_EQ(q->exec("delete from nosuch"), -1);
  EXPECT_FALSE(q->lastError().empty());
  EXPECT_FALSE(q->query("select * from nosuch"));
  // Missing values and extra values both fail; a bound count must match the parameters exactly.
  EXPECT_EQ(q->exec("delete from dengdai where a1 = ?"), -1) << "a parameter without a value";
  EXPECT_EQ(q->exec("delete from dengdai", {"extra"}), -1) << "a value without a parameter";
  // A text holding two statements is refused as a whole, so the delete does not run either.
  EXPECT_EQ(q->exec("delete from dengdai; drop table dengdai"), -1) << "one statement per text";
  // A statement that runs but matches nothing returns 0, not -1.
  EXPECT_EQ(q->exec("delete from dengdai where a1 = ?", {"none"}), 0);
  // The table still has its 12 columns, so the drop in the refused text never ran.
  EXPECT_EQ(columnsOf(*q, "dengdai").size(), 12u);
}

TEST_F(FileDatabaseTest, ClosingTheConnectionClosesItsRecordSets) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  auto rs = lib->query("select typename from movtype");
  auto table = lib->openTable("movweb");
  ASSERT_TRUE(rs && table);
  // A fresh query is already on its first row without calling next().
  EXPECT_EQ(rs->text(0), "动作片");
  // Closing the connection also closes its record sets. After that, reads are empty, movement
  // fails, and new statements fail with a null result or -1.
  lib->close();
  EXPECT_FALSE(lib->isOpen());
  EXPECT_TRUE(rs->eof());
  EXPECT_EQ(rs->text(0), "");
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(rs->first());
  EXPECT_FALSE(table->addNew());
  EXPECT_FALSE(lib->query("select 1"));
  EXPECT_EQ(lib->exec("delete from movweb"), -1);
  lib->close();  // again: nothing
  rs.reset();
  table.reset();
  // Once the record sets are released, the closed connection holds no lock on the file.
  EXPECT_FALSE(isDatabaseLocked(library()));
}

TEST_F(FileDatabaseTest, WaitsForAnotherWriter) {
  auto a = openLibrary();
  auto b = openLibrary();
  ASSERT_TRUE(a && b);
  // a takes the write lock now. The exec returns 0 because BEGIN changes no rows.
  ASSERT_EQ(a->exec("BEGIN IMMEDIATE"), 0);
  ASSERT_EQ(a->exec("insert into movweb (modname, modvalue) values (?, ?)", {"mb1", std::int64_t{1}}), 1);
  // The commit comes after 300 ms, well inside the 5 s busy timeout that b waits for.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a->exec("COMMIT");
  });
  // b waits for a's transaction instead of failing at once.
  EXPECT_EQ(b->exec("insert into movweb (modname, modvalue) values (?, ?)", {"mb2", std::int64_t{0}}), 1);
  writer.join();
  auto rs = b->query("select count(*) from movweb");
  ASSERT_TRUE(rs);
  // The count shows both a's committed row and b's row.
  EXPECT_EQ(rs->integer(0), 2);
}

TEST_F(FileDatabaseTest, TransactionsKeepAllOrNothing) {
  auto a = openLibrary();
  auto b = openLibrary();
  ASSERT_TRUE(a && b);
  // The count is read through b, a second connection, so it sees only committed rows. It gives -1
  // if the query fails.
  auto count = [&] {
    auto rs = b->query("select count(*) from movweb");
    return rs ? rs->integer(0) : -1;
  };
  const std::int64_t before = count();
  ASSERT_TRUE(a->beginTransaction());
  // Only one transaction may be open per connection at a time.
  EXPECT_FALSE(a->beginTransaction()) << "one at a time";
  ASSERT_EQ(a->exec("insert into movweb (modname, modvalue) values (?, ?)", {"t1", std::int64_t{1}}), 1);
  a->rollbackTransaction();
  EXPECT_EQ(count(), before);

  ASSERT_TRUE(a->beginTransaction());
  ASSERT_EQ(a->exec("insert into movweb (modname, modvalue) values (?, ?)", {"t2", std::int64_t{1}}), 1);
  EXPECT_TRUE(a->commitTransaction());
  // A commit with no open transaction fails.
  EXPECT_FALSE(a->commitTransaction()) << "nothing left to commit";
  EXPECT_EQ(count(), before + 1);

  // A writer elsewhere holds the lock: the transaction cannot begin (after the busy wait).
  ASSERT_EQ(b->exec("BEGIN IMMEDIATE"), 0);
  // b holds the write lock, so a's begin fails once the busy wait has run out.
  EXPECT_FALSE(a->beginTransaction());
  b->exec("ROLLBACK");
  EXPECT_TRUE(a->beginTransaction());
  ASSERT_EQ(a->exec("insert into movweb (modname, modvalue) values (?, ?)", {"t3", std::int64_t{1}}), 1);
  a->close();  // an open transaction is dropped with the connection
  EXPECT_EQ(count(), before + 1);
}

// A keyed file's passphrase is turned into its key once per salt; later opens give the
// derived key. The file stays one that the sqlcipher shell opens with the passphrase.
TEST_F(FileDatabaseTest, KeyIsDerivedOncePerSaltAndTheFileStaysThePassphrases) {
  // The count is read after the first open, so the derivation for this file's salt is already
  // included in it.
  std::size_t afterFirst = 0;
  for (int i = 0; i < 3; ++i) {
    auto q = openFileDatabase(queue(), "tomfelrik");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->exec("insert into dengdai (a0, a1) values (?, ?)", {"夜航" + std::to_string(i), "k"}), 1);
    if (i == 0) afterFirst = keyDerivationCount();
  }
  // The second and third opens reuse the derived key and add no derivation.
  EXPECT_EQ(keyDerivationCount(), afterFirst);
  // Another passphrase on the same salt is another key, and still wrong.
  EXPECT_FALSE(openFileDatabase(queue(), "tomfelrik2"));
  EXPECT_TRUE(openFileDatabase(queue(), "tomfelrik"));

  const fs::path out = dir_ / "shell.txt";
  // The sqlcipher command-line shell opens the file with the same passphrase and lists the three
  // rows in order. Its output and errors go to a file so a failure can show them.
  const std::string command = "sqlcipher " + queue().string() +
                              " \"PRAGMA key='tomfelrik'; SELECT a0 FROM dengdai WHERE a1='k' ORDER BY a0;\" > " +
                              out.string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readBytes(out);
  EXPECT_EQ(readBytes(out), "夜航0\n夜航1\n夜航2\n");

  // A copy under a new salt (a backup's export) derives its own key once.
  const fs::path copy = dir_ / "data" / "copy.dat";
  // Connections create no file, so the export target must already exist as an empty file.
  writeBytes(copy, "");
  {
    auto q = openFileDatabase(queue(), "tomfelrik");
    ASSERT_EQ(q->exec("ATTACH DATABASE ? AS backup KEY ?", {copy.string(), "tomfelrik"}), 0) << q->lastError();
    ASSERT_TRUE(q->query("SELECT sqlcipher_export('backup')")) << q->lastError();
    ASSERT_EQ(q->exec("DETACH DATABASE backup"), 0);
  }
  // The copy's first 16 bytes, its salt, differ from the queue's, so the same passphrase must be
  // derived again for it.
  ASSERT_NE(readBytes(copy).substr(0, 16), readBytes(queue()).substr(0, 16));
  const std::size_t beforeCopy = keyDerivationCount();
  for (int i = 0; i < 2; ++i) {
    auto c = openFileDatabase(copy, "tomfelrik");
    ASSERT_TRUE(c);
    auto rs = c->query("select count(*) from dengdai where a1 = ?", {"k"});
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->integer(0), 3);
  }
  // Two opens of the copy add exactly one derivation.
  EXPECT_EQ(keyDerivationCount(), beforeCopy + 1);
}

// Backups copy the queue with its key through ATTACH and sqlcipher_export.
TEST_F(FileDatabaseTest, AttachWithBoundPathAndKey) {
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->exec("insert into dengdai (a0, a1) values (?, ?)", {"夜航", "abc"}), 1);
  const fs::path copy = dir_ / "data" / "backup.jyr";
  writeBytes(copy, "");  // connections create no file: the backup starts as an empty one
  ASSERT_EQ(q->exec("ATTACH DATABASE ? AS backup KEY ?", {copy.string(), "tomfelrik"}), 0) << q->lastError();
  ASSERT_TRUE(q->query("SELECT sqlcipher_export('backup')")) << q->lastError();
  ASSERT_EQ(q->exec("DETACH DATABASE backup"), 0);
  q.reset();
  // After the detach and the close, no journal is left beside the backup or beside the queue.
  for (const fs::path& f : {copy, queue()}) EXPECT_FALSE(fs::exists(f.string() + "-journal")) << f;
  auto b = openFileDatabase(copy, "tomfelrik");
  ASSERT_TRUE(b);
  auto rs = b->query("select a0 from dengdai where a1 = ?", {"abc"});
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->text(0), "夜航");
  // The backup is keyed, so a plain open fails.
  EXPECT_FALSE(openFileDatabase(copy, ""));
}

// Commits empty one kept journal file instead of making and deleting one each time (a
// new inode and a directory sync per commit); the file goes with the last writer's close.
TEST_F(FileDatabaseTest, CommitsKeepOneJournalThatGoesAtClose) {
  const fs::path journal = queue().string() + "-journal";
  // Gives the journal's inode, or 0 when the file does not exist.
  auto inode = [&] {
    struct stat st {};
    return ::stat(journal.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto q = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(q);
  EXPECT_FALSE(fs::exists(journal)) << "an open alone makes no journal";
  ino_t first = 0;
  for (const char* a0 : {"夜航", "晨光"}) {
    // Transaction begins on construction; open() reports whether it began, and commit() ends it.
    platform::db::Transaction t(*q);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(q->exec("insert into dengdai (a0, a1) values (?, ?)", {a0, "abc"}), 1);
    ASSERT_TRUE(t.commit());
    ASSERT_TRUE(fs::exists(journal));
    // The first commit records the journal's inode. Every later commit must empty that same file
    // instead of replacing it.
    EXPECT_EQ(fs::file_size(journal), 0u) << "emptied at the commit";
    if (!first) first = inode();
    EXPECT_EQ(inode(), first) << "the same file for every commit";
  }

  // Another writer's close leaves the journal of a transaction that is still open.
  auto other = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->beginTransaction());
  ASSERT_EQ(other->exec("insert into dengdai (a0, a1) values (?, ?)", {"午后", "abc"}), 1);
  // q's close leaves the journal in place while other's transaction is still open. The last close,
  // after the commit, removes it.
  q->close();
  EXPECT_TRUE(fs::exists(journal));
  ASSERT_TRUE(other->commitTransaction());
  other->close();
  EXPECT_FALSE(fs::exists(journal));

  auto again = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(again);
  auto rs = again->query("select count(*) from dengdai where a1 = ?", {"abc"});
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->integer(0), 3);
  rs.reset();

  // An empty journal left by a program that ended without closing is no hot journal: the
  // rows stay, and the next close removes it.
  again->close();
  // An empty journal is written while no connection is open, as a crash would leave it. Its length
  // of 0 means it is not treated as a hot journal, so the rows stay.
  writeBytes(journal, "");
  again = openFileDatabase(queue(), "tomfelrik");
  ASSERT_TRUE(again);
  rs = again->query("select count(*) from dengdai where a1 = ?", {"abc"});
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->integer(0), 3);
  rs.reset();
  again->close();
  EXPECT_FALSE(fs::exists(journal));
}

// A file in WAL mode stays in it: the kept journal is only for rollback-journal files.
TEST_F(FileDatabaseTest, WalFileKeepsItsMode) {
  {
    auto lib = openLibrary();
    ASSERT_TRUE(lib);
    auto rs = lib->query("PRAGMA journal_mode=WAL");
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->text(0), "wal");
  }
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->exec("insert into movweb (modname, modvalue) values (?, ?)", {"w1", std::int64_t{1}}), 1);
  lib->close();
  lib = openLibrary();
  ASSERT_TRUE(lib);
  auto rs = lib->query("PRAGMA journal_mode");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->text(0), "wal");
  // In WAL mode, no "-journal" file is kept.
  EXPECT_FALSE(fs::exists(library().string() + "-journal"));
}

namespace {

// Descriptors of this process open on the file.
int descriptorsOn(const fs::path& file) {
  // Counts the entries of /proc/self/fd whose link target equals the path. Callers pass the
  // canonical path so the comparison can match. If the directory cannot be read, the loop does not
  // run and the result is 0.
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code rc;
    if (fs::read_symlink(e.path(), rc) == file) ++n;
  }
  return n;
}

}  // namespace

// A statement text runs again on the statement prepared the first time; each record set
// still has rows of its own values, and the close lets go of the file.
TEST_F(FileDatabaseTest, StatementsRunAgainWithTheirOwnValues) {
  auto lib = openLibrary();
  ASSERT_TRUE(lib);
  // MovId is left out, so the database assigns each row's key.
  for (const char* n : {"甲", "乙", "乙"})
    ASSERT_EQ(lib->exec("insert into movlist (movName, fileName) values (?, ?)", {n, "01"}), 1);
  auto count = [&](const std::string& name) {
    auto rs = lib->query("select count(*) from movlist where movName = ?", {name});
    return rs && !rs->eof() ? rs->integer(0) : -1;
  };
  struct Case {
    const char* name;
    std::int64_t rows;
  };
  // The same text runs with different values, including one that matches nothing and a repeat of
  // the first value. Each run must see only its own bound value.
  for (const Case& c : {Case{"乙", 2}, Case{"甲", 1}, Case{"丙", 0}, Case{"乙", 2}}) EXPECT_EQ(count(c.name), c.rows) << c.name;

  // Two record sets of one text at once.
  auto a = lib->query("select movName from movlist where movName = ? order by MovId", {"乙"});
  auto b = lib->query("select movName from movlist where movName = ? order by MovId", {"甲"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->text(0), "甲");
  EXPECT_FALSE(b->next());
  EXPECT_EQ(a->text(0), "乙");
  EXPECT_TRUE(a->next());
  EXPECT_EQ(a->text(0), "乙");
  a.reset();
  b.reset();

  // Values that do not fit the statement fail, also the second time; then it runs again.
  EXPECT_FALSE(lib->query("select count(*) from movlist where movName = ?", {"甲", "x"}));
  EXPECT_FALSE(lib->query("select count(*) from movlist where movName = ?"));
  EXPECT_EQ(count("甲"), 1);

  // The statement run before still runs after another connection changed the schema.
  {
    auto other = openLibrary();
    ASSERT_TRUE(other);
    // Another connection changes the schema, and the statement run before it must still run
    // afterwards.
    ASSERT_EQ(other->exec("create index movlist_test on movlist (movZY)"), 0) << other->lastError();
  }
  EXPECT_EQ(count("乙"), 2);

  // While the connection is open, it holds at least one descriptor on the file. After the close it
  // must hold none.
  EXPECT_GT(descriptorsOn(fs::canonical(library())), 0);
  lib->close();
  EXPECT_EQ(descriptorsOn(fs::canonical(library())), 0) << "every statement finalized, the file closed";
}
