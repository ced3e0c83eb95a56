/*
 * Tests TempRunDirectory. It checks that the directory points platform::runDirectory and
 * VOD_SECRET_FILE at a fresh tree with the requested drive folders and database copies, and that
 * both are restored and the tree removed when it goes. It checks that the databases come from
 * freshDatabaseDirectory even when the build's run directory holds used ones. It also checks that
 * instances nest, each one restoring what was current when it was made.
 */
#include "platform/testing/run_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/paths.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempRunDirectory;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TempRunDirectory, FreshDatabasesAndDrivesThenGone) {
  const fs::path before = platform::runDirectory();
  fs::path dir;
  {
    // Drives "DE" must give exactly the folders D and E; F has to stay absent, and the test
    // expects platform::driveLetters to report "DE".
    TempRunDirectory run({.drives = "DE", .databases = true});
    dir = run.path();
    EXPECT_EQ(platform::runDirectory(), dir);
    EXPECT_TRUE(fs::is_directory(run.drive('D')));
    EXPECT_TRUE(fs::is_directory(run.drive('E')));
    EXPECT_FALSE(fs::exists(run.drive('F')));
    EXPECT_EQ(platform::driveLetters(), "DE");
    for (const char* db : {"data/movie.dat", "film/movie.dat"}) {
      const fs::path copy = run.file(db);
      ASSERT_TRUE(fs::is_regular_file(copy)) << db;
      // Each copy must be byte-for-byte equal to the database under freshDatabaseDirectory, not
      // merely present.
      EXPECT_EQ(bytesOf(copy), bytesOf(TempRunDirectory::freshDatabaseDirectory() / db)) << db;
    }
    // Secret of this test only, outside the run directory.
    ASSERT_NE(std::getenv("VOD_SECRET_FILE"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("VOD_SECRET_FILE")), run.secretFile());
    // The secret file lies in root_, the parent of the run directory, so its parent must differ
    // from the run directory.
    EXPECT_NE(run.secretFile().parent_path(), dir);

    // A change to the copy stays in it.
    std::ofstream(run.file("data/movie.dat"), std::ios::app) << "x";
    // Appending one byte to the copy must leave the fresh database as it was, so the copy is a
    // file of its own.
    EXPECT_NE(bytesOf(run.file("data/movie.dat")),
              bytesOf(TempRunDirectory::freshDatabaseDirectory() / "data/movie.dat"));
  }
  // Once the scope closes, the destructor has removed the tree and put back the run directory read
  // before it.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(platform::runDirectory(), before);
}

// A vodmanager started in the build's run directory changes its databases; the tests'
// copies stay as the build wrote them.
TEST(TempRunDirectory, DatabasesAreTheBuildsNotTheRunDirectorysUsedOnes) {
  // Kept so that VOD_BUILD_RUN_DIR can be set back at the end for the tests that follow.
  const std::string built = TempRunDirectory::buildRunDirectory().string();
  // This directory acts as a build run directory that a vodmanager run has written over: each of
  // its three files holds the same marker text.
  TempRunDirectory used({.drives = "", .databases = false});
  for (const char* db : {"data/movie.dat", "film/movie.dat", "无图.jpg"}) {
    fs::create_directories(used.file(db).parent_path());
    std::ofstream(used.file(db), std::ios::binary) << "rows of a vodmanager run";
  }
  ::setenv("VOD_BUILD_RUN_DIR", used.path().c_str(), 1);
  {
    TempRunDirectory run;
    for (const char* db : {"data/movie.dat", "film/movie.dat"}) {
      // With VOD_BUILD_RUN_DIR pointing at the used tree, both the fresh copies and copyFromBuild
      // of a database still give the build's bytes, not the marker.
      EXPECT_EQ(bytesOf(run.file(db)), bytesOf(TempRunDirectory::freshDatabaseDirectory() / db)) << db;
      EXPECT_TRUE(run.copyFromBuild(db));
      EXPECT_NE(bytesOf(run.file(db)), "rows of a vodmanager run") << db;
    }
    EXPECT_TRUE(run.copyFromBuild("无图.jpg"));  // other files: the run directory's
    // Files other than the two databases are copied from $VOD_BUILD_RUN_DIR, so here the copy
    // holds the marker.
    EXPECT_EQ(bytesOf(run.file("无图.jpg")), "rows of a vodmanager run");
  }
  ::setenv("VOD_BUILD_RUN_DIR", built.c_str(), 1);
}

// Each TempRunDirectory saves the run directory and VOD_SECRET_FILE current at its construction
// and restores them in its destructor. Inner therefore restores outer's values, and outer restores
// the ones set at the top.
TEST(TempRunDirectory, WithoutDatabasesAndNested) {
  ::setenv("VOD_SECRET_FILE", "/nonexistent/outer.key", 1);
  {
    TempRunDirectory outer({.drives = "", .databases = false});
    EXPECT_FALSE(fs::exists(outer.file("data/movie.dat")));
    EXPECT_EQ(platform::driveLetters(), "");
    {
      TempRunDirectory inner;
      EXPECT_EQ(platform::runDirectory(), inner.path());
      EXPECT_TRUE(fs::exists(inner.file("film/movie.dat")));
      // 无图.jpg exists in the build run directory and is copied there; a name absent from it gives
      // false.
      EXPECT_TRUE(inner.copyFromBuild("无图.jpg"));
      EXPECT_TRUE(fs::is_regular_file(inner.file("无图.jpg")));
      EXPECT_FALSE(inner.copyFromBuild("no such file"));
    }
    EXPECT_EQ(platform::runDirectory(), outer.path());
    EXPECT_EQ(fs::path(std::getenv("VOD_SECRET_FILE")), outer.secretFile());
  }
  // The value set before outer was made comes back once outer is gone, even though that path does
  // not exist.
  EXPECT_STREQ(std::getenv("VOD_SECRET_FILE"), "/nonexistent/outer.key");
  ::unsetenv("VOD_SECRET_FILE");
}

}  // namespace
