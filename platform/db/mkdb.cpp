// Build tool: writes a database file from a schema file.
//   vod_mkdb <schema.sql> <output> [key]
// The file is written beside the output under a temporary name and renamed into
// place once complete, so a failed run leaves no half-made database.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

static int fail(const std::string& what, sqlite3* db = nullptr) {
  std::cerr << "vod_mkdb: " << what;
  if (db) std::cerr << ": " << sqlite3_errmsg(db);
  std::cerr << "\n";
  if (db) sqlite3_close(db);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: vod_mkdb <schema.sql> <output> [key]\n";
    return 2;
  }
  const fs::path schemaPath = argv[1];
  const fs::path output = argv[2];
  const std::string key = argc == 4 ? argv[3] : "";

  std::ifstream in(schemaPath, std::ios::binary);
  if (!in) return fail("cannot read " + schemaPath.string());
  std::stringstream schema;
  schema << in.rdbuf();

  std::error_code ec;
  if (!output.parent_path().empty()) fs::create_directories(output.parent_path(), ec);
  const fs::path temp = output.string() + ".new";
  fs::remove(temp, ec);
  // Made first with the mode of the run directory's shared files (0640 less the umask),
  // which SQLite keeps; the copies in the run directory take it over.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return fail("cannot create " + temp.string());
  ::close(fd);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return fail("cannot create " + temp.string(), db);
  if (!key.empty() && sqlite3_key(db, key.data(), static_cast<int>(key.size())) != SQLITE_OK)
    return fail("cannot key " + temp.string(), db);

  const std::string script = "BEGIN;\n" + schema.str() + "\nCOMMIT;\n";
  char* message = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    sqlite3_close(db);
    fs::remove(temp, ec);
    return fail(schemaPath.string() + ": " + text);
  }
  if (sqlite3_close(db) != SQLITE_OK) return fail("cannot close " + temp.string());

  fs::rename(temp, output, ec);
  if (ec) return fail("cannot rename to " + output.string() + ": " + ec.message());
  return 0;
}
