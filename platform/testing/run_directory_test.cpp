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

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TempRunDirectory, FreshDatabasesAndDrivesThenGone) {
  const fs::path before = platform::runDirectory();
  fs::path dir;
  {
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
      EXPECT_EQ(bytesOf(copy), bytesOf(TempRunDirectory::buildRunDirectory() / db)) << db;
    }
    // Secret of this test only, outside the run directory.
    ASSERT_NE(std::getenv("VOD_SECRET_FILE"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("VOD_SECRET_FILE")), run.secretFile());
    EXPECT_NE(run.secretFile().parent_path(), dir);

    // A change to the copy stays in it.
    std::ofstream(run.file("data/movie.dat"), std::ios::app) << "x";
    EXPECT_NE(bytesOf(run.file("data/movie.dat")),
              bytesOf(TempRunDirectory::buildRunDirectory() / "data/movie.dat"));
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(platform::runDirectory(), before);
}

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
      EXPECT_TRUE(inner.copyFromBuild("无图.jpg"));
      EXPECT_TRUE(fs::is_regular_file(inner.file("无图.jpg")));
      EXPECT_FALSE(inner.copyFromBuild("no such file"));
    }
    EXPECT_EQ(platform::runDirectory(), outer.path());
    EXPECT_EQ(fs::path(std::getenv("VOD_SECRET_FILE")), outer.secretFile());
  }
  EXPECT_STREQ(std::getenv("VOD_SECRET_FILE"), "/nonexistent/outer.key");
  ::unsetenv("VOD_SECRET_FILE");
}

}  // namespace
