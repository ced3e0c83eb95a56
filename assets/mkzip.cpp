// vod_mkzip <archive> <folder>: writes a ZIP archive holding the folder under its own
// name, every folder and file below it in name order, with a fixed date, so that the
// same tree always gives the same archive. Used by the build for 网站目录.zip.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vod_mkzip <archive> <folder>\n");
    return 2;
  }
  const fs::path archive = argv[1];
  const fs::path folder = fs::path(argv[2]).lexically_normal();
  const fs::path base = folder.parent_path();

  std::vector<fs::path> items{folder};
  for (const auto& e : fs::recursive_directory_iterator(folder)) items.push_back(e.path());
  std::sort(items.begin(), items.end());

  int err = 0;
  fs::remove(archive);
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!z) {
    std::fprintf(stderr, "vod_mkzip: cannot create %s\n", archive.c_str());
    return 1;
  }
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mday = 1;
  const std::time_t when = std::mktime(&day);
  for (const fs::path& item : items) {
    const std::string name = item.lexically_relative(base).generic_string();
    zip_int64_t index = -1;
    if (fs::is_directory(item)) {
      index = zip_dir_add(z, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
    } else if (fs::is_regular_file(item)) {
      zip_source_t* src = zip_source_file(z, item.c_str(), 0, -1);
      if (src) index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0 && src) zip_source_free(src);
    } else {
      std::fprintf(stderr, "vod_mkzip: neither file nor folder: %s\n", item.c_str());
    }
    const zip_uint32_t mode = fs::is_directory(item) ? (S_IFDIR | 0755u) : (S_IFREG | 0644u);
    if (index < 0 || zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), when, 0) != 0 ||
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
      std::fprintf(stderr, "vod_mkzip: cannot add %s\n", name.c_str());
      zip_discard(z);
      return 1;
    }
  }
  if (zip_close(z) != 0) {
    std::fprintf(stderr, "vod_mkzip: cannot write %s\n", archive.c_str());
    zip_discard(z);
    return 1;
  }
  return 0;
}
