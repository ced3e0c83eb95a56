/*
 * Tests the media reader in two ways. One uses small movie files made with ffmpeg in a temporary
 * folder. The other uses report texts written out in the test, which fix the parsing of several
 * MediaInfo output styles without calling the library. The quality borders are checked on both
 * sides of each edge, and every kind of unreadable input must give the defaults.
 */
#include "intake/media_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A folder for the suite; small real movie files in it for the tests that read them
// (each test runs in a process of its own, and making them is most of a test's time).
class MediaFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces XXXXXX in place with a unique name, so the buffer becomes the folder's path.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vod-media-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the folder along with every file the suite made.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Called by the test that reads the files, not in suite setup, so tests that read no files do no
  // encoding.
  static void makeMovies() {
    make("240.mp4", "320x240", "libx264");
    make("480.avi", "640x480", "mpeg4");
    make("720.mkv", "1280x720", "libx264");
    make("夜航 第1集.mp4", "720x576", "libx264");
  }
  // One encoder thread (on a loaded machine more only wait for each other), and x264's
  // fastest preset: the files' size and header are what the tests read.
  static void make(const std::string& name, const std::string& size, const std::string& codec) {
    // The preset option exists only for libx264, so mpeg4 gets none.
    const std::string preset = codec == "libx264" ? " -preset ultrafast" : "";
    // testsrc at 10 frames a second for 2 seconds gives each file the same duration. The path is
    // single-quoted for the shell because one name holds a space and Han characters.
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + size +
                      ":rate=10 -t 2 -c:v " + codec + preset + " -threads 1 -b:v 60k -pix_fmt yuv420p '" +
                      (dir_ / name).string() + "'";
    // A nonzero exit fails the test fatally, which the caller sees through HasFatalFailure.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  static inline fs::path dir_;
};

TEST_F(MediaFiles, RealFilesGiveDurationBitRateAndQuality) {
  struct Case {
    const char* name;
    const char* quality;
  } cases[] = {{"240.mp4", "mh"}, {"480.avi", "gq"}, {"720.mkv", "cq"}, {"夜航 第1集.mp4", "gq"}};
  makeMovies();
  // An ASSERT inside a helper returns only from the helper, so this check is what stops the test
  // when a file could not be made.
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaValues v = readMediaInfoFile(dir_ / c.name);
    EXPECT_EQ(v.quality, c.quality);
    EXPECT_NE(v.duration, "0:00:00");
    EXPECT_EQ(v.duration.substr(0, 1), "2");  // two seconds, in the library's own units
    EXPECT_LE(v.duration.size(), 8u);
    EXPECT_GT(v.bitRate, 0);
    // -b:v 60k keeps the overall rate of these two-second clips well under 1000 kb/s.
    EXPECT_LT(v.bitRate, 1000);
  }
}

TEST_F(MediaFiles, UnreadableFilesGiveTheDefaults) {
  std::ofstream(dir_ / "junk.rmvb") << "not a movie";
  // A missing file, a file holding text instead of a movie, and a folder must all give the
  // defaults.
  for (const fs::path& p : {dir_ / "missing.rmvb", dir_ / "junk.rmvb", dir_}) {
    SCOPED_TRACE(p.string());
    MediaValues v = readMediaInfoFile(p);
    EXPECT_EQ(v.duration, "0:00:00");
    EXPECT_EQ(v.bitRate, 0);
    EXPECT_EQ(v.quality, "gq");
  }
  // A missing file gives no report at all, not an empty one.
  EXPECT_FALSE(mediaReport(dir_ / "missing.rmvb").has_value());
}

TEST(QualityCode, Borders) {
  struct Case {
    std::int64_t height;
    const char* code;
  } cases[] = {{0, "mh"},    {299, "mh"},  {300, "bq"},  {479, "bq"},  {480, "gq"},
               {719, "gq"},  {720, "cq"},  {1079, "cq"}, {1080, "lg"}, {2160, "lg"}};
  for (const Case& c : cases) EXPECT_EQ(qualityCode(c.height), c.code) << c.height;
}

// Reports as different MediaInfo versions print them.
TEST(MediaReport, CannedReportsOfSeveralFormats) {
  const std::string oldRmvb =
      "General\r\n"
      "Complete name                    : D:\\Movie\\动作片\\夜航\\01.rmvb\r\n"
      "Format                           : RealMedia\r\n"
      "File size                        : 350 MiB\r\n"
      "Duration                         : 1h 32mn\r\n"
      "Overall bit rate                 : 529 Kbps\r\n"
      "\r\n"
      "Video\r\n"
      "ID                               : 0\r\n"
      "Format                           : RealVideo 4\r\n"
      "Duration                         : 1h 31mn\r\n"
      "Bit rate                         : 450 Kbps\r\n"
      "Width                            : 640 pixels\r\n"
      "Height                           : 352 pixels\r\n"
      "Display aspect ratio             : 16:9\r\n";
  const std::string modernMkv =
      "General\n"
      "Complete name                            : /srv/drives/D/Movie/x.mkv\n"
      "Format                                   : Matroska\n"
      "Duration                                 : 1 h 32 min\n"
      "Overall bit rate mode                    : Variable\n"
      "Overall bit rate                         : 2 345 kb/s\n"
      "\n"
      "Video\n"
      "Duration                                 : 1 h 32 min\n"
      "Width                                    : 1 920 pixels\n"
      "Height                                   : 1 080 pixels\n"
      "Display aspect ratio                     : 16:9\n";
  const std::string highRate =
      "General\n"
      "Duration                                 : 59 min 59 s\n"
      "Overall bit rate                         : 12.3 Mb/s\n"
      "Video\n"
      "Height                                   : 720 pixels\n";
  const std::string longRate =
      "General\n"
      "Duration                                 : 5mn 12s\n"
      "Overall bit rate                         : 12345 Kbps\n"
      "Video\n"
      "Height                                   : 479 pixels\n";
  const std::string clockDuration =
      "General\n"
      "Duration                                 : 01:32:15.123\n"
      "Overall bit rate                         : 29.6 kb/s\n";
  // The Complete name line holds "Duration:" and "Height:" in its value, but its key is
  // Completename, so neither is taken. The Audio line's key is Bitrate, not Overallbitrate.
  const std::string audioOnly =
      "General\n"
      "Complete name                            : Duration: Height: 9999.mp3\n"
      "Duration                                 : 3 min 5 s\n"
      "Overall bit rate mode                    : Constant\n"
      "\n"
      "Audio\n"
      "Bit rate                                 : 128 kb/s\n";
  // The expected values trace as follows: "2 345 kb/s" loses its blanks and gives 2345; "12.3
  // Mb/s" gives 12300, cut to 1230; "12345 Kbps" keeps 1234; "29.6 kb/s" is read as 29; and height
  // 352 gives bq.
  struct Case {
    const char* what;
    const std::string& report;
    const char* duration;
    std::int64_t bitRate;
    const char* quality;
  } cases[] = {
      {"old version, CR LF", oldRmvb, "1h32mn", 529, "bq"},
      {"modern, grouped digits", modernMkv, "1h32min", 2345, "lg"},
      {"Mb/s", highRate, "59min59s", 1230, "cq"},
      {"five-digit rate keeps four", longRate, "5mn12s", 1234, "bq"},
      {"clock duration cut to eight", clockDuration, "01:32:15", 29, "gq"},
      {"no bit rate, no height", audioOnly, "3min5s", 0, "gq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaValues v = parseMediaReport(c.report);
    EXPECT_EQ(v.duration, c.duration);
    EXPECT_EQ(v.bitRate, c.bitRate);
    EXPECT_EQ(v.quality, c.quality);
  }
}

// An empty Duration value, a non-digit bit rate and height, and a line with no colon all leave the
// defaults in place.
TEST(MediaReport, EmptyOrBrokenReportKeepsDefaults) {
  for (std::string_view r : {std::string_view(""), std::string_view("General\n\n"),
                             std::string_view("Duration :\nOverall bit rate : n/a\nHeight : unknown\n"),
                             std::string_view("Duration")}) {
    MediaValues v = parseMediaReport(r);
    EXPECT_EQ(v.duration, "0:00:00");
    EXPECT_EQ(v.bitRate, 0);
    EXPECT_EQ(v.quality, "gq");
  }
}

}  // namespace
