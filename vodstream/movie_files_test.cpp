// The movie file lookup: the target rules, the path forms, and the files found.
#include "vodstream/movie_files.h"

#include <gtest/gtest.h>

#include "vodstream/run_log.h"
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

