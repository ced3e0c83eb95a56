/*
 * Tests what the downloader shows and how its names parse: amount texts, status lines in both
 * languages, the window title, the pacing of window writes, where the status sits in the window
 * tree, and which copy and finished names are accepted. The pacing test drives WindowPacing with
 * its own time points in 200 ms steps, as the publisher samples, and records which samples get
 * written.
 */
#include "intake/downloader/status_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "intake/downloader/task_name.h"

namespace {

TEST(DownloaderStatus, AmountTexts) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0KB"},          {-5, "0KB"},          {10, "0.1KB"},  // nothing else shows as 0KB
      {1024, "1KB"},       {1536, "1.5KB"},      {100 * 1024, "100KB"},
      {1048576, "1MB"},    {13107200, "12.5MB"}, {1073741824, "1GB"},
      {1610612736, "1.5GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloader::amountText(c.bytes), c.text) << c.bytes;
}

TEST(DownloaderStatus, StatusLinesOfBothLanguages) {
  EXPECT_EQ(downloader::statusLine(downloader::Language::Chinese, downloader::Phase::Downloading, 13107200, 123 * 1024),
            "正在下载，已下载:12.5MB，传输速度:123KB/S。");
  EXPECT_EQ(downloader::statusLine(downloader::Language::English, downloader::Phase::Connecting, 0, 0),
            "Connecting, Downloaded:0KB, Speed:0KB/S.");
  EXPECT_EQ(downloader::windowTitle(downloader::Language::English, "ab.mp4"), "QvodPlayer Installer (ab.mp4)");
}

// The status offered every 200 ms, as the downloader samples it; each case counts what
// is written and when.
TEST(DownloaderStatus, TheWindowIsWrittenWhenItChangesAndAtMostOnceASecond) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    // Maps a sample index to the status offered at that index, which is 200 ms after the previous
    // one.
    std::function<std::string(int)> statusAt;  // the status at sample n
    int samples;
    int writes;
    // For the every-sample case, 5 samples are 1 s, so the writes fall at 0, 5, 10 and so on. In
    // the finished case, the change at sample 3 is only 600 ms after the write at 0, so it waits
    // until sample 5.
    std::vector<int> writtenAt;  // the samples written, when checked
  } cases[] = {
      {"a status that never changes is written once", [](int) { return std::string("正在连接"); }, 300, 1, {0}},
      {"a finished copy writes its last status once",
       [](int n) { return std::string(n < 3 ? "正在下载" : "下载完成"); }, 300, 2, {0, 5}},
      {"a status that changes at every sample is written once a second",
       [](int n) { return std::to_string(n); }, 50, 10, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}},
      {"a change after a quiet while is written at once",
       [](int n) { return std::string(n < 20 ? "a" : "b"); }, 40, 2, {0, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    downloader::WindowPacing pacing;
    // A fixed time point, independent of the real clock, so every run gives the same writes.
    const auto start = downloader::WindowPacing::Clock::time_point{} + 1h;
    std::vector<int> written;
    std::string last;
    for (int n = 0; n < c.samples; ++n) {
      const auto now = start + n * 200ms;
      const std::string status = c.statusAt(n);
      if (!pacing.due(now, status)) continue;
      pacing.wrote(now, status);
      written.push_back(n);
      last = status;
    }
    EXPECT_EQ(static_cast<int>(written.size()), c.writes);
    EXPECT_EQ(written, c.writtenAt);
    // The last status is written, at the latest a second later.
    const std::string final = c.statusAt(c.samples - 1);
    // Either the final status was already written, or it is due one second after the last sample,
    // so it is never held back for good.
    EXPECT_TRUE(last == final || pacing.due(start + c.samples * 200ms + 1s, final));
  }
}

TEST(DownloaderStatus, StatusIsTheEighthWindowBreadthFirst) {
  auto top = downloader::windowTree(downloader::Language::Chinese, "ab.mp4", "STATUS");
  std::vector<const platform::WindowNode*> bfs;
  for (const auto& c : top.children) bfs.push_back(&c);
  // Appending while indexing walks the tree level by level. The top's four children take indices 0
  // to 3 and the panel's four take 4 to 7, so the status is at index 7.
  for (std::size_t i = 0; i < bfs.size(); ++i)
    for (const auto& c : bfs[i]->children) bfs.push_back(&c);
  ASSERT_GE(bfs.size(), 8u);
  EXPECT_EQ(bfs[7]->text, "STATUS");
  EXPECT_EQ(top.text, "快播下载器 (ab.mp4)");
}

TEST(TaskName, CopyAndFinishedNames) {
  struct Case {
    const char* copy;
    bool ok;
  } cases[] = {
      {"abc123.rmvb_abc123.exe", true},
      {"ABC.mp4_ABC.exe", true},
      {"abc.rmvb_abd.exe", false},     // hashes differ
      {"abc.rmvb_abc.EXE", false},
      {"abc.rmvb_abc", false},
      {"../x.rmvb_../x.exe", false},
      {"a b.mp4_a b.exe", false},
      {"abc.rm.vb_abc.exe", false},
      {".mp4_.exe", false},
      {"abc._abc.exe", false},
      {"abc.mp4_abc.exe\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(intake::parseCopyName(c.copy).has_value(), c.ok) << c.copy;

  auto t = intake::parseCopyName("abc123.rmvb_abc123.exe");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->finishedName(), "abc123.rmvb");
  EXPECT_EQ(t->partialName(), "abc123.rmvb.!qd");
  EXPECT_EQ(t->copyName(), "abc123.rmvb_abc123.exe");

  // 65 characters exceed the 64 allowed for a hash, while 64 pass.
  EXPECT_FALSE(intake::parseFinishedName(std::string(65, 'a') + ".mp4"));
  EXPECT_TRUE(intake::parseFinishedName(std::string(64, 'a') + ".mp4"));
  // The extension would be "mp4.!qd", which holds '.' and '!', so a partial file never parses as a
  // finished one.
  EXPECT_FALSE(intake::parseFinishedName("abc.mp4.!qd"));
}

}  // namespace
