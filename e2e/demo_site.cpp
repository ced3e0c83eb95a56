// The demo's helper (scripts/demo).
//
//   vod_demo_site serve <run dir> <work dir> [--browse-only]
//       Makes the road's two movies in <work dir>, serves the resource site (the
//       collection list, and the category, region and search lists with their titles'
//       play lists and posters), the announcement service and the file source on a free
//       loopback port, points the run directory's Config.ini at them (full-automatic
//       mode, or with --browse-only neither downloads nor collections start by
//       themselves), writes the file source's address to <work dir>/source and serves
//       until SIGTERM or SIGINT.
//   vod_demo_site wait <run dir> <seconds> [vodstream port]
//       Waits until the library holds the road's two episodes and no task is left,
//       prints them and, with a port, fetches the first one from vodstream by its
//       "progid=" path. Exit code 0 when all of it happened in time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "e2e/road.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/http/http.h"
#include "config/database.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int serve(const fs::path& runDir, const fs::path& work, bool fullAutomatic) {
  platform::setRunDirectory(runDir);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  e2e::Road road;
  try {
    road = e2e::makeRoad("demo " + std::to_string(getpid()), work);
  } catch (const std::exception& e) {
    std::cerr << "vod_demo_site: " << e.what() << "\n";
    return 1;
  }
  // 48 KB per request, so that the downloads take a few seconds and show their progress.
  e2e::RoadSite site(road, [](std::size_t, std::int64_t) -> std::int64_t { return 48 * 1024; }, work);
  site.writeSettings(fullAutomatic);
  {
    std::ofstream out(work / "source.tmp");
    out << site.fileSource() << "\n";
  }
  fs::rename(work / "source.tmp", work / "source");
  std::cout << "resource site and file source on " << site.siteAddress() << "\n" << std::flush;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

int waitForLibrary(const fs::path& runDir, int seconds, int port) {
  platform::setRunDirectory(runDir);
  const e2e::Road road;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::vector<std::string>> rows;
  bool tasksLeft = true;
  while (std::chrono::steady_clock::now() < end) {
    rows.clear();
    if (auto library = openLibraryDatabase()) {
      for (auto rs = library->query("SELECT movName, fileName, filePath, movTime FROM movlist WHERE movName = ? "
                                    "ORDER BY MovId",
                                    {road.title});
           rs && !rs->eof(); rs->next())
        rows.push_back({rs->text(0), rs->text(1), rs->text(2), rs->text(3)});
      closeDatabase(library);
    }
    if (auto queue = openQueueDatabase()) {
      auto rs = queue->query("SELECT COUNT(*) FROM zhengzaixiazai");
      tasksLeft = !rs || rs->integer(0) > 0;
      closeDatabase(queue);
    }
    if (rows.size() >= 2 && !tasksLeft) break;
    std::this_thread::sleep_for(1s);
  }
  if (rows.size() < 2 || tasksLeft) {
    std::cerr << "vod_demo_site: after " << seconds << " s the library holds " << rows.size()
              << " of the 2 episodes\n";
    return 1;
  }
  std::cout << "In the library (film/movie.dat, table movlist):\n";
  for (const auto& r : rows) std::cout << "  " << r[0] << " " << r[1] << "  " << r[2] << "  " << r[3] << "\n";
  if (port > 0) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?progid=" + platform::utf8ToGbk(rows[0][2]);
    const std::string body = platform::httpGet(url, 20s);
    const auto file = platform::nativePath(rows[0][2]);
    std::error_code ec;
    const auto size = file ? fs::file_size(*file, ec) : 0;
    if (body.empty() || ec || body.size() != size) {
      std::cerr << "vod_demo_site: vodstream on port " << port << " sent " << body.size() << " bytes of " << size
                << "\n";
      return 1;
    }
    std::cout << "vodstream on port " << port << " sent " << rows[0][2] << " whole (" << body.size() << " bytes)\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "--browse-only")))
    return serve(argv[2], argv[3], argc == 4);
  if (mode == "wait" && (argc == 4 || argc == 5))
    return waitForLibrary(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
  std::cerr << "usage: vod_demo_site serve <run dir> <work dir> [--browse-only]\n"
               "       vod_demo_site wait <run dir> <seconds> [vodstream port]\n";
  return 2;
}
