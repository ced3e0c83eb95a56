/*
 * Sets up a private run folder for a test: a fresh folder under the system temp directory with
 * run/ inside it, plus drive folders and, optionally, fresh databases. It then points
 * VOD_SECRET_FILE at secretFile() and the platform's run directory at run/. The destructor
 * restores both previous settings and removes the whole tree, ignoring errors.
 */
#include "platform/testing/run_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/core/paths.h"

namespace fs = std::filesystem;

namespace platform::testing {

TempRunDirectory::TempRunDirectory() : TempRunDirectory(Options{}) {}

TempRunDirectory::TempRunDirectory(Options options) {
  std::string pattern = (fs::temp_directory_path() / "vodrun-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the pattern's own buffer is passed.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  run_ = root_ / "run";
  fs::create_directories(run_);
  for (const char letter : options.drives) fs::create_directories(drive(letter));
  if (options.databases) {
    for (const char* db : {"data/movie.dat", "film/movie.dat"}) {
      // A missing database fails the test, but the constructor goes on.
      if (!copyFromBuild(db)) {
        ADD_FAILURE() << "TempRunDirectory: no " << db << " in \"" << freshDatabaseDirectory().string()
                      << "\" (build the target vod_run_files)";
      }
    }
  }

  // The previous value is saved for the destructor: if it was set it is put back, and if it was
  // unset it is removed again.
  if (const char* secret = std::getenv("VOD_SECRET_FILE")) previousSecret_ = secret;
  ::setenv("VOD_SECRET_FILE", secretFile().c_str(), 1);
  previousRun_ = platform::runDirectory();
  platform::setRunDirectory(run_);
}

TempRunDirectory::~TempRunDirectory() {
  platform::setRunDirectory(previousRun_);
  if (previousSecret_) {
    ::setenv("VOD_SECRET_FILE", previousSecret_->c_str(), 1);
  } else {
    ::unsetenv("VOD_SECRET_FILE");
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempRunDirectory::file(std::string_view relative) const {
  return run_ / platform::u8path(relative);
}

fs::path TempRunDirectory::drive(char letter) const {
  // drive('c') gives run/drives/c.
  return run_ / "drives" / std::string(1, letter);
}

fs::path TempRunDirectory::buildRunDirectory() {
  const char* dir = std::getenv("VOD_BUILD_RUN_DIR");
  return dir && *dir ? fs::path(dir) : fs::path();
}

fs::path TempRunDirectory::freshDatabaseDirectory() { return fs::path(VOD_FRESH_DATABASE_DIR); }

bool TempRunDirectory::copyFromBuild(std::string_view relative) const {
  const bool database = relative == "data/movie.dat" || relative == "film/movie.dat";
  // The two databases come from the fresh database folder; any other file comes from
  // VOD_BUILD_RUN_DIR, and an unset or empty variable gives false.
  const fs::path base = database ? freshDatabaseDirectory() : buildRunDirectory();
  if (base.empty()) return false;
  const fs::path from = base / platform::u8path(relative);
  const fs::path to = file(relative);
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  fs::create_directories(to.parent_path(), ec);
  // An existing target file is overwritten.
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace platform::testing
