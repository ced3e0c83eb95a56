// The movie file lookup: the target rules, the path forms, and the files found.
#include "vodstream/movie_files.h"

#include <gtest/gtest.h>

#include "vodstream/run_log.h"

#include <atomic>
#include <thread>
#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

TEST(MovieTarget, ExtensionTest) {
  struct Case {
    const char* target;
    bool pass;
  };
  for (Case c : {Case{"/?progid=D:\\Movie\\a.rmvb", true}, Case{"/?progid=D:\\A.RMVB", true}, Case{"x.MKV", true},
                 Case{"x.txt", true}, Case{"x.mp", true}, Case{"x.b|avi", true}, Case{"x.mepg", true},
                 Case{"x.mpg", false}, Case{"x.mpeg", false}, Case{"x.", false}, Case{"noPoint", false},
                 Case{"a.mp4.exe", false}, Case{"a.exe.mp4", true}, Case{"", false}})
    EXPECT_EQ(hasMovieExtension(".", c.target), c.pass) << c.target;
  EXPECT_TRUE(hasMovieExtension("::", "a::AVI"));
  EXPECT_FALSE(hasMovieExtension("", "a.avi"));
}

TEST(MovieTarget, PathAfterProgid) {
  struct Case {
    const char* target;
    const char* path;
  };
  for (Case c : {Case{"/?progid=D:\\Movie\\a%20b.rmvb", "D:\\Movie\\a%20b.rmvb"},
                 Case{"/play?x=1&progid=D:\\m.avi", "D:\\m.avi"},
                 Case{"/?progid=progid=D:\\m.avi", "D:\\m.avi"}, Case{"/?a=progid=D:\\x&progid=m.avi", "D:\\x&m.avi"},
                 Case{"/D:\\m.avi", "/D:\\m.avi"}, Case{"/?PROGID=D:\\m.avi", "/?PROGID=D:\\m.avi"},
                 Case{"/?progid=D:\\m.mpg", ""}, Case{"/?progid=D:\\m", ""}, Case{"", ""}})
    EXPECT_EQ(extractMoviePath(c.target), c.path) << c.target;
}

TEST(MovieTarget, LoggedTargetsKeepTheirFirst256Bytes) {
  const std::string a255(255, 'a');
  struct Case {
    std::string target, logged;
  };
  for (const Case& c : {Case{"", ""}, Case{a255 + "a", a255 + "a"}, Case{a255 + "ab", a255 + "a..."},
                        Case{a255 + "\xb6\xaf" + "b", a255 + "..."},  // never half a GBK character
                        Case{a255.substr(1) + "\xb6\xaf" + "bb", a255.substr(1) + "\xb6\xaf" + "..."},
                        Case{std::string(2000, 'x'), std::string(256, 'x') + "..."}})
    EXPECT_EQ(targetForLog(c.target), c.logged) << c.target.size();
}

TEST(MoviePathForm, OnlyMovieFoldersWithSafeNames) {
  struct Case {
    std::string path;
    bool ok;
    char drive;
    std::vector<std::string> names;
  };
  for (const Case& c : {
           Case{"L:\\Movie\\a.mp4", true, 'L', {"a.mp4"}},
           Case{"l:/movie/x/y.avi", true, 'L', {"x", "y.avi"}},
           Case{"D:\\Movie/mixed\\a b.rmvb", true, 'D', {"mixed", "a b.rmvb"}},
           Case{gbk("E:\\Movie\\动作片\\片.mkv"), true, 'E', {"动作片", "片.mkv"}},
           Case{"L:\\Movie\\\x81\x5c.avi", true, 'L', {"乗.avi"}},  // a GBK trail byte 0x5C is no separator
           Case{"L:\\Movie\\..\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\.\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\", false, 0, {}},
           Case{"L:\\Movie", false, 0, {}},
           Case{"L:\\Other\\x.avi", false, 0, {}},
           Case{"L:\\Movies\\x.avi", false, 0, {}},
           Case{"L:x.avi", false, 0, {}},
           Case{"1:\\Movie\\x.avi", false, 0, {}},
           Case{"/etc/passwd.txt", false, 0, {}},
           Case{"L:\\Movie\\a\x01.avi", false, 0, {}},
           Case{"L:\\Movie\\" + std::string(256, 'n') + ".avi", false, 0, {}},
           Case{"L:\\Movie\\\xff\xff.avi", false, 0, {}},
       }) {
    auto got = splitMoviePath(c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->drive, c.drive);
    EXPECT_EQ(got->names, c.names);
  }
}


namespace {

// drive L's Movie folder in a run directory of its own.
struct Drive {
  Drive() {
    movie = dir.path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    setRunDirectory(dir.str());
  }
  ~Drive() { setRunDirectory(""); }
  // What the path serves: the file's bytes, or "" when nothing is found.
  std::string serve(const std::string& path, Lookup* result = nullptr) {
    MovieFile f;
    const Lookup r = openMovieFile(path, f);
    if (result) *result = r;
    if (r != Lookup::Found) return "";
    std::string bytes(static_cast<size_t>(f.size), '\0');
    return ::pread(f.fd.get(), bytes.data(), bytes.size(), 0) == f.size ? bytes : "<short>";
  }
  TempDir dir;
  fs::path movie;
};

}  // namespace

TEST(MovieLookup, ANameInAnotherCaseFindsTheFileWhereverItLies) {
  Drive d;
  // Two folders that fold alike; the file lies in the second one in byte order.
  fs::create_directories(d.movie / "Fold");
  writeFile(d.movie / "fold" / "y.mp4", "in fold");
  // An absolute link to a folder inside Movie.
  writeFile(d.movie / "real" / "x.avi", "real x");
  fs::create_directory_symlink(d.movie / "real", d.movie / "abs");
  struct Case {
    const char* path;
    const char* bytes;
  };
  for (Case c : {Case{"L:\\Movie\\FOLD\\y.mp4", "in fold"}, Case{"L:\\Movie\\fold\\Y.MP4", "in fold"},
                 Case{"L:\\Movie\\abs\\x.avi", "real x"}, Case{"L:\\Movie\\ABS\\X.AVI", "real x"},
                 Case{"L:\\Movie\\abs\\X.avi", "real x"}})
    EXPECT_EQ(d.serve(c.path), c.bytes) << c.path;
}

TEST(MovieLookup, AMissInALargeFolderListsItOnceUntilItChanges) {
  Drive d;
  for (int i = 0; i < 2000; ++i) writeFile(d.movie / ("f" + std::to_string(i) + ".avi"), "");
  writeFile(d.movie / "Here.avi", "here");
  // A listing made within a few milliseconds of a change is made again: a second change
  // in the same tick of the file clock would not move the folder's time.
  std::this_thread::sleep_for(100ms);
  const uint64_t before = folderListings();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(d.serve("L:\\Movie\\gone" + std::to_string(i) + ".avi"), "");
  EXPECT_EQ(d.serve("L:\\Movie\\HERE.avi"), "here");
  EXPECT_EQ(folderListings() - before, 1u);
  // A new entry changes the folder: it is found in another case.
  std::this_thread::sleep_for(1100ms);
  writeFile(d.movie / "New.avi", "new");
  EXPECT_EQ(d.serve("L:\\Movie\\NEW.avi"), "new");
}

TEST(MovieLookup, AFolderSwappedForALinkOutsideNeverSendsTheOutsideFile) {
  Drive d;
  // Movie/abs is an absolute link to Movie itself: the lookup resolves it the slow way.
  writeFile(d.movie / "sub" / "x.avi", "inside");
  writeFile(d.dir.path() / "outside" / "x.avi", "OUTSIDE");
  fs::create_directory_symlink(d.movie, d.movie / "abs");
  fs::create_directory_symlink(d.dir.path() / "outside", d.movie / "link");
  std::atomic<bool> stop{false};
  // Swaps Movie/sub for a link to the outside folder and back, over and over.
  std::thread swapper([&] {
    const std::string sub = (d.movie / "sub").string(), real = (d.movie / "sub.real").string(),
                      link = (d.movie / "link").string(), held = (d.movie / "link.held").string();
    while (!stop) {
      ::rename(sub.c_str(), real.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), held.c_str());
      ::rename(real.c_str(), sub.c_str());
      ::rename(held.c_str(), link.c_str());
    }
  });
  int outside = 0, inside = 0;
  const int64_t end = nowMs() + 3000;
  while (nowMs() < end) {
    const std::string got = d.serve("L:\\Movie\\abs\\sub\\x.avi");
    outside += got == "OUTSIDE";
    inside += got == "inside";
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0) << "of " << outside + inside;
  EXPECT_GT(inside, 0);
}

TEST(MovieLookup, TheSizeAndTimeAreThoseOfTheFileOpened) {
  // The name is exchanged, over and over, with another movie of another size and time,
  // and with a link to a file outside Movie; what a lookup reports must be the file it
  // opened, whichever that is.
  Drive d;
  writeFile(d.movie / "a.mkv", std::string(1000, 'a'));
  writeFile(d.movie / "b.mkv", std::string(300000, 'b'));
  writeFile(d.dir.path() / "outside.mkv", std::string(7000, 'o'));
  fs::create_symlink(d.dir.path() / "outside.mkv", d.movie / "out.mkv");
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (d.movie / "b.mkv").c_str(), old, 0);
  for (const char* partner : {"b.mkv", "out.mkv"}) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string a = (d.movie / "a.mkv").string(), b = (d.movie / partner).string();
      while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int wrong = 0, found = 0;
    for (const int64_t end = nowMs() + 1500; nowMs() < end;) {
      MovieFile f;
      if (openMovieFile("L:\\Movie\\a.mkv", f) != Lookup::Found) continue;
      ++found;
      struct stat st{};
      ASSERT_EQ(::fstat(f.fd.get(), &st), 0);
      wrong += st.st_size != f.size || st.st_mtim.tv_sec != f.mtime.tv_sec || st.st_mtim.tv_nsec != f.mtime.tv_nsec;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(wrong, 0) << partner << ": of " << found;
    EXPECT_GT(found, 0) << partner;
    // Back in place for the next partner.
    if (fs::file_size(d.movie / "a.mkv") != 1000)
      ::renameat2(AT_FDCWD, (d.movie / "a.mkv").c_str(), AT_FDCWD, (d.movie / partner).c_str(), RENAME_EXCHANGE);
  }
}

TEST(MovieLookup, MissesOverManyFoldersListEachOnceAndTheIndexesStayWithinTheirBound) {
  Drive d;
  // 40 folders of 50 names: each is listed once, whatever the number of folders.
  for (int f = 0; f < 40; ++f)
    for (int i = 0; i < 50; ++i) writeFile(d.movie / ("d" + std::to_string(f)) / ("N" + std::to_string(i) + ".avi"), "x");
  std::this_thread::sleep_for(100ms);
  auto missAll = [&] {
    for (int f = 0; f < 40; ++f) EXPECT_EQ(d.serve("L:\\Movie\\d" + std::to_string(f) + "\\gone.avi"), "");
  };
  missAll();
  const uint64_t before = folderListings();
  missAll();
  EXPECT_EQ(folderListings() - before, 0u);
  EXPECT_EQ(d.serve("L:\\Movie\\D7\\n3.AVI"), "x");

  // With room for 120 names, misses from eight threads at once over the 40 folders: the
  // names held, in listings under way as much as in those kept, never pass it.
  const size_t was = setIndexedNamesLimit(120);
  std::atomic<bool> stop{false};
  size_t peak = 0;
  std::thread watch([&] {
    while (!stop) peak = std::max(peak, indexedNames());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int f = t; f < 40; f += 8) d.serve("L:\\Movie\\d" + std::to_string(f) + "\\gone" + std::to_string(round) + ".avi");
    });
  for (std::thread& t : threads) t.join();
  stop = true;
  watch.join();
  EXPECT_LE(peak, 120u);
  EXPECT_LE(indexedNames(), 120u);
  EXPECT_EQ(d.serve("L:\\Movie\\D9\\n4.AVI"), "x");  // a name in another case is found all the same
  setIndexedNamesLimit(was);
}
