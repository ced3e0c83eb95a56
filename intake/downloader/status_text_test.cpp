#include "intake/downloader/status_text.h"

#include <gtest/gtest.h>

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

TEST(DownloaderStatus, StatusIsTheEighthWindowBreadthFirst) {
  auto top = downloader::windowTree(downloader::Language::Chinese, "ab.mp4", "STATUS");
  std::vector<const platform::WindowNode*> bfs;
  for (const auto& c : top.children) bfs.push_back(&c);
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

  EXPECT_FALSE(intake::parseFinishedName(std::string(65, 'a') + ".mp4"));
  EXPECT_TRUE(intake::parseFinishedName(std::string(64, 'a') + ".mp4"));
  EXPECT_FALSE(intake::parseFinishedName("abc.mp4.!qd"));
}

}  // namespace
