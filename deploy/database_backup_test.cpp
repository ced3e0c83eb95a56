/*
 * Tests for the backup module, run once for each database through the public functions and the
 * settings-window handlers. Each test works in a temporary run directory with a fake clock and
 * scripted message boxes, so the backup names and the boxes' texts are known in advance. The
 * helpers add rows and read them back through the module's own key, read the list's cells, and
 * compare whole files byte for byte to show that a refused operation changed nothing. SqlShell
 * runs the sqlcipher shell as a separate process, so that another program can hold SQLite's lock
 * on the live file.
 */
#include "deploy/database_backup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/group_mode.h"
#include "platform/core/paths.h"
#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace fs = std::filesystem;
using deploy::BackupTarget;
using platform::BoxKind;

namespace {

// Converts between UTF-8 std::string and QString, so the expected Chinese texts can be written as
// UTF-8 literals and compared with list cells and box texts.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

// Reads the whole file in binary mode; a file that does not open reads as an empty string.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates first, so the file ends up holding exactly these bytes. Used to damage the live file
// or to plant a file under a backup's name.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns the leaf names, so a test can show that no temporary, journal or lock file was left in
// the folder. Callers drop "movie.ldb" themselves, because the live file's own lock file is
// expected to stay.
std::set<std::string> folderNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(platform::pathText(e.path().filename()));
  return names;
}

// Gives the suffix of the parameterized tests' names.
const char* targetName(BackupTarget t) { return t == BackupTarget::Library ? "library" : "queue"; }

// Opens the live file with the same key the module uses; the result is null when the file does not
// open.
std::unique_ptr<platform::db::Connection> openLive(BackupTarget t) {
  return platform::db::openFileDatabase(deploy::liveDatabaseFile(t), deploy::databaseKey(t));
}

// A row of the database's own kind, and every such row read back in order.
void addRow(BackupTarget t, const std::string& name) {
  // A failed ASSERT here returns only from addRow, not from the calling test. The test then goes
  // on and fails later, when the rows are compared.
  auto db = openLive(t);
  ASSERT_TRUE(db);
  if (t == BackupTarget::Library)
    ASSERT_EQ(db->exec("insert into movweb (modname, modvalue) values (?, ?)", {name, std::int64_t{0}}), 1) << db->lastError();
  else
    ASSERT_EQ(db->exec("insert into dengdai (a0, a1) values (?, ?)", {name, name + ".mp4"}), 1) << db->lastError();
  db->close();
}

// Returns the values sorted, so the order of insertion does not matter. A file that does not open
// yields one marker entry, so that a comparison fails visibly instead of matching an empty list.
std::vector<std::string> rowsOf(BackupTarget t) {
  std::vector<std::string> out;
  auto db = openLive(t);
  if (!db) return {"<does not open>"};
  auto rs = t == BackupTarget::Library ? db->query("select modname from movweb order by modname")
                                       : db->query("select a0 from dengdai order by a0");
  for (; rs && !rs->eof(); rs->next()) out.push_back(rs->text(0));
  db->close();
  return out;
}

// Returns each top-level row as its two cells: the time text and the file name.
std::vector<std::vector<std::string>> listRows(QTreeWidget& list) {
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < list.topLevelItemCount(); ++r)
    out.push_back({u(list.topLevelItem(r)->text(0)), u(list.topLevelItem(r)->text(1))});
  return out;
}

// Adds a row that names any file, so the handlers can be given names the module never made.
void addListRow(QTreeWidget& list, const std::string& time, const std::string& file) {
  new QTreeWidgetItem(&list, QStringList{q(time), q(file)});
}

// Adds the row to the selection without clearing it; the ExtendedSelection mode set in SetUp lets
// several rows be selected at once.
void select(QTreeWidget& list, int row) { list.topLevelItem(row)->setSelected(true); }

// The sqlcipher shell on a database file, as another program (the web site) has it open.
class SqlShell {
 public:
  // Starts the shell with stdin fed from one pipe, and with stdout and stderr both sent to the
  // other pipe, so SQL errors also appear in run's answer. After the dup2 actions, the child
  // closes all four pipe ends and keeps only descriptors 0, 1 and 2.
  SqlShell(const fs::path& db, const std::string& key) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string path = db.string();
    std::vector<char*> argv{const_cast<char*>("sqlcipher"), const_cast<char*>("-batch"), path.data(), nullptr};
    // When the spawn fails, pid_ stays -1 and started() reports false.
    if (posix_spawnp(&pid_, "sqlcipher", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // The key has to come before any other statement. The library's key is empty, so nothing is
    // sent for it.
    if (!key.empty()) run("PRAGMA key='" + key + "';");
  }
  // Sends .quit, closes the pipes and waits for the child, so the shell's connection to the file
  // is gone before the next test starts.
  ~SqlShell() {
    if (to_ >= 0) {
      send(".quit\n");
      ::close(to_);
    }
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // Runs the lines and returns what the shell printed for them (errors included).
  std::string run(const std::string& lines) {
    // The .print marker shows where the output for these lines ends. An empty answer therefore
    // means that the statements ran in batch mode without printing anything, errors included.
    send(lines + "\n.print <<done>>\n");
    std::string got;
    char buf[4096];
    while (got.find("<<done>>\n") == std::string::npos) {
      pollfd p{from_, POLLIN, 0};
      // Waits up to 60 s for each chunk. On a timeout or an early end of the stream, a marker is
      // appended, so that any equality check fails.
      if (::poll(&p, 1, 60000) <= 0) return got + "<<no answer>>";
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return got + "<<ended>>";
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("<<done>>\n"));
  }

 private:
  // Loops until the whole text is written, because write may take only part of it.
  void send(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// "恢复完毕。" and the name of the kept database.
bool sawRestored(const platform::ScriptedMessageBoxes& boxes) {
  // rfind(..., 0) == 0 is a prefix test: it matches the success text of a restore that kept a
  // database, whatever kept name follows.
  for (const auto& c : boxes.calls())
    if (c.text.rfind("恢复完毕。", 0) == 0) return true;
  return false;
}

// The same table and column that addRow and rowsOf use, named for SQL typed into the shell.
std::string rowsTable(BackupTarget t) { return t == BackupTarget::Library ? "movweb" : "dengdai"; }
std::string rowColumn(BackupTarget t) { return t == BackupTarget::Library ? "modname" : "a0"; }

class DatabaseBackupTest : public ::testing::TestWithParam<BackupTarget> {
 protected:
  void SetUp() override {
    // Two columns, matching the time and file-name cells that the handlers write.
    list_.setColumnCount(2);
    list_.setSelectionMode(QAbstractItemView::ExtendedSelection);
  }

  BackupTarget target() const { return GetParam(); }
  fs::path live() const { return deploy::liveDatabaseFile(target()); }
  fs::path folder() const { return deploy::backupFolder(target()); }
  fs::path backup(const std::string& name) const { return folder() / platform::u8path(name); }

  // A backup made through the handler at the clock's time; its file name.
  std::string makeBackupAt(const platform::LocalDateTime& t) {
    // Returns the name from the last row, because onBackupClicked appends its entry at the end. It
    // returns an empty string when no row exists at all.
    clock_.set(t);
    deploy::onBackupClicked(target(), &list_);
    return list_.topLevelItemCount() ? u(list_.topLevelItem(list_.topLevelItemCount() - 1)->text(1)) : "";
  }

  // Members are built in declaration order. The application exists before list_, and the clock and
  // the message boxes are installed before any handler runs. list_ is destroyed first, while they
  // are still installed.
  QApplication& app_ = platform::testing::app();  // before any widget member
  platform::testing::TempRunDirectory run_;
  // As the tests show, zero minutes and seconds are left out of a name: this time makes
  // "2012年4月23日15时.jyr".
  platform::FakeClock clock_{{2012, 4, 23, 15, 0, 0, 1}};
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  QTreeWidget list_;
};

// Names each instance after the database, as "library" or "queue".
INSTANTIATE_TEST_SUITE_P(BothDatabases, DatabaseBackupTest, ::testing::Values(BackupTarget::Library, BackupTarget::Queue),
                         [](const auto& info) { return std::string(targetName(info.param)); });

TEST_P(DatabaseBackupTest, BackupThenRestoreBringsBackTheRowsAndConsumesTheBackup) {
  addRow(target(), "甲");
  addRow(target(), "乙");
  const std::vector<std::string> atBackup = rowsOf(target());

  // The handler appends one row for the new backup, and its time cell is the file name without
  // ".jyr".
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  EXPECT_EQ(listRows(list_), (std::vector<std::vector<std::string>>{{"2012年4月23日15时", "2012年4月23日15时.jyr"}}));
  EXPECT_TRUE(boxes_.saw("压缩备份完毕"));
  ASSERT_TRUE(fs::is_regular_file(backup(file)));
  // The run directory's group reads a backup, others do not.
  struct stat st {};
  ASSERT_EQ(::stat(backup(file).c_str(), &st), 0);
  // The backup gets the run directory group's mode, with no bits for others.
  EXPECT_EQ(st.st_mode & 07777, platform::groupFileMode());
  EXPECT_EQ(st.st_mode & 07, 0u);
  // Nothing but the backup is left behind in the folder.
  std::set<std::string> names = folderNames(folder());
  names.erase("movie.ldb");
  EXPECT_EQ(names, (std::set<std::string>{"movie.dat", file}));
  // The backup carries the live file's key, and only that one.
  EXPECT_TRUE(deploy::isUsableBackup(target(), backup(file)));
  // Another key must fail. For the library, whose key is empty, any key is wrong; for the queue,
  // the empty key is.
  const std::string otherKey = target() == BackupTarget::Library ? "tomfelrik" : "";
  EXPECT_FALSE(platform::db::openFileDatabase(backup(file), otherKey));

  addRow(target(), "丙");
  const std::vector<std::string> replaced = rowsOf(target());
  ASSERT_NE(replaced, atBackup);

  boxes_.clear();
  // The kept file is named by the clock at the time of the restore: 16:05:00 gives
  // "还原前2012年4月23日16时5分.jyr".
  clock_.set({2012, 4, 23, 16, 5, 0, 1});
  select(list_, 0);
  deploy::onRestoreClicked(target(), &list_);
  const std::string folderText = target() == BackupTarget::Library ? "film\\" : "data\\";
  EXPECT_TRUE(boxes_.saw("恢复完毕。还原前的数据库已保存为 " + folderText +
                         "还原前2012年4月23日16时5分.jyr，可在备份列表中用它还原回去"))
      << (boxes_.calls().empty() ? "" : boxes_.calls().back().text);
  EXPECT_EQ(rowsOf(target()), atBackup);
  // A successful restore removes the backup it used, and its row goes with it.
  EXPECT_FALSE(fs::exists(backup(file)));
  // The replaced database is kept as a backup of the list, and restoring it undoes the restore.
  EXPECT_EQ(listRows(list_),
            (std::vector<std::vector<std::string>>{{"还原前2012年4月23日16时5分", "还原前2012年4月23日16时5分.jyr"}}));
  EXPECT_TRUE(deploy::isUsableBackup(target(), backup("还原前2012年4月23日16时5分.jyr")));
  // Restoring the kept file brings back the content from before the first restore, the row "丙"
  // included.
  select(list_, 0);
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_EQ(rowsOf(target()), replaced);
}

// SQLite keeps the database's journal between transactions. After a restore by a member
// of the run directory's group it is in the database's group with the database's mode, so
// the other members (the site's web server among them) can still write.
TEST_P(DatabaseBackupTest, TheJournalAfterARestoreIsLikeTheDatabase) {
  // Changing the owners and switching accounts both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  const gid_t cafe = 4242;  // the run directory's group; the writer's own group is another one
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  ASSERT_FALSE(file.empty());
  // The whole tree, starting one level above the run directory, is moved into the group.
  // Directories get 0770 and files 0660, so a member of the group can write everywhere.
  const fs::path top = run_.path().parent_path();
  ASSERT_EQ(::chown(top.c_str(), 0, cafe), 0);
  ::chmod(top.c_str(), 0770);
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(e.path().c_str(), 0, cafe), 0);
    if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0770 : 0660);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgroups has to come before setuid, because once the uid is dropped the process can no
    // longer change its groups. _exit skips the test framework's exit handlers in the child.
    const bool member = ::setgroups(1, &cafe) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(member && deploy::restoreBackup(target(), file) == deploy::RestoreResult::Restored ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat db {}, journal {};
  ASSERT_EQ(::stat(live().c_str(), &db), 0);
  // The journal file stays after the restore's transaction, so its group and mode can be compared
  // with those of the database.
  ASSERT_EQ(::stat((live().string() + "-journal").c_str(), &journal), 0);
  EXPECT_EQ(journal.st_gid, cafe);
  EXPECT_EQ(journal.st_mode & 07777, db.st_mode & 07777);
  EXPECT_EQ(journal.st_gid, db.st_gid);
}

// A damaged or missing live file is what a restore is for: the backup takes its place and
// a damaged file is kept under the name the box gives.
TEST_P(DatabaseBackupTest, RestoreOverADamagedOrMissingLiveFile) {
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  const std::string folderText = target() == BackupTarget::Library ? "film\\" : "data\\";
  // Bytes that are not a database make the replace report the file unreadable, and the restore
  // falls back to swapping the files.
  writeBytes(live(), std::string(4096, '\x5a'));
  boxes_.clear();
  select(list_, 0);
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_TRUE(boxes_.saw("恢复完毕。还原前的数据库已保存为 " + folderText +
                         "还原前2012年4月23日15时.jyr，可在备份列表中用它还原回去"));
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
  // The damaged file is renamed, not rewritten, so the kept copy holds exactly the damaged bytes.
  EXPECT_EQ(fileBytes(backup("还原前2012年4月23日15时.jyr")), std::string(4096, '\x5a'));
  EXPECT_FALSE(fs::exists(backup(file)));

  clock_.set({2012, 4, 23, 16, 0, 0, 1});
  const std::string second = makeBackupAt({2012, 4, 23, 16, 0, 0, 1});
  // With no live file there is nothing to keep, so keptFileName stays empty and the box shows the
  // plain success text.
  fs::remove(live());
  boxes_.clear();
  list_.clearSelection();
  // The row is found by name, because the list now also holds the row for the kept file.
  for (int r = 0; r < list_.topLevelItemCount(); ++r)
    if (u(list_.topLevelItem(r)->text(1)) == second) select(list_, r);
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_TRUE(boxes_.saw("恢复完毕"));
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
}

// The web site holds the file: the restore waits briefly for SQLite's lock, refuses and
// leaves the site's transaction alone; once the site only has it open, the restore goes
// through and the site reads and writes the restored library.
TEST_P(DatabaseBackupTest, RestoreUnderAnotherProgramsOpenTransaction) {
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  addRow(target(), "乙");
  const std::string liveBytes = fileBytes(live());
  boxes_.clear();

  SqlShell site(live(), deploy::databaseKey(target()));
  ASSERT_TRUE(site.started());
  const std::string insert = target() == BackupTarget::Library
                                 ? "insert into movweb (modname, modvalue) values ('网站', 0);"
                                 : "insert into dengdai (a0, a1) values ('网站', '网站.mp4');";
  // BEGIN IMMEDIATE takes SQLite's write lock and holds it. The restore gives up after waiting
  // kRestoreWaitMs and reports the file occupied.
  ASSERT_EQ(site.run("BEGIN IMMEDIATE;\n" + insert), "");
  select(list_, 0);
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_TRUE(boxes_.saw(target() == BackupTarget::Queue ? "目前数据库被占用，请停止下载和一切网络查询"
                                                         : "目前数据库被占用，请稍后再还原"));
  EXPECT_TRUE(fileBytes(live()) == liveBytes);
  EXPECT_TRUE(fs::exists(backup(file)));
  EXPECT_EQ(list_.topLevelItemCount(), 1);
  // The site's journal is its own: its commit goes through.
  EXPECT_EQ(site.run("COMMIT;"), "");
  EXPECT_EQ(rowsOf(target()), (std::vector<std::string>{"乙", "甲", "网站"}));

  boxes_.clear();
  // Nothing needs selecting: the row was neither deleted nor deselected.
  deploy::onRestoreClicked(target(), &list_);
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].text.rfind("恢复完毕。", 0), 0u) << boxes_.calls()[0].text;
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
  // Still connected, the site sees the restored rows and can write.
  const std::string select = "select " + rowColumn(target()) + " from " + rowsTable(target()) + " order by 1;";
  // The site's connection is still open, yet it reads the restored row. The restore wrote its
  // pages through SQLite, so the site does not keep the old content.
  EXPECT_EQ(site.run(select), "甲\n");
  EXPECT_EQ(site.run(insert), "");
  EXPECT_EQ(rowsOf(target()), (std::vector<std::string>{"甲", "网站"}));
}

TEST_P(DatabaseBackupTest, SecondBackupInTheSameSecondFailsAndIsSaidSo) {
  addRow(target(), "甲");
  const std::string first = makeBackupAt({2011, 9, 18, 13, 5, 7, 0});
  // Time 13:05:07 gives the name with minutes and seconds included.
  ASSERT_EQ(first, "2011年9月18日13时5分7秒.jyr");
  const std::string bytes = fileBytes(backup(first));
  addRow(target(), "乙");
  boxes_.clear();

  // The clock has not moved, so the name is taken. compact refuses before writing anything, and
  // the first backup stays byte for byte.
  deploy::onBackupClicked(target(), &list_);
  EXPECT_EQ(list_.topLevelItemCount(), 1);
  EXPECT_TRUE(boxes_.saw("压缩备份失败：同名的备份已存在（每秒只能备份一次）"));
  EXPECT_FALSE(boxes_.saw("压缩备份完毕"));
  EXPECT_TRUE(fileBytes(backup(first)) == bytes);

  // One second later the name is free again.
  clock_.set({2011, 9, 18, 13, 5, 8, 0});
  deploy::onBackupClicked(target(), &list_);
  EXPECT_EQ(list_.topLevelItemCount(), 2);
}

TEST_P(DatabaseBackupTest, BackupOfALiveFileThatDoesNotOpenFailsAndLeavesNothing) {
  // The live file does not open, so compact removes its temporary file and reports the damage;
  // nothing is left in the folder.
  writeBytes(live(), "not a database at all");
  deploy::onBackupClicked(target(), &list_);
  EXPECT_EQ(list_.topLevelItemCount(), 0);
  EXPECT_TRUE(boxes_.saw("压缩备份失败：数据库文件打不开或已损坏"));
  std::set<std::string> names = folderNames(folder());
  names.erase("movie.ldb");
  EXPECT_EQ(names, (std::set<std::string>{"movie.dat"}));
}

// Reports no free room for any folder, as the expected text "剩余 0 KB" shows.
struct FullDisk : platform::DiskQuery {
  std::optional<platform::DiskSpace> space(char) override { return std::nullopt; }
  std::optional<platform::DiskSpace> spaceOf(const fs::path&) override { return platform::DiskSpace{1 << 30, 0}; }
};

TEST_P(DatabaseBackupTest, BackupOnAFullDiskNamesTheCause) {
  FullDisk disk;
  // The query is reset to nullptr before any assertion, so a failing assertion cannot leave the
  // fake installed for later tests.
  platform::setDiskQuery(&disk);
  deploy::onBackupClicked(target(), &list_);
  platform::setDiskQuery(nullptr);
  EXPECT_EQ(list_.topLevelItemCount(), 0);
  ASSERT_EQ(boxes_.calls().size(), 1u);
  const std::string folderName = target() == BackupTarget::Library ? "film" : "data";
  EXPECT_EQ(boxes_.calls()[0].text.rfind("压缩备份失败：" + folderName + "所在磁盘空间不足（需要约 ", 0), 0u)
      << boxes_.calls()[0].text;
  EXPECT_NE(boxes_.calls()[0].text.find("，剩余 0 KB）"), std::string::npos) << boxes_.calls()[0].text;
  std::set<std::string> names = folderNames(folder());
  names.erase("movie.ldb");
  EXPECT_EQ(names, (std::set<std::string>{"movie.dat"}));
}

// Whatever is wrong with the chosen file, the live database stays byte for byte.
TEST_P(DatabaseBackupTest, UnusableBackupIsRefusedAndTheLiveFileStaysAsItWas) {
  addRow(target(), "甲");
  const std::string good = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  const std::string goodBytes = fileBytes(backup(good));
  const BackupTarget other = target() == BackupTarget::Library ? BackupTarget::Queue : BackupTarget::Library;
  const std::string otherKind = fileBytes(deploy::liveDatabaseFile(other));

  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"random bytes", std::string(8192, '\x5a')},
      {"empty file", ""},
      {"first half of a good backup", goodBytes.substr(0, goodBytes.size() / 2)},
      {"good backup with a damaged page", [&] {
         std::string b = goodBytes;
         for (std::size_t i = 100; i < b.size() && i < 3072; ++i) b[i] = static_cast<char>(~b[i]);
         return b;
       }()},
      {"the other database's file", otherKind},
  };

  const std::string liveBytes = fileBytes(live());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.clear();
    boxes_.clear();
    // The name ends in ".jyr", so it passes the name check, and every case reaches the usability
    // check.
    writeBytes(backup("2012年5月1日.jyr"), c.bytes);
    addListRow(list_, "2012年5月1日", "2012年5月1日.jyr");
    select(list_, 0);
    deploy::onRestoreClicked(target(), &list_);
    EXPECT_TRUE(fileBytes(live()) == liveBytes);
    EXPECT_TRUE(boxes_.saw("备份文件已损坏或不是该数据库的备份，数据库未改动"));
    EXPECT_FALSE(sawRestored(boxes_));
    EXPECT_EQ(list_.topLevelItemCount(), 1);
    EXPECT_TRUE(fileBytes(backup("2012年5月1日.jyr")) == c.bytes);
    // The check that opened the file must not leave a lock file beside it.
    EXPECT_FALSE(fs::exists(folder() / platform::u8path("2012年5月1日.ldb")));
  }
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
}

TEST(DatabaseBackupKeys, QueueBackupUnderAnotherPasswordIsRefused) {
  platform::testing::app();
  platform::testing::TempRunDirectory run;
  platform::FakeClock clock({2012, 4, 23, 15, 0, 0, 1});
  platform::ScopedClock scopedClock(clock);
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scopedBoxes(boxes);
  addRow(BackupTarget::Queue, "甲");
  QTreeWidget list;
  list.setColumnCount(2);
  deploy::onBackupClicked(BackupTarget::Queue, &list);
  ASSERT_EQ(list.topLevelItemCount(), 1);
  const fs::path live = deploy::liveDatabaseFile(BackupTarget::Queue);

  // The live file rekeyed and the setting changed to match: the old backup no longer fits.
  {
    // Opens the queue file under the key this test run's queue database starts with, then rekeys
    // it.
    auto db = platform::db::openFileDatabase(live, "tomfelrik");
    ASSERT_TRUE(db);
    // Accepts the rekey whether the connection runs it as a query or as a statement.
    ASSERT_TRUE(db->query("PRAGMA rekey = 'nightshift'") || db->exec("PRAGMA rekey = 'nightshift'") >= 0);
    db->close();
  }
  // The setting now matches the new key, so databaseKey returns the new key, while the backup is
  // still under the old one.
  writeProtectedSetting(keys::队列库密码, "nightshift");
  ASSERT_TRUE(platform::db::openFileDatabase(live, "nightshift"));
  const std::string liveBytes = fileBytes(live);

  list.topLevelItem(0)->setSelected(true);
  deploy::onRestoreClicked(BackupTarget::Queue, &list);
  EXPECT_TRUE(boxes.saw("备份文件已损坏或不是该数据库的备份，数据库未改动"));
  EXPECT_TRUE(fileBytes(live) == liveBytes);
  EXPECT_EQ(rowsOf(BackupTarget::Queue), std::vector<std::string>{"甲"});
}

TEST_P(DatabaseBackupTest, RestoreWhileTheDatabaseIsOpenChangesNothing) {
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  addRow(target(), "乙");
  const std::string liveBytes = fileBytes(live());
  const std::string backupBytes = fileBytes(backup(file));
  boxes_.clear();

  // A connection of this program keeps restoreBackup from taking the exclusive lock, so the
  // restore reports Occupied before it checks the backup at all.
  auto holder = openLive(target());  // the downloads, a query or the site
  ASSERT_TRUE(holder);
  select(list_, 0);
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_TRUE(boxes_.saw(target() == BackupTarget::Queue ? "目前数据库被占用，请停止下载和一切网络查询"
                                                         : "目前数据库被占用，请稍后再还原"));
  EXPECT_TRUE(fileBytes(live()) == liveBytes);
  EXPECT_TRUE(fileBytes(backup(file)) == backupBytes);
  EXPECT_EQ(list_.topLevelItemCount(), 1);
  holder->close();

  // Once nothing holds it the same row restores.
  boxes_.clear();
  // The row is still selected, and the backup was never consumed.
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_TRUE(sawRestored(boxes_));
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
}

// A restore that cannot be done names why, and changes neither the live file nor the
// backup: no room for the kept copy and the journal, or a live file in WAL mode.
TEST_P(DatabaseBackupTest, AFailedRestoreNamesItsCause) {
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  addRow(target(), "乙");
  const std::vector<std::string> rows = rowsOf(target());
  const std::string folderName = target() == BackupTarget::Library ? "film" : "data";
  const struct {
    const char* what;
    std::function<void()> before, after;
    std::string start;  // of the box's text
  } cases[] = {
      {"full disk",
       [&] {
         // Static, because setDiskQuery keeps only a pointer to it, and the pointer is still in
         // use after the lambda returns.
         static FullDisk disk;
         platform::setDiskQuery(&disk);
       },
       [] { platform::setDiskQuery(nullptr); }, "还原失败，数据库未改动：" + folderName + "所在磁盘空间不足（需要约 "},
      {"WAL mode",
       [&] {
         auto db = openLive(target());
         ASSERT_TRUE(db);
         // The journal mode is stored in the file itself. The replace then refuses with WalMode,
         // and the handler names it in its warning.
         ASSERT_TRUE(db->query("PRAGMA journal_mode=WAL"));
         db->close();
       },
       [] {}, "还原失败，数据库未改动：数据库文件处于WAL日志模式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    // The bytes are read after before() runs, so switching to WAL mode is not counted as a change
    // made by the restore.
    const std::string liveBytes = fileBytes(live());
    boxes_.clear();
    select(list_, 0);
    deploy::onRestoreClicked(target(), &list_);
    c.after();
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes_.calls()[0].text.rfind(c.start, 0), 0u) << boxes_.calls()[0].text;
    EXPECT_TRUE(fileBytes(live()) == liveBytes);
    EXPECT_TRUE(fs::exists(backup(file)));
    EXPECT_EQ(list_.topLevelItemCount(), 1);
  }
  EXPECT_EQ(rowsOf(target()), rows);
}

TEST_P(DatabaseBackupTest, RestoreOfAMissingOrForeignNameLeavesTheLiveFile) {
  addRow(target(), "甲");
  const std::string liveBytes = fileBytes(live());
  // A file of the same content outside the folder that a crafted row could point at.
  fs::copy_file(live(), run_.path() / "outside.jyr");

  // These are a well-formed name with no file, a name that climbs out of the folder, the live
  // file's own name, and an empty name. Each gives Missing, and the handler deletes the row.
  for (const char* name : {"2012年1月1日.jyr", "../outside.jyr", "movie.dat", ""}) {
    SCOPED_TRACE(name);
    list_.clear();
    boxes_.clear();
    addListRow(list_, "x", name);
    select(list_, 0);
    deploy::onRestoreClicked(target(), &list_);
    EXPECT_TRUE(fileBytes(live()) == liveBytes);
    EXPECT_TRUE(boxes_.saw("备份文件不存在，数据库未改动"));
    EXPECT_EQ(list_.topLevelItemCount(), 0);
  }
  // The file outside the folder is still there: the name check rejected it before any path was
  // used.
  EXPECT_TRUE(fs::exists(run_.path() / "outside.jyr"));
}

TEST_P(DatabaseBackupTest, WithoutASelectedRowNothingHappens) {
  addRow(target(), "甲");
  const std::string file = makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  boxes_.clear();
  const std::string liveBytes = fileBytes(live());
  // With no row selected, both handlers return at once and show no box.
  deploy::onRestoreClicked(target(), &list_);
  deploy::onDeleteBackupClicked(target(), &list_);
  EXPECT_TRUE(boxes_.calls().empty());
  EXPECT_EQ(list_.topLevelItemCount(), 1);
  EXPECT_TRUE(fs::exists(backup(file)));
  EXPECT_TRUE(fileBytes(live()) == liveBytes);
}

TEST_P(DatabaseBackupTest, RestoreTakesTheFirstSelectedRowInListOrder) {
  addRow(target(), "甲");
  makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  addRow(target(), "乙");
  makeBackupAt({2012, 4, 23, 16, 0, 0, 1});
  addRow(target(), "丙");
  ASSERT_EQ(list_.topLevelItemCount(), 2);
  select(list_, 1);
  // The restore takes the first selected row in list order, whatever order the rows were selected
  // in, so the 15:00 backup is the one restored.
  select(list_, 0);  // selected last, but first in the list
  deploy::onRestoreClicked(target(), &list_);
  EXPECT_EQ(rowsOf(target()), std::vector<std::string>{"甲"});
  // The used backup's row goes, and the kept file's row is appended. It is named 16时 because the
  // clock still reads 16:00.
  EXPECT_EQ(listRows(list_), (std::vector<std::vector<std::string>>{{"2012年4月23日16时", "2012年4月23日16时.jyr"},
                                                                    {"还原前2012年4月23日16时", "还原前2012年4月23日16时.jyr"}}));
  EXPECT_TRUE(fs::exists(backup("2012年4月23日16时.jyr")));
}

TEST_P(DatabaseBackupTest, DeleteRemovesOnlyTheChosenBackup) {
  makeBackupAt({2012, 4, 23, 15, 0, 0, 1});
  makeBackupAt({2012, 4, 23, 15, 30, 0, 1});
  makeBackupAt({2012, 4, 23, 16, 0, 0, 1});
  ASSERT_EQ(list_.topLevelItemCount(), 3);
  const std::string liveBytes = fileBytes(live());
  boxes_.clear();

  select(list_, 1);
  deploy::onDeleteBackupClicked(target(), &list_);
  EXPECT_TRUE(boxes_.calls().empty());  // no question, no message
  EXPECT_EQ(listRows(list_), (std::vector<std::vector<std::string>>{{"2012年4月23日15时", "2012年4月23日15时.jyr"},
                                                                    {"2012年4月23日16时", "2012年4月23日16时.jyr"}}));
  std::set<std::string> names = folderNames(folder());
  names.erase("movie.ldb");
  EXPECT_EQ(names, (std::set<std::string>{"movie.dat", "2012年4月23日15时.jyr", "2012年4月23日16时.jyr"}));
  EXPECT_TRUE(fileBytes(live()) == liveBytes);

  // A file that is gone already: only the row goes.
  fs::remove(backup("2012年4月23日16时.jyr"));
  select(list_, 1);
  deploy::onDeleteBackupClicked(target(), &list_);
  EXPECT_EQ(list_.topLevelItemCount(), 1);
  EXPECT_TRUE(boxes_.calls().empty());
}

TEST_P(DatabaseBackupTest, DeleteRefusesANameOutsideTheBackups) {
  fs::copy_file(live(), run_.path() / "outside.jyr");
  // These names fail the name check, so deleteBackup returns false before building a path, and the
  // row stays with a warning.
  for (const char* name : {"../outside.jyr", "movie.dat", ""}) {
    SCOPED_TRACE(name);
    list_.clear();
    boxes_.clear();
    addListRow(list_, "x", name);
    select(list_, 0);
    deploy::onDeleteBackupClicked(target(), &list_);
    EXPECT_TRUE(boxes_.saw("删除备份失败"));
    EXPECT_EQ(list_.topLevelItemCount(), 1);
  }
  EXPECT_TRUE(fs::exists(run_.path() / "outside.jyr"));
  EXPECT_TRUE(fs::exists(live()));
}

// The settings window's buttons reach the handlers, each on its own database's list.
TEST(SettingsWindowBackupButtons, ButtonsActOnTheirOwnDatabase) {
  platform::testing::app();
  platform::testing::TempRunDirectory run;
  platform::FakeClock clock({2012, 4, 23, 15, 0, 0, 1});
  platform::ScopedClock scopedClock(clock);
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scopedBoxes(boxes);
  addRow(BackupTarget::Queue, "甲");
  addRow(BackupTarget::Library, "库");

  SettingsWindow w;  // not shown: no events needed
  // The buttons ending in 1 act on the queue's data folder and its list; the others act on the
  // library's film folder.
  w.按钮压缩备份数据库1->click();
  ASSERT_EQ(w.超级列表框备份与修复数据库1->topLevelItemCount(), 1);
  EXPECT_EQ(w.超级列表框备份与修复数据库->topLevelItemCount(), 0);
  EXPECT_TRUE(fs::exists(run.file("data/2012年4月23日15时.jyr")));
  EXPECT_FALSE(fs::exists(run.file("film/2012年4月23日15时.jyr")));

  w.按钮压缩备份数据库->click();
  ASSERT_EQ(w.超级列表框备份与修复数据库->topLevelItemCount(), 1);
  EXPECT_TRUE(fs::exists(run.file("film/2012年4月23日15时.jyr")));

  addRow(BackupTarget::Queue, "乙");
  w.超级列表框备份与修复数据库1->topLevelItem(0)->setSelected(true);
  w.按钮还原数据库1->click();
  EXPECT_EQ(rowsOf(BackupTarget::Queue), std::vector<std::string>{"甲"});
  // The restore removed the row of the backup it used and added the kept file's row, which leaves
  // one row.
  ASSERT_EQ(w.超级列表框备份与修复数据库1->topLevelItemCount(), 1);  // what the restore replaced
  EXPECT_EQ(w.超级列表框备份与修复数据库1->topLevelItem(0)->text(1).toStdString(), "还原前2012年4月23日15时.jyr");

  w.超级列表框备份与修复数据库->topLevelItem(0)->setSelected(true);
  w.按钮删除数据库->click();
  EXPECT_FALSE(fs::exists(run.file("film/2012年4月23日15时.jyr")));
  EXPECT_EQ(w.超级列表框备份与修复数据库->topLevelItemCount(), 0);

  // 17:00 gives the new library backup a name that is not taken, after the delete above.
  clock.set({2012, 4, 23, 17, 0, 0, 1});
  w.按钮压缩备份数据库->click();
  addRow(BackupTarget::Library, "库2");
  w.超级列表框备份与修复数据库->topLevelItem(0)->setSelected(true);
  w.按钮还原数据库->click();
  // The kept name comes from the clock at the time of the restore, 17:00.
  EXPECT_TRUE(boxes.saw("恢复完毕。还原前的数据库已保存为 film\\还原前2012年4月23日17时.jyr，可在备份列表中用它还原回去"));
  EXPECT_EQ(rowsOf(BackupTarget::Library), std::vector<std::string>{"库"});

  // The loader lists what the buttons made.
  w.按钮压缩备份数据库1->click();
  // The data folder now holds the 17:00 backup and the file kept by the earlier restore, in the
  // order listBackups returns them.
  const auto listed = listBackups("data");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].time, "2012年4月23日17时");
  EXPECT_EQ(listed[1].time, "还原前2012年4月23日15时");
}

}  // namespace
