#pragma once
// A temporary run directory for one test, removed again at the end.
//
//   platform::testing::TempRunDirectory run;            // drives D, fresh databases
//   platform::testing::TempRunDirectory run({.drives = "DE", .databases = false});
//   run.path();  run.drive('D');  run.file("data/movie.dat");
//
// It makes <tmp>/vodrun-XXXXXX/run with
//   data/movie.dat, film/movie.dat   fresh copies of the databases as the build wrote them
//                                    (freshDatabaseDirectory), whatever a vodmanager run
//                                    has since done to those of the build's run directory
//   drives/<L>                       one empty folder per drive letter
// points platform::setRunDirectory at it, and points VOD_SECRET_FILE at a file beside it
// (outside the run directory) so protected values use a secret of this test only. The
// destructor restores both and removes everything. A database that cannot be copied is
// reported as a test failure (ADD_FAILURE).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::testing {

class TempRunDirectory {
 public:
  struct Options {
    std::string drives = "D";  // one folder per letter
    bool databases = true;     // copy data/movie.dat and film/movie.dat
  };

  TempRunDirectory();
  explicit TempRunDirectory(Options options);
  ~TempRunDirectory();
  TempRunDirectory(const TempRunDirectory&) = delete;
  TempRunDirectory& operator=(const TempRunDirectory&) = delete;

  const std::filesystem::path& path() const { return run_; }
  // A file below the run directory by its UTF-8 relative path ("data/movie.dat").
  std::filesystem::path file(std::string_view relative) const;
  std::filesystem::path drive(char letter) const;  // drives/<L>; not created here
  std::filesystem::path secretFile() const { return root_ / "secret.key"; }

  // Copies a file of the build's run directory to the same place here; false when absent.
  // The two databases come from freshDatabaseDirectory().
  bool copyFromBuild(std::string_view relative) const;
  // The build's run directory ($VOD_BUILD_RUN_DIR, set for every test by vod_test); empty
  // when unset.
  static std::filesystem::path buildRunDirectory();
  // The databases as the build wrote them: data/movie.dat and film/movie.dat.
  static std::filesystem::path freshDatabaseDirectory();

 private:
  std::filesystem::path root_;
  std::filesystem::path run_;
  std::filesystem::path previousRun_;
  std::optional<std::string> previousSecret_;
};

}  // namespace platform::testing
