#include "vodstream/movie.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vodstream/zqcommon.h"

#ifndef VODSTREAM_MAKER_URL
#define VODSTREAM_MAKER_URL "http://www.example.com/"
#endif

namespace vodstream {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The last position of Sub in Text, ASCII letters compared without case.
size_t lastTextPos(const std::string& Sub, const std::string& Text) {
  if (Sub.empty() || Sub.size() > Text.size()) return std::string::npos;
  for (size_t i = Text.size() - Sub.size() + 1; i-- > 0;)
    if (SameTextAt(Sub, Text, static_cast<int>(i) + 1)) return i;
  return std::string::npos;
}

}  // namespace

bool HasMovieExtension(const std::string& Separator, const std::string& Target) {
  try {
    size_t at = lastTextPos(Separator, Target);
    if (at == std::string::npos) return false;
    std::string ext = Target.substr(at + Separator.size());
    for (char& c : ext) c = lowerAscii(c);
    return !ext.empty() && std::string_view(MovieExtensions).find(ext) != std::string_view::npos;
  } catch (...) {
    return false;
  }
}

std::string ExtractMoviePath(const std::string& Target) {
  try {
    if (!HasMovieExtension(".", Target)) return {};
    size_t at = Target.find("progid");
    std::string_view rest = std::string_view(Target).substr(at == std::string::npos ? 0 : at);
    static constexpr std::string_view key = "progid=";
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size();) {
      if (rest.compare(i, key.size(), key) == 0) {
        i += key.size();
      } else {
        path += rest[i++];
      }
    }
    return path;
  } catch (...) {
    WriteLog(Target + Ansi("    取得电影ID出错！非法访问！  "));
    return {};
  }
}

int64_t RangeCount(int64_t RangeStart, int64_t RangeEnd) {
  if (RangeStart < 0 || RangeEnd < 0) return -1;
  int64_t span = RangeEnd - RangeStart;  // both are 0 or more: no overflow
  return span == INT64_MAX ? INT64_MAX : span + 1;
}

const std::string& DefaultPage() {
  static const std::string page = Ansi(
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">"
      "<title>vuzodi</title></head><body><h1>jyR</h1><hr><a href=\"" VODSTREAM_MAKER_URL
      "\">jyr影视系统2010</a><br>这是电影传输程序(1.3)，您不能直接访问!</body></html>");
  return page;
}

bool IsSafeName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == ".." || Name.size() > 255) return false;
  for (char c : Name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::optional<MoviePath> SplitMoviePath(std::string_view AnsiPath) {
  // Decoded first: a GBK trail byte may be 0x5C, which is no separator.
  std::optional<std::string> text = Utf8FromAnsi(AnsiPath);
  if (!text || text->size() < 3) return std::nullopt;
  const std::string& s = *text;
  char letter = s[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z' || s[1] != ':' || (s[2] != '\\' && s[2] != '/')) return std::nullopt;
  std::vector<std::string> names;
  size_t start = 3;
  for (;;) {
    size_t sep = s.find_first_of("\\/", start);
    names.push_back(s.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (names.size() < 2 || names[0].size() != 5 || !SameTextAt("Movie", names[0], 1)) return std::nullopt;
  for (const std::string& n : names)
    if (!IsSafeName(n)) return std::nullopt;
  MoviePath result;
  result.Drive = letter;
  result.Names.assign(names.begin() + 1, names.end());
  return result;
}

MovieLookup FindMovieFile(const std::string& AnsiPath, std::string& NativePath) {
  std::optional<MoviePath> path = SplitMoviePath(AnsiPath);
  if (!path) return MovieLookup::Refused;
  std::string root = RunDirectory() + "/drives/" + std::string(1, path->Drive) + "/Movie";
  char realRoot[PATH_MAX];
  if (!::realpath(root.c_str(), realRoot)) return MovieLookup::Missing;
  std::string file = root;
  for (const std::string& n : path->Names) file += "/" + n;
  char realFile[PATH_MAX];
  if (!::realpath(file.c_str(), realFile)) return errno == ELOOP ? MovieLookup::Refused : MovieLookup::Missing;
  std::string inside = std::string(realRoot) == "/" ? "/" : std::string(realRoot) + "/";
  if (std::string_view(realFile).substr(0, inside.size()) != inside) return MovieLookup::Refused;
  struct stat st{};
  if (::stat(realFile, &st) != 0 || S_ISDIR(st.st_mode)) return MovieLookup::Missing;
  if (!S_ISREG(st.st_mode)) return MovieLookup::Refused;
  NativePath = realFile;
  return MovieLookup::Found;
}

}  // namespace vodstream
