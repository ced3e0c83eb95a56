// The bulk import of a tree of N titles with F files each, as the window runs it (listing,
// sort, one row per file, posters), beside the same rows written plainly on the library
// file as a program of its own would: each file's media values read and each title's rows
// inserted in one transaction. Each run starts from a fresh library; the two take turns
// for R rounds, so a change in the machine's load meets both, and the medians and the
// spread of the times and of each round's ratio are printed.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/run_times.h"
#include "intake/bulk_import.h"
#include "intake/media_info.h"
#include "intake/movie_record.h"
#include "platform/core/paths.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the window would show, counted.
class CountingSink : public intake::ImportSink {
 public:
  void status(const std::string&) override { ++calls; }
  void message(const std::string& text) override { std::fprintf(stderr, "message: %s\n", text.c_str()); }
  void clearResults() override {}
  void showListing(const std::vector<std::vector<std::string>>&) override {}
  void progressRange(int) override {}
  void progress(int) override { ++calls; }
  void addResult(const std::string&, const std::string&, const std::string& result) override {
    if (result == "OK") ++ok;
  }
  int ok = 0;
  long calls = 0;
};

std::string titleName(int i) { return "影片" + std::to_string(i); }

// D:\Movie\动作片\影片N\0K.rmvb with an info file and a poster in each title folder.
void makeTree(const fs::path& drive, int titles, int files) {
  const std::string body(4096, 'x');
  for (int i = 1; i <= titles; ++i) {
    const fs::path folder = drive / "Movie" / platform::u8path("动作片") / platform::u8path(titleName(i));
    fs::create_directories(folder);
    std::ofstream(folder / "jyr.ini") << "[MovInfo]\r\n上映=2010\r\n地区=大陆\r\n主演=某人\r\n简介=一部影片\r\n";
    std::ofstream(folder / "jyr.jpg") << "jpeg";
    for (int f = 1; f <= files; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%02d.rmvb", f);
      std::ofstream(folder / name, std::ios::binary) << body;
    }
  }
}

void freshLibrary(const platform::testing::TempRunDirectory& run) {
  const fs::path fresh = platform::testing::TempRunDirectory::freshDatabaseDirectory() / "film" / "movie.dat";
  fs::copy_file(fresh, run.file("film/movie.dat"), fs::copy_options::overwrite_existing);
}

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
  sqlite3_free(error);
  return false;
}

// The plain run: per title one transaction; per file the media values and one INSERT.
int plainImport(const fs::path& libraryFile, const fs::path& drive, int titles, int files) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(libraryFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO movlist (MovId, movName, movNo, movTime, movType, filePath, fileName, fileType, "
                         "movqxd, updateTime) SELECT COALESCE(MAX(MovId), 0) + 1, ?, ?, ?, 1, ?, ?, 'rmvb', ?, "
                         "'2026-01-01 00:00:00' FROM movlist",
                         -1, &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  int rows = 0;
  for (int i = 1; i <= titles; ++i) {
    const std::string title = titleName(i);
    const fs::path folder = drive / "Movie" / platform::u8path("动作片") / platform::u8path(title);
    if (!exec(db, "BEGIN")) std::exit(1);
    for (int f = 1; f <= files; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%02d", f);
      const std::string file = std::string(name) + ".rmvb";
      MediaValues media;
      media.duration = "00:00:00";
      if (auto report = mediaReport(folder / file)) media = parseMediaReport(*report, media);
      const std::string path = "D:\\Movie\\动作片\\" + title + "\\" + file;
      sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, f);
      sqlite3_bind_text(insert, 3, media.duration.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, media.quality.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) == SQLITE_DONE) ++rows;
      sqlite3_reset(insert);
    }
    if (!exec(db, "COMMIT")) std::exit(1);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rows;
}

// `name` comes padded to ten columns.
void printFigures(const char* name, const bench::RunTimes& t, const char* unit) {
  std::printf("%s median %8.3f%s  (%.3f to %.3f)\n", name, t.median, unit, t.min, t.max);
}

}  // namespace

int main(int argc, char** argv) {
  int titles = 500, files = 5, rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--titles") == 0) titles = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);

  platform::testing::TempRunDirectory run;
  writeSetting(keys::ACC或SQL, "ACCESS");
  run.copyFromBuild("无图.jpg");
  makeTree(run.drive('D'), titles, files);
  const int expected = titles * files;
  std::printf("%d titles x %d files, %d rounds\n", titles, files, rounds);

  const auto importRun = [&] {
    freshLibrary(run);
    fs::remove_all(run.file("网站目录"));
    fs::create_directories(run.file("网站目录/movjpg"));
    CountingSink sink;
    intake::ImportOptions options;
    options.drives = "D";
    options.typesText = "rmvb";
    intake::ImportReport report;
    const double s = seconds([&] { report = intake::importLocalFiles(options, sink); });
    if (report.imported != expected) {
      std::fprintf(stderr, "本地入库 wrote %d rows of %d\n", report.imported, expected);
      std::exit(1);
    }
    return s;
  };
  const auto plainRun = [&] {
    freshLibrary(run);
    int rows = 0;
    const double s = seconds([&] { rows = plainImport(run.file("film/movie.dat"), run.drive('D'), titles, files); });
    if (rows != expected) {
      std::fprintf(stderr, "the plain run wrote %d rows of %d\n", rows, expected);
      std::exit(1);
    }
    return s;
  };

  // The sides take turns, and which goes first alternates.
  std::vector<double> imports, plains, ratios;
  std::printf("round  本地入库 s    plain s   ratio\n");
  for (int r = 0; r < rounds; ++r) {
    double import = 0, plain = 0;
    if (r % 2 == 0) {
      import = importRun();
      plain = plainRun();
    } else {
      plain = plainRun();
      import = importRun();
    }
    imports.push_back(import);
    plains.push_back(plain);
    ratios.push_back(import / plain);
    std::printf("%-6d %10.3f %10.3f %7.2f\n", r + 1, import, plain, import / plain);
  }
  printFigures("本地入库  ", bench::summarize(imports), " s");
  printFigures("plain     ", bench::summarize(plains), " s");
  printFigures("ratio     ", bench::summarize(ratios), "  ");
  std::printf("(goal: a median ratio of at most 1.5)\n");
  return 0;
}
