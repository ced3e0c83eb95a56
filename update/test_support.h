#pragma once
// Shared by the updater's tests: a temporary run folder and the dummy vodmanager.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace updater_test {
namespace fs = std::filesystem;

inline fs::path u8(std::string_view s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder holding the run folder "run"; removed at the end.
struct TempRun {
  fs::path root;
  fs::path run;
  TempRun() {
    std::string tmpl = (fs::temp_directory_path() / "vod-update-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    run = root / "run";
    fs::create_directory(run);
  }
  ~TempRun() {
    std::error_code ec;
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  // The new vodmanager as a download leaves it: the dummy's bytes, not executable.
  void putDownload(std::string_view utf8Name) const {
    const fs::path p = run / u8(std::string(utf8Name) + ".tmp");
    fs::copy_file(UPDATE_DUMMY_PROGRAM, p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms(0644), fs::perm_options::replace);
  }

  // Every file and folder below root with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root))
      all[fs::relative(e.path(), root).string()] = e.is_regular_file() ? readAll(e.path()) : "<dir>";
    return all;
  }
};

// Waits for a started program (it ends at once) and gives its exit code.
inline int waitEnded(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace updater_test
