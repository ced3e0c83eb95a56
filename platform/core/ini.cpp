#include "platform/core/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/text.h"

namespace platform {
namespace {

std::mutex& profileMutex() {
  static std::mutex m;
  return m;
}

struct Line {
  std::string raw;         // GBK bytes without the line end
  std::string terminator;  // "\r\n", "\n", "\r" or "" (last line)
};

std::vector<Line> splitLines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t lf = bytes.find('\n', pos);
    Line line;
    if (lf == std::string::npos) {
      line.raw = bytes.substr(pos);
      pos = bytes.size();
    } else {
      line.raw = bytes.substr(pos, lf - pos);
      line.terminator = "\n";
      pos = lf + 1;
    }
    if (!line.raw.empty() && line.raw.back() == '\r') {
      line.raw.pop_back();
      line.terminator.insert(line.terminator.begin(), '\r');
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string_view trimSpaces(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

enum class Kind { Other, Section, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string name;       // section name or key, UTF-8
  std::string_view rawKey;    // key bytes as in the file
  std::string_view rawValue;  // value bytes as in the file
};

// "=" (0x3D) and "[" at the start can never be GBK trail bytes; "]" can, so the
// section name is looked for in the decoded text.
Parsed parseLine(const std::string& raw) {
  Parsed p;
  std::string_view t = trimSpaces(raw);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::string decoded = gbkToUtf8(t.substr(1));
    std::size_t close = decoded.find(']');
    if (close != std::string::npos) decoded.resize(close);
    p.kind = Kind::Section;
    p.name = std::string(trimSpaces(decoded));
    return p;
  }
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.rawKey = trimSpaces(t.substr(0, eq));
  if (p.rawKey.empty()) return p;
  p.kind = Kind::Key;
  p.rawValue = trimSpaces(t.substr(eq + 1));
  p.name = gbkToUtf8(p.rawKey);
  return p;
}

// Reads the whole file. False when it exists but cannot be read.
bool readFile(const std::filesystem::path& file, std::string& out, bool& exists) {
  out.clear();
  exists = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  exists = true;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int cause = errno;
      ::close(fd);
      errno = cause;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// One pair of matching quotes around the whole value goes, as the profile calls drop it.
// Neither quote byte can be a GBK trail byte.
std::string_view withoutQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string> readProfileValue(const std::filesystem::path& file, std::string_view section,
                                            std::string_view key) {
  std::lock_guard<std::mutex> lock(profileMutex());
  std::string bytes;
  bool exists = false;
  if (!readFile(file, bytes, exists) || !exists) return std::nullopt;
  std::string wantedKey(trimSpaces(key));
  std::string wantedSection(trimSpaces(section));
  bool inSection = false;
  for (const Line& line : splitLines(bytes)) {
    Parsed p = parseLine(line.raw);
    if (p.kind == Kind::Section) {
      inSection = equalsNoCase(p.name, wantedSection);
    } else if (p.kind == Kind::Key && inSection && equalsNoCase(p.name, wantedKey)) {
      return gbkToUtf8(withoutQuotes(p.rawValue));
    }
  }
  return std::nullopt;
}

std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
  std::optional<std::string> v = readProfileValue(file, section, key);
  return v ? *v : std::string(defaultValue);
}

namespace {

bool validEntry(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view k = trimSpaces(key);
  if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;
  // The file is GBK: a text it cannot hold is refused, never stored with '?' in its place.
  if (!gbkHolds(section) || !gbkHolds(key) || !gbkHolds(value)) return false;
  if (k.empty() || k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';') return false;
  return trimSpaces(section).find(']') == std::string_view::npos;
}

// One key's write applied to the lines in memory, exactly as a write of the file would.
void setKey(std::vector<Line>& lines, const std::string& wantedSection, const std::string& wantedKey,
            const std::string& gbkValue) {
  bool inSection = false;       // inside any section of that name
  bool inFirstSection = false;  // inside the first one, which takes a new key
  std::size_t sectionAt = std::string::npos;
  std::size_t lastInSection = std::string::npos;  // its last non-blank line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Parsed p = parseLine(lines[i].raw);
    if (p.kind == Kind::Section) {
      inSection = equalsNoCase(p.name, wantedSection);
      inFirstSection = inSection && sectionAt == std::string::npos;
      if (inFirstSection) sectionAt = lastInSection = i;
      continue;
    }
    if (inSection && p.kind == Kind::Key && equalsNoCase(p.name, wantedKey)) {
      lines[i].raw = std::string(p.rawKey) + "=" + gbkValue;
      lines[i].terminator = "\r\n";
      return;
    }
    if (inFirstSection && !trimSpaces(lines[i].raw).empty()) lastInSection = i;
  }

  Line added{utf8ToGbk(wantedKey) + "=" + gbkValue, "\r\n"};
  if (sectionAt != std::string::npos) {
    if (lines[lastInSection].terminator.empty()) lines[lastInSection].terminator = "\r\n";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastInSection + 1), added);
  } else {
    if (!lines.empty() && lines.back().terminator.empty()) lines.back().terminator = "\r\n";
    lines.push_back({"[" + utf8ToGbk(wantedSection) + "]", "\r\n"});
    lines.push_back(added);
  }
}

}  // namespace

bool writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  return writeProfileStrings(file, section, {{std::string(key), std::string(value)}});
}

bool writeProfileStrings(const std::filesystem::path& file, std::string_view section, const ProfileEntries& entries,
                         std::string* fileError) {
  const auto failed = [fileError] {
    if (fileError) *fileError = failureReasonText(errno);
    return false;
  };
  bool all = true;
  std::vector<const std::pair<std::string, std::string>*> valid;
  valid.reserve(entries.size());
  for (const auto& e : entries) {
    if (validEntry(section, e.first, e.second))
      valid.push_back(&e);
    else
      all = false;
  }
  if (valid.empty()) return all;

  std::lock_guard<std::mutex> lock(profileMutex());
  std::string bytes;
  bool exists = false;
  if (!readFile(file, bytes, exists)) return failed();
  std::vector<Line> lines = splitLines(bytes);
  const std::string wantedSection(trimSpaces(section));
  for (const auto* e : valid) setKey(lines, wantedSection, std::string(trimSpaces(e->first)), utf8ToGbk(e->second));

  std::string out;
  out.reserve(bytes.size() + 256);
  for (const Line& line : lines) {
    out += line.raw;
    out += line.terminator;
  }
  // A file there keeps its mode and group; a new one is shared through its folder's group.
  if (!writeFileDurably(file, out, NewFileMode::Shared)) return failed();
  return all;
}

}  // namespace platform
