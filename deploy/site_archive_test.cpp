/*
 * Tests unpackArchive, archiveEntryNames and unpackLimit against archives built on the spot, and
 * UnzipSiteWindow's behaviour around its background worker. writeZip builds the archives with
 * libzip unless some item declares a size; in that case writeZipDeclaringSizes lays out the bytes
 * by hand, so an entry can claim more than it holds. Each test works inside its own
 * TempRunDirectory. The disk-space test swaps in FakeDisk through platform::setDiskQuery and sets
 * it back to null at its end. Results are checked through listing, readFile and the progress
 * values collected from the callback.
 */
#include "deploy/site_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "platform/core/paths.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "shell/unzip_site_window.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempRunDirectory;

// Setting declaredSize on any one item makes writeZip build the whole archive by hand, and that
// path writes no link attributes, so symlink only takes effect in archives without declared sizes.
struct ZipItem {
  std::string name;  // raw bytes as stored
  std::string data;  // ignored for folder entries (trailing "/")
  bool symlink = false;  // a Unix symbolic link whose target is data
  std::optional<std::uint64_t> declaredSize{};  // a size the entry claims instead of its own
};

// Bit-at-a-time CRC-32 as ZIP headers store it. 0u - (crc & 1u) is all ones when the low bit is
// set and zero otherwise, so the polynomial is XORed in only on a set bit, without a branch. The
// start value and the final inversion are both all ones.
std::uint32_t crc32Of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An archive of stored files written byte by byte, each entry's size as it claims it (in
// ZIP64 form), so that an archive can declare more than its entries hold.
void writeZipDeclaringSizes(const fs::path& file, const std::vector<ZipItem>& items) {
  std::string out, central;
  // Appends v little-endian in the given number of bytes and drops the higher bytes; put(s,
  // 0x0102, 2) appends 0x02 and then 0x01.
  auto put = [](std::string& to, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (const ZipItem& item : items) {
    const std::uint64_t offset = out.size();
    const std::uint64_t size = item.declaredSize.value_or(item.data.size());
    // ZIP64 extra field: header id 1 and 16 bytes of payload. The uncompressed size carries the
    // declared one, and the compressed size carries the real byte count, since the data is stored
    // as is.
    std::string extra;
    put(extra, 1, 2);
    put(extra, 16, 2);
    put(extra, size, 8);
    put(extra, item.data.size(), 8);
    // Writes a local header when local is true and a central one otherwise. One lambda keeps the
    // CRC, sizes, name and extra field identical in both, and only the central-only fields differ.
    auto head = [&](std::string& to, bool local) {
      put(to, local ? 0x04034b50 : 0x02014b50, 4);
      if (!local) put(to, 45, 2);  // made by
      put(to, 45, 2);              // needed: ZIP64
      put(to, 0, 2);               // flags
      put(to, 0, 2);               // stored
      put(to, 0, 4);               // time and date
      put(to, crc32Of(item.data), 4);
      put(to, 0xFFFFFFFF, 4);  // both sizes in the extra field
      put(to, 0xFFFFFFFF, 4);
      put(to, item.name.size(), 2);
      put(to, extra.size(), 2);
      if (!local) {
        put(to, 0, 2);  // comment
        put(to, 0, 2);  // disk
        put(to, 0, 2);  // internal attributes
        put(to, 0, 4);  // external attributes
        put(to, offset, 4);
      }
      to += item.name + extra;
    };
    head(out, true);
    out += item.data;
    head(central, false);
  }
  // The end record holds the entry count, the central directory's size and its offset in the
  // classic 2- and 4-byte fields, with no ZIP64 end record.
  const std::uint64_t centralAt = out.size();
  out += central;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, items.size(), 2);
  put(out, items.size(), 2);
  put(out, central.size(), 4);
  put(out, centralAt, 4);
  put(out, 0, 2);
  std::ofstream(file, std::ios::binary) << out;
}

// Takes the hand-built path whenever any item declares a size. Otherwise libzip writes the archive
// with ZIP_FL_ENC_RAW, so names such as the GBK one reach it as raw bytes. The ASSERT macros
// return from this void helper on failure and leave the test failed.
void writeZip(const fs::path& file, const std::vector<ZipItem>& items) {
  if (std::any_of(items.begin(), items.end(), [](const ZipItem& i) { return i.declaredSize.has_value(); }))
    return writeZipDeclaringSizes(file, items);
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& item : items) {
    if (!item.name.empty() && item.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_RAW), 0);
      continue;
    }
    // libzip keeps the buffer until zip_close, so hand it a copy it frees.
    void* copy = std::malloc(item.data.size() + 1);
    std::memcpy(copy, item.data.data(), item.data.size());
    zip_source_t* src = zip_source_buffer(z, copy, item.data.size(), 1);
    ASSERT_NE(src, nullptr);
    // ZIP_FL_OVERWRITE lets a later item of the same name replace an earlier one instead of
    // failing the add.
    const zip_int64_t index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << item.name;
    if (item.symlink) {
      // The upper 16 bits of the external attributes hold the Unix mode. S_IFLNK there marks the
      // entry as a symbolic link whose data is its target.
      ASSERT_EQ(zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders first, so a test can seed a nested file in a target that does not
// exist yet.
void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Everything below `dir`, as relative UTF-8 paths, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(platform::pathText(fs::relative(e.path(), dir)));
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kGbkSiteFolder = "\xCD\xF8\xD5\xBE\xC4\xBF\xC2\xBC";  // 网站目录 in GBK

// Mixes a UTF-8 folder entry, a GBK name with backslash separators, and nested files without
// folder entries of their own. All land in one 网站目录 folder, and the images and inc folders are
// created although the archive names them only inside file paths.
TEST(SiteArchive, UnpacksNestedEntriesWithUtf8AndGbkNamesAndBackslashes) {
  TempRunDirectory run({.drives = "", .databases = false});
  fs::path target = run.path() / "out";
  writeZip(run.path() / "a.zip", {{"网站目录/", ""},
                                  {"网站目录/index.asp", "<% hello %>"},
                                  {kGbkSiteFolder + "\\images\\logo.gif", std::string(70000, 'g')},
                                  {"网站目录/inc/conn.asp", "conn"}});
  std::vector<int> reports;
  std::string error;
  ASSERT_TRUE(unpackArchive(run.path() / "a.zip", target, [&](int p) { reports.push_back(p); }, &error)) << error;
  EXPECT_EQ(listing(target), (std::vector<std::string>{"网站目录", "网站目录/images", "网站目录/images/logo.gif",
                                                       "网站目录/inc", "网站目录/inc/conn.asp", "网站目录/index.asp"}));
  EXPECT_EQ(readFile(target / "网站目录/index.asp"), "<% hello %>");
  EXPECT_EQ(readFile(target / "网站目录/images/logo.gif").size(), 70000u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // Sorted order, a count of one and 100 as the last value together mean progress never went back
  // and reported completion exactly once.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
}

// Each refused path yields an empty list: parent steps in either separator, absolute and drive
// paths, an empty name from "//", a "." name, a control byte and the empty path. A single trailing
// separator only ends the last name.
TEST(SiteArchive, EntryNames) {
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {"a\\b\\c.txt", {"a", "b", "c.txt"}},
      {"网站目录/", {"网站目录"}},
      {"../evil.txt", {}},
      {"a/../../evil.txt", {}},
      {"a\\..\\..\\evil.txt", {}},
      {"/etc/passwd", {}},
      {"\\evil.txt", {}},
      {"C:\\evil.txt", {}},
      {"a//b", {}},
      {"a/./b", {}},
      {"", {}},
      {std::string("a/b\x01", 4), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(archiveEntryNames(c.path), c.names) << c.path;
}

TEST(SiteArchive, EscapingEntryRefusesTheWholeArchiveAndLeavesNothing) {
  // The bad entry sits between two good ones. Had entries been checked one by one while writing,
  // the first good entry would already be on disk; the unchanged listing shows it is not.
  for (std::string bad : {"../outside.txt", "网站目录/../../outside.txt", "..\\outside.txt", "/tmp/vod-abs-outside.txt"}) {
    TempRunDirectory run({.drives = "", .databases = false});
    fs::path target = run.path() / "out";
    writeFile(target / "keep.txt", "old");
    writeZip(run.path() / "a.zip", {{"网站目录/index.asp", "new"}, {bad, "payload"}, {"网站目录/z.asp", "z"}});
    std::vector<int> reports;
    std::string error;
    EXPECT_FALSE(unpackArchive(run.path() / "a.zip", target, [&](int p) { reports.push_back(p); }, &error)) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(listing(target), std::vector<std::string>{"keep.txt"}) << bad;
    EXPECT_FALSE(fs::exists(run.path() / "outside.txt"));
    EXPECT_FALSE(fs::exists("/tmp/vod-abs-outside.txt"));
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), 100) == reports.end());
  }
}

// The refusal names where the entry would have gone.
TEST(SiteArchive, RefusalSaysWhereTheEntryWouldLand) {
  const std::string outsideRun = "会写到运行目录之外";
  const std::string outsideSite = "不在网站目录之内";
  const std::string badName = "的路径中有不可用的名称";
  // Parent steps are resolved before judging. 网站目录/a/../../film/movie.dat stays in the run
  // directory, so it counts only as outside the site. 网站目录/../../outside.txt leaves the run
  // directory. 网站目录/a/../b.asp ends inside the site folder yet is still refused for its ".." name.
  const struct Case {
    std::string entry;
    std::string says;
  } cases[] = {
      {"网站目录/../vodstream", outsideSite},
      {"网站目录\\..\\Config.ini", outsideSite},
      {"网站目录/a/../../film/movie.dat", outsideSite},
      {"vodstream", outsideSite},
      {"网站目录/../../outside.txt", outsideRun},
      {"../outside.txt", outsideRun},
      {"/tmp/outside.txt", outsideRun},
      {"C:\\outside.txt", outsideRun},
      {"网站目录/a/../b.asp", badName},
      {std::string("网站目录/b\x01.asp"), badName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TempRunDirectory run({.drives = "", .databases = false});
    writeZip(run.path() / "a.zip", {{"网站目录/index.asp", "new"}, {c.entry, "payload"}});
    std::string error;
    EXPECT_FALSE(unpackArchive(run.path() / "a.zip", run.path() / "out", {}, &error));
    EXPECT_EQ(error, "压缩包中的“" + c.entry + "”" + c.says + "，整个压缩包被拒绝");
  }
}

// Only the site folder comes out of the archive: one entry beside it, or a link, refuses
// the whole archive, so the programs, databases and settings of the run directory stay.
TEST(SiteArchive, EntryOutsideTheSiteFolderOrALinkRefusesTheWholeArchive) {
  // Each case puts its entry between two good site entries while the target already holds a
  // library database, a server program and a settings file. The listing and all three contents
  // must come out unchanged, with no 100 reported.
  const struct Case {
    const char* what;
    ZipItem entry;
    std::string_view why = "整个压缩包被拒绝";  // within the reason given
  } cases[] = {
      {"library database", {"film/movie.dat", "not a library"}},
      {"server program", {"vodstream", "#!/bin/sh\n"}},
      {"settings", {"Config.ini", "[主要配置]\r\n"}},
      {"site folder name as a file", {"网站目录", "x"}},
      {"name beginning like the site folder", {"网站目录2/a.asp", "x"}},
      {"folder beside the site folder", {"data/", ""}},
      {"link inside the site folder", {"网站目录/conn.asp", "../Config.ini", true}},
      // With the two others (3 and 1 bytes) the declared sizes add up to 2^64: 0 in 64 bits.
      {"sizes that add up past 64 bits", {"网站目录/big.asp", "x", false, ~std::uint64_t{0} - 3},
       "压缩包解开后超过 4096 MB（压缩包解开后的上限），整个压缩包被拒绝"},
      {"a size past the ceiling", {"网站目录/big.asp", "x", false, kUnpackCeiling + 1}, "超过"},
  };
  // Only the cases with a declared size go through the hand-built archive. The reason expected for
  // the overflowing sum names the 4096 MB ceiling, so the total must be checked without wrapping
  // to a small number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRunDirectory run({.drives = "", .databases = false});
    fs::path target = run.path() / "out";
    writeFile(target / "film/movie.dat", "library");
    writeFile(target / "vodstream", "server");
    writeFile(target / "Config.ini", "settings");
    const auto before = listing(target);
    writeZip(run.path() / "a.zip", {{"网站目录/index.asp", "new"}, c.entry, {"网站目录/z.asp", "z"}});
    std::vector<int> reports;
    std::string error;
    EXPECT_FALSE(unpackArchive(run.path() / "a.zip", target, [&](int p) { reports.push_back(p); }, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(listing(target), before);
    EXPECT_EQ(readFile(target / "film/movie.dat"), "library");
    EXPECT_EQ(readFile(target / "vodstream"), "server");
    EXPECT_EQ(readFile(target / "Config.ini"), "settings");
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), 100) == reports.end());
  }
}

// The existing 网站目录 holds one file the archive also has and one it lacks: the first is replaced,
// the second kept. Four listed paths (the folder and three files) leave no room for a staging
// folder.
TEST(SiteArchive, ReplacesExistingFilesAndMergesFolders) {
  TempRunDirectory run({.drives = "", .databases = false});
  fs::path target = run.path() / "out";
  writeFile(target / "网站目录/index.asp", "old");
  writeFile(target / "网站目录/mine.asp", "mine");
  writeZip(run.path() / "a.zip", {{"网站目录/index.asp", "new"}, {"网站目录/other.asp", "other"}});
  ASSERT_TRUE(unpackArchive(run.path() / "a.zip", target));
  EXPECT_EQ(readFile(target / "网站目录/index.asp"), "new");
  EXPECT_EQ(readFile(target / "网站目录/mine.asp"), "mine");
  EXPECT_EQ(readFile(target / "网站目录/other.asp"), "other");
  EXPECT_EQ(listing(target).size(), 4u);  // no staging folder left
}

// Four failures: a missing file, a truncated archive, bytes that are no archive, and an archive
// whose headers stay intact while one data byte changes, so the damage shows only against the
// entry's checksum.
TEST(SiteArchive, MissingOrDamagedArchiveFailsWithoutReaching100) {
  TempRunDirectory run({.drives = "", .databases = false});
  fs::path target = run.path() / "out";
  writeZip(run.path() / "good.zip", {{"网站目录/index.asp", std::string(5000, 'x')}});
  std::string bytes = readFile(run.path() / "good.zip");
  writeFile(run.path() / "cut.zip", bytes.substr(0, bytes.size() / 2));
  writeFile(run.path() / "junk.zip", "this is no archive");
  // Flip a byte of the stored data: the entry's checksum no longer matches.
  std::string corrupt = bytes;
  corrupt[60] = static_cast<char>(corrupt[60] ^ 0x55);  // inside the compressed data
  writeFile(run.path() / "crc.zip", corrupt);
  for (const char* name : {"none.zip", "cut.zip", "junk.zip", "crc.zip"}) {
    std::vector<int> reports;
    EXPECT_FALSE(unpackArchive(run.path() / name, target, [&](int p) { reports.push_back(p); })) << name;
    EXPECT_TRUE(std::find(reports.begin(), reports.end(), 100) == reports.end()) << name;
    // The target may never have been created, or may be created and left empty; either counts as
    // nothing left behind.
    EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target)) << name;
  }
}

// The click only starts the worker: the window answers events while it unpacks, and its
// reports arrive as events.
void clickAndWait(UnzipSiteWindow& w) {
  w.按钮1->click();
  // waitForWorker lets the background work finish, and sendPostedEvents then delivers the reports
  // it queued, so the checks see the window's final state.
  w.waitForWorker();
  QCoreApplication::sendPostedEvents();
}

// Before the click the window says what it unpacks and where, the place whole in its tip.
TEST(UnzipSiteWindow, SaysWhatItUnpacksWhere) {
  platform::testing::app();
  TempRunDirectory run({.drives = "", .databases = false});
  UnzipSiteWindow w;
  const QString target = QString::fromStdString(platform::pathText(siteFolderPath()));
  const QString text = w.标签解压说明->text();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("把网站压缩包“网站目录.zip”解压到："))) << text.toStdString();
  EXPECT_EQ(w.标签解压说明->toolTip(), target);
  EXPECT_LE(w.标签解压说明->fontMetrics().boundingRect(QRect(0, 0, w.标签解压说明->width(), 1000),
                                                    Qt::TextWordWrap, text).height(),
            w.标签解压说明->height());
  EXPECT_TRUE(w.rect().contains(w.标签解压说明->geometry()));
  EXPECT_FALSE(w.标签解压说明->geometry().intersects(w.进度条1->geometry()));
}

// The checks right after the click show that the work runs off the UI thread: the window is still
// visible, the button disabled and the busy text shown. After the worker and its events, the
// window has hidden itself at 100 and the button stays disabled.
TEST(UnzipSiteWindow, ClickUnpacksTheSiteArchiveAndClosesAtOneHundred) {
  platform::testing::app();
  TempRunDirectory run({.drives = "", .databases = false});
  writeZip(siteArchivePath(), {{"网站目录/index.asp", "page"}});
  UnzipSiteWindow w;
  w.show();
  w.按钮1->click();
  // Back from the click before anything of the unpacking reached the window.
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.按钮1->isEnabled());
  EXPECT_EQ(w.标签1解压网站OK->text().toStdString(), "正在解压网站...");
  w.waitForWorker();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(readFile(siteFolderPath() / "index.asp"), "page");
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.按钮1->isEnabled());
  EXPECT_EQ(w.进度条1->value(), 100);
  EXPECT_EQ(w.标签1解压网站OK->text().toStdString(), "解压完毕");
}

// The archive the build puts into the run directory: a first start unpacks the site
// folder with its posters' folder and its page, and goes on.
TEST(UnzipSiteWindow, ShippedArchiveUnpacksTheSiteFolder) {
  platform::testing::app();
  TempRunDirectory run({.drives = "", .databases = false});
  ASSERT_TRUE(run.copyFromBuild("网站目录.zip")) << "the build ships no 网站目录.zip";
  UnzipSiteWindow w;
  w.show();
  clickAndWait(w);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.标签1解压网站OK->text().toStdString(), "解压完毕");
  EXPECT_TRUE(fs::is_directory(siteFolderPath() / "movjpg"));
  EXPECT_NE(readFile(siteFolderPath() / "index.html").find("另行安装"), std::string::npos);
  // Listing the whole run directory shows the shipped archive adds only the site folder, its page
  // and the movjpg folder beside the archive itself.
  EXPECT_EQ(listing(run.path()), (std::vector<std::string>{"网站目录", "网站目录.zip", "网站目录/index.html",
                                                           "网站目录/movjpg"}));
}

// A refusal says why in the window and gives the button back for another try.
TEST(UnzipSiteWindow, RefusedOrMissingArchiveShowsTheReasonAndGivesTheButtonBack) {
  // Three clicks on one window. A refused archive leaves the run directory's vodstream untouched
  // and creates no site folder. A removed archive reports that it cannot be opened. A mended
  // archive then unpacks and hides the window, so a failure leaves the window usable again.
  platform::testing::app();
  TempRunDirectory run({.drives = "", .databases = false});
  writeFile(run.file("vodstream"), "server");
  writeZip(siteArchivePath(), {{"网站目录/index.asp", "page"}, {"vodstream", "replaced"}});
  UnzipSiteWindow w;
  w.show();
  clickAndWait(w);
  EXPECT_EQ(readFile(run.file("vodstream")), "server");
  EXPECT_FALSE(fs::exists(siteFolderPath()));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.按钮1->isEnabled());
  EXPECT_TRUE(w.标签1解压网站OK->isVisible());
  EXPECT_EQ(w.标签1解压网站OK->text().toStdString(), "解压失败：压缩包中的“vodstream”不在网站目录之内，整个压缩包被拒绝");
  EXPECT_EQ(w.标签1解压网站OK->textFormat(), Qt::PlainText);  // entry names are the archive's

  fs::remove(siteArchivePath());
  clickAndWait(w);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.按钮1->isEnabled());
  EXPECT_EQ(w.标签1解压网站OK->text().toStdString(), "解压失败：打不开网站目录.zip（文件不存在或不是完好的压缩包）");
  EXPECT_LT(w.进度条1->value(), 100);

  // The archive mended, the same window unpacks it.
  writeZip(siteArchivePath(), {{"网站目录/index.asp", "page"}});
  clickAndWait(w);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(readFile(siteFolderPath() / "index.asp"), "page");
}

// One large entry reports its progress as it goes, not only at its end.
TEST(SiteArchive, ProgressMovesWithinOneLargeEntry) {
  TempRunDirectory run({.drives = "", .databases = false});
  writeZip(run.path() / "a.zip", {{"网站目录/big.bin", std::string(4 << 20, 'b')}});
  std::vector<int> reports;
  ASSERT_TRUE(unpackArchive(run.path() / "a.zip", run.path() / "out", [&](int p) { reports.push_back(p); }));
  // A single 4 MiB entry must give more than 20 reports, so progress comes from inside the entry.
  // Sorted order with no equal neighbours means strictly rising values.
  EXPECT_GT(reports.size(), 20u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());  // each percentage once
  EXPECT_EQ(reports.back(), 100);
}

// Reports the given free space for any path, with twice that as the total; drive-letter queries
// find nothing.
struct FakeDisk : platform::DiskQuery {
  std::uint64_t free = 0;
  std::optional<platform::DiskSpace> space(char) override { return std::nullopt; }
  std::optional<platform::DiskSpace> spaceOf(const fs::path&) override { return platform::DiskSpace{free * 2, free}; }
};

// The limit is the free space less the spare, floored at 0 and capped at the ceiling. Spare+5
// leaves 5, free space at or below the spare leaves 0, 2 GiB leaves 2 GiB minus 256 MiB, and
// unknown free space takes the ceiling.
TEST(SiteArchive, UnpackedSizeIsBoundByTheFreeSpaceAndACeiling) {
  const std::uint64_t gib = std::uint64_t{1} << 30;
  EXPECT_EQ(unpackLimit(std::nullopt), kUnpackCeiling);
  EXPECT_EQ(unpackLimit(0), 0u);
  EXPECT_EQ(unpackLimit(kUnpackSpare), 0u);
  EXPECT_EQ(unpackLimit(kUnpackSpare + 5), 5u);
  EXPECT_EQ(unpackLimit(2 * gib), 2 * gib - kUnpackSpare);
  EXPECT_EQ(unpackLimit(1000 * gib), kUnpackCeiling);

  TempRunDirectory run({.drives = "", .databases = false});
  FakeDisk disk;
  disk.free = kUnpackSpare + 3072;  // room for 3 KB
  platform::setDiskQuery(&disk);
  const fs::path target = run.path() / "out";
  // fits.zip holds exactly 3072 bytes and passes, so the limit itself is allowed. big.zip holds
  // 1536 + 1537 = 3073, one byte over; its message rounds 3073 bytes up to 4 KB and shows the
  // limit as 3 KB.
  writeZip(run.path() / "fits.zip", {{"网站目录/a.asp", std::string(1536, 'a')}, {"网站目录/b.asp", std::string(1536, 'b')}});
  writeZip(run.path() / "big.zip", {{"网站目录/a.asp", std::string(1536, 'a')}, {"网站目录/b.asp", std::string(1537, 'b')}});
  std::string error;
  EXPECT_FALSE(unpackArchive(run.path() / "big.zip", target, {}, &error));
  EXPECT_EQ(error, "压缩包解开后共 4 KB，超过可用的 3 KB（运行目录所在磁盘的剩余空间不足），整个压缩包被拒绝");
  EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
  EXPECT_TRUE(unpackArchive(run.path() / "fits.zip", target, {}, &error)) << error;
  // Cleared so later tests no longer reach FakeDisk, which goes out of scope at the end of this
  // test.
  platform::setDiskQuery(nullptr);
}

// The site's web server reads the pages through the run directory's group; others read
// nothing, and the umask narrows further.
TEST(SiteArchive, UnpackedSiteGetsTheGroupModeWithinTheUmask) {
  // Files get 0640 and folders 0750 under umask 022 and 002, because neither mask touches the
  // requested group bits. 077 also strips the group bits and leaves 0600 and 0700. The target is
  // the run directory itself, so the site folder is checked where run.file finds it.
  for (const auto& [mask, file, folder] : std::vector<std::tuple<mode_t, unsigned, unsigned>>{
           {022, 0640, 0750}, {002, 0640, 0750}, {077, 0600, 0700}}) {
    SCOPED_TRACE(mask);
    TempRunDirectory run({.drives = "", .databases = false});
    writeZip(run.path() / "a.zip", {{"网站目录/", ""}, {"网站目录/inc/conn.asp", "c"}, {"网站目录/index.asp", "i"}});
    const mode_t old = ::umask(mask);
    ASSERT_TRUE(unpackArchive(run.path() / "a.zip", run.path()));
    ::umask(old);
    for (const char* f : {"网站目录/inc/conn.asp", "网站目录/index.asp"}) {
      struct stat st {};
      ASSERT_EQ(::stat(run.file(f).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, file) << f;
    }
    for (const char* d : {"网站目录", "网站目录/inc"}) {
      struct stat st {};
      ASSERT_EQ(::stat(run.file(d).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, folder) << d;
    }
  }
}

}  // namespace
}  // namespace deploy
