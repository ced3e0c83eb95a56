#include "intake/download_record.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "intake/mover.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"

namespace fs = std::filesystem;

namespace {

using intake::appendDownloadRecord;
using intake::downloadRecordBoxText;
using intake::downloadRecordPath;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Bytes written through the file layer, per file.
struct WriteCounter : platform::FileWriteRecorder {
  WriteCounter() { platform::setFileWriteRecorder(this); }
  ~WriteCounter() override { platform::setFileWriteRecorder(nullptr); }
  void wrote(const fs::path& file, std::size_t bytes) override { written[file.filename().string()] += bytes; }
  std::map<std::string, std::size_t> written;
};

// The line of the n-th stored file, one second after the one before.
std::string lineAt(int n, const std::string& title = "夜航") {
  const platform::LocalDateTime t = platform::addSeconds({2011, 9, 18, 13, 0, 1, 0}, n);
  return intake::downloadRecordLine(platform::localTimeText(t), title, "f" + std::to_string(n));
}

class DownloadRecord : public ::testing::Test {
 protected:
  platform::testing::TempRunDirectory run{{.drives = "D", .databases = false}};
};

TEST_F(DownloadRecord, LinesAreAppendedAndTheBoxShowsThemNewestFirst) {
  ASSERT_FALSE(fs::exists(downloadRecordPath()));
  ASSERT_TRUE(appendDownloadRecord(lineAt(0)));
  ASSERT_TRUE(appendDownloadRecord(lineAt(1, "星际")));
  EXPECT_EQ(readFile(downloadRecordPath()), platform::utf8ToGbk(lineAt(0) + lineAt(1, "星际")));
  EXPECT_EQ(downloadRecordBoxText(readFile(downloadRecordPath())),
            platform::replaceAll(lineAt(1, "星际") + lineAt(0), "\r\n", "\n"));
  // No work file is left beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(run.path()))
    if (e.path().filename().string().find("下载记录") != std::string::npos) ++entries;
  EXPECT_EQ(entries, 1);
}

// Storing a thousand files writes each line once, not the whole record again per line.
TEST_F(DownloadRecord, AThousandLinesCostTheirOwnBytes) {
  WriteCounter counter;
  std::string all;
  for (int n = 0; n < 1000; ++n) {
    ASSERT_TRUE(appendDownloadRecord(lineAt(n)));
    all += lineAt(n);
  }
  const std::size_t bytes = platform::utf8ToGbk(all).size();
  EXPECT_EQ(counter.written["下载记录.txt"], bytes);
  const std::string box = downloadRecordBoxText(readFile(downloadRecordPath()));
  EXPECT_EQ(box.substr(0, box.find('\n') + 1), platform::replaceAll(lineAt(999), "\r\n", "\n"));
  EXPECT_EQ(box.substr(box.rfind('\n', box.size() - 2) + 1), platform::replaceAll(lineAt(0), "\r\n", "\n"));
}

TEST_F(DownloadRecord, TheBoxShowsEitherOrderNewestFirst) {
  const std::string a = lineAt(0), b = lineAt(1), c = lineAt(2);
  const std::string clockBack = lineAt(-3600);
  struct Case {
    const char* what;
    std::string file;
    std::string box;
  } cases[] = {
      {"appended, oldest first", a + b + c, c + b + a},
      {"kept newest first by an earlier version", c + b + a, c + b + a},
      {"one line", a, a},
      {"a clock set back once does not turn it round", a + b + clockBack + c, c + clockBack + b + a},
      {"lines without a time keep their place", a + "手写的一行\r\n" + b, b + "手写的一行\r\n" + a},
      {"a last line without its end", a + "[2011年9月18日13时0分4秒]尾", "[2011年9月18日13时0分4秒]尾\r\n" + a},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(downloadRecordBoxText(platform::utf8ToGbk(c.file)), platform::replaceAll(c.box, "\r\n", "\n"));
  }
}

// One order in the box for good: the file's lines newest first and each line of the
// session on top of them, whether the record started empty or not; the next start shows
// the box as it was.
TEST_F(DownloadRecord, EachNewLineGoesOnTopOfTheBox) {
  platform::testing::app();
  for (const std::string& before : {std::string(), lineAt(0) + lineAt(1)}) {
    SCOPED_TRACE(before.empty() ? "empty record" : "two lines");
    fs::remove(downloadRecordPath());
    if (!before.empty()) writeFile(downloadRecordPath(), platform::utf8ToGbk(before));
    QTreeWidget list;
    QPlainTextEdit box, log;
    box.setPlainText(QString::fromStdString(downloadRecordBoxText(readFile(downloadRecordPath()))));
    intake::WidgetMoverWindow window(&list, &box, &log);
    for (int n = 2; n < 4; ++n) {
      ASSERT_TRUE(appendDownloadRecord(lineAt(n)));
      window.appendRecord(lineAt(n));
    }
    const std::string newestFirst = lineAt(3) + lineAt(2) + (before.empty() ? "" : lineAt(1) + lineAt(0));
    EXPECT_EQ(box.toPlainText().toStdString(), platform::replaceAll(newestFirst, "\r\n", "\n"));
    EXPECT_EQ(box.toPlainText().toStdString(), downloadRecordBoxText(readFile(downloadRecordPath())));
  }
}

// A record of an earlier version (newest first) is turned round once, so that appended
// lines follow in one order and the box still shows everything newest first.
TEST_F(DownloadRecord, AnOldNewestFirstRecordIsTurnedRoundOnce) {
  writeFile(downloadRecordPath(), platform::utf8ToGbk(lineAt(2) + lineAt(1) + lineAt(0)));
  ASSERT_TRUE(appendDownloadRecord(lineAt(3)));
  ASSERT_TRUE(appendDownloadRecord(lineAt(4)));
  EXPECT_EQ(platform::gbkToUtf8(readFile(downloadRecordPath())), lineAt(0) + lineAt(1) + lineAt(2) + lineAt(3) + lineAt(4));
  EXPECT_EQ(downloadRecordBoxText(readFile(downloadRecordPath())),
            platform::replaceAll(lineAt(4) + lineAt(3) + lineAt(2) + lineAt(1) + lineAt(0), "\r\n", "\n"));
}

// Past its limit the record moves to 下载记录.1.txt (the older ones one number up, the
// oldest beyond the kept ones gone) and a new one starts; the box reads the new one.
TEST_F(DownloadRecord, AFullRecordMovesAsideAndANewOneStarts) {
  std::string full;
  for (int n = 0; full.size() < intake::kDownloadRecordLimit; ++n) full += platform::utf8ToGbk(lineAt(n));
  for (int n = 1; n <= intake::kKeptDownloadRecords; ++n) writeFile(downloadRecordPath(n), "older " + std::to_string(n));
  writeFile(downloadRecordPath(), full);
  WriteCounter counter;
  ASSERT_TRUE(appendDownloadRecord(lineAt(100000)));
  EXPECT_EQ(readFile(downloadRecordPath()), platform::utf8ToGbk(lineAt(100000)));
  EXPECT_EQ(readFile(downloadRecordPath(1)), full);
  for (int n = 2; n <= intake::kKeptDownloadRecords; ++n)
    EXPECT_EQ(readFile(downloadRecordPath(n)), "older " + std::to_string(n - 1)) << n;
  EXPECT_FALSE(fs::exists(downloadRecordPath(intake::kKeptDownloadRecords + 1)));
  EXPECT_EQ(counter.written["下载记录.txt"], platform::utf8ToGbk(lineAt(100000)).size());
}

// A character GBK lacks is written as a reference the box reads back; text that merely
// looks like one stays as it is.
TEST_F(DownloadRecord, CharactersOutsideGbkReadBack) {
  struct Case {
    const char* title;
    const char* written;  // as it stands in the file (decoded from GBK)
  } cases[] = {
      {"笑😀片", "笑&#x1F600;片"},
      {"Ω型", "Ω型"},               // GBK has it
      {"a&#x41;b", "a&#x41;b"},      // A is GBK's: not a reference of ours
      {"한국", "&#xD55C;&#xAD6D;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(downloadRecordPath());
    const std::string line = intake::downloadRecordLine("2011年9月18日", c.title, "f1");
    ASSERT_TRUE(appendDownloadRecord(line));
    const std::string bytes = readFile(downloadRecordPath());
    EXPECT_EQ(platform::gbkToUtf8(bytes), intake::downloadRecordLine("2011年9月18日", c.written, "f1"));
    EXPECT_EQ(downloadRecordBoxText(bytes), platform::replaceAll(line, "\r\n", "\n"));
  }
}

}  // namespace
