// Moves N files of M MB from one folder to another with moveWithoutReplacing, then the
// same files with mv, and reports MB/s for both (and for mv followed by sync, since the
// mover flushes each copy to disk before the source goes) and their ratios. By default the files start
// in /dev/shm and go to a folder under the current directory: two file systems where
// the machine has them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/file_moves.h"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fs::path makeTemp(const fs::path& parent) {
  std::string t = (parent / "vodbench-XXXXXX").string();
  if (!mkdtemp(t.data())) {
    std::perror(t.c_str());
    std::exit(1);
  }
  return t;
}

void writeFiles(const fs::path& dir, int files, std::size_t mb) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (int f = 0; f < files; ++f) {
    FILE* out = std::fopen((dir / ("f" + std::to_string(f) + ".mp4")).c_str(), "wb");
    if (!out) std::exit(1);
    for (std::size_t m = 0; m < mb; ++m) {
      block[0] = static_cast<char>(f);
      block[1] = static_cast<char>(m);
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
  }
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string fileName(int f) { return "f" + std::to_string(f) + ".mp4"; }

}  // namespace

int main(int argc, char** argv) {
  int files = 5, rounds = 3;
  std::size_t mb = 200;
  fs::path fromParent = "/dev/shm", toParent = fs::current_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--files") files = std::atoi(argv[i + 1]);
    else if (k == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
    else if (k == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--from") fromParent = argv[i + 1];
    else if (k == "--to") toParent = argv[i + 1];
  }
  const fs::path from = makeTemp(fromParent), to = makeTemp(toParent);
  struct stat a {}, b {};
  stat(from.c_str(), &a);
  stat(to.c_str(), &b);
  const bool twoFileSystems = a.st_dev != b.st_dev;
  const double totalMb = static_cast<double>(files) * static_cast<double>(mb);
  std::printf("%d files of %zu MB, %s -> %s (%s), %d rounds, median of each\n", files, mb, from.c_str(), to.c_str(),
              twoFileSystems ? "two file systems" : "one file system", rounds);

  // The two sides take turns, so a change in the machine's load meets both.
  std::vector<double> ours, mvOnly, mvSync;
  for (int round = 0; round < rounds; ++round) {
    // The mover's move: every file whole on disk before its source goes.
    writeFiles(from, files, mb);
    run({"sync"});
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < files; ++f) {
      const platform::MoveResult r = platform::moveWithoutReplacing(from / fileName(f), to / fileName(f));
      if (!r.moved()) {
        std::fprintf(stderr, "move failed: %s\n", r.error.c_str());
        return 1;
      }
    }
    ours.push_back(seconds(start));
    for (int f = 0; f < files; ++f) fs::remove(to / fileName(f));
    run({"sync"});

    // mv of the same files, then the flush that the mover does per file.
    writeFiles(from, files, mb);
    run({"sync"});
    std::vector<std::string> mv{"mv"};
    for (int f = 0; f < files; ++f) mv.push_back((from / fileName(f)).string());
    mv.push_back(to.string() + "/");
    start = std::chrono::steady_clock::now();
    if (run(mv) != 0) return 1;
    mvOnly.push_back(seconds(start));
    run({"sync"});
    mvSync.push_back(seconds(start));
    for (int f = 0; f < files; ++f) fs::remove(to / fileName(f));
    run({"sync"});
  }

  const double o = median(ours), m = median(mvOnly), ms = median(mvSync);
  std::printf("moveWithoutReplacing: %8.2f s  %9.1f MB/s\n", o, totalMb / o);
  std::printf("mv:                %8.2f s  %9.1f MB/s\n", m, totalMb / m);
  std::printf("mv + sync:         %8.2f s  %9.1f MB/s\n", ms, totalMb / ms);
  std::printf("ratio mover / (mv + sync): %.2f   mover / mv: %.2f\n", ms / o, m / o);
  fs::remove_all(from);
  fs::remove_all(to);
  return 0;
}
