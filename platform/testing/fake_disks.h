#pragma once
// Disk queries of a test: installed for the fixture's life. The sizes are the test's own
// (space); a letter in `mounted` is a mounted disk (true) or a plain folder (false) as
// told, and a folder below a letter in `writeErrors` refuses files with that errno. Any
// other letter or folder is asked of the real system.
#include <map>

#include "platform/core/paths.h"

namespace platform::testing {

class FakeDisks : public platform::DiskQuery {
 public:
  FakeDisks() { platform::setDiskQuery(this); }
  ~FakeDisks() override { platform::setDiskQuery(nullptr); }
  FakeDisks(const FakeDisks&) = delete;
  FakeDisks& operator=(const FakeDisks&) = delete;

  std::optional<bool> ownFileSystem(char letter) override {
    auto it = mounted.find(letter);
    return it == mounted.end() ? platform::DiskQuery::ownFileSystem(letter) : std::optional<bool>(it->second);
  }
  int writeError(const std::filesystem::path& folder) override {
    for (const auto& [letter, error] : writeErrors)
      if (folder.string().starts_with(platform::drivePath(letter).string())) return error;
    return platform::DiskQuery::writeError(folder);
  }

  std::map<char, bool> mounted;
  std::map<char, int> writeErrors;
};

}  // namespace platform::testing
