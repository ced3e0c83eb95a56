/*
 * Publishes this process's window tree as a file named after its pid in a per-user private folder,
 * and reads the trees of other live processes back. A publisher serializes the tree as a magic
 * line, a "pid <pid> <start time>" line and one pre-order "<depth>\t<text>" line per node. It
 * writes to a hidden temporary file and renames it into place. Readers accept a file only when it
 * is a regular file of their own user, parses cleanly, and names a live process whose start time
 * matches. RegistryWindowSystem re-reads the file on every query, a snapshot reads it once into a
 * TreeWindowSystem, and windowSystem() hands out whichever one setWindowSystem last installed.
 */
#include "platform/process/windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/process/process.h"

namespace platform {
namespace {

// First line of every file; parseWindowTree rejects any text whose first line differs.
constexpr std::string_view kMagic = "vodwin 1";
// Bounds both the bytes read from disk and the text parseWindowTree accepts.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Counts node lines only, that is, every line after the magic and pid lines.
constexpr std::size_t kMaxNodes = 2000;
// parseWindowTree rejects a deeper line, and copyTree stops descending at this depth, so copied
// trees stay parseable.
constexpr std::size_t kMaxDepth = 32;

// Newline and carriage return are escaped so a node's text never spans lines, and backslash is
// doubled so unescapeText can undo it; "a\tb" becomes the four characters a, backslash, t, b.
std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Any escape other than the four escapeText writes, or a lone trailing backslash, yields nothing,
// which makes parseWindowTree reject the whole file.
std::optional<std::string> unescapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Writes the node, then its children in order, so a top "A" with one child "B" gives
// "0\tA\n1\tB\n".
void writeNode(std::string& out, const WindowNode& n, std::size_t depth) {
  out += std::to_string(depth);
  out += '\t';
  out += escapeText(n.text);
  out += '\n';
  for (const auto& c : n.children) writeNode(out, c, depth + 1);
}

// Accepts 1 to 20 decimal digits, with no sign or spaces; callers apply their own bounds to the
// value.
bool parseUnsigned(std::string_view s, unsigned long long& v) {
  if (s.empty() || s.size() > 20) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps the open from waiting
// on a FIFO. The checks run on the opened descriptor, so they apply to the very file that is then
// read.
std::optional<std::string> readOwnFile(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried instead of being taken as end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Re-checked while reading, because the file may have grown after fstat.
    if (text.size() > kMaxFileBytes) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

std::filesystem::path windowFile(pid_t pid) {
  return windowRegistryFolder() / (std::to_string(pid) + ".win");
}

// The window tree in <pid>.win when its process is the live one that wrote it.
std::optional<WindowNode> loadWindowOf(long long pid, const std::optional<ProcessStat>& stat) {
  // The caller passes the stat it already read, so readPublishedWindows does not read it twice.
  if (!stat || !stat->alive) return std::nullopt;
  auto text = readOwnFile(windowFile(static_cast<pid_t>(pid)));
  if (!text) return std::nullopt;
  auto w = parseWindowTree(*text);
  // The pid written inside the file must match the pid in its name.
  if (!w || w->pid != pid) return std::nullopt;
  // A start time of 0 in the file skips this check; otherwise a mismatch means the pid now belongs
  // to a different process.
  if (w->startTime != 0 && stat->startTime != w->startTime) return std::nullopt;
  return std::move(w->top);
}

// The live window tree of one process, or nothing.
std::optional<WindowNode> loadWindowOf(long long pid) {
  // The folder must be private before any file in it is trusted enough to read.
  if (pid <= 0 || !isPrivateFolder(windowRegistryFolder())) return std::nullopt;
  return loadWindowOf(pid, readProcessStat(static_cast<pid_t>(pid)));
}

// Reads each window through the virtual interface; a node at kMaxDepth is kept, but its children
// are dropped.
WindowNode copyTree(WindowSystem& windows, const WindowHandle& window, std::size_t depth) {
  WindowNode node{windows.windowText(window), {}};
  if (depth < kMaxDepth)
    for (const auto& child : windows.childWindows(window)) node.children.push_back(copyTree(windows, child, depth + 1));
  return node;
}

// An empty path yields the top itself; any index beyond a node's children yields null.
const WindowNode* walk(const WindowNode& top, const std::vector<std::size_t>& path) {
  const WindowNode* n = &top;
  for (std::size_t i : path) {
    if (i >= n->children.size()) return nullptr;
    n = &n->children[i];
  }
  return n;
}

// Each child's handle is the parent's handle with the child index appended, so children of {7,
// {0}} are {7, {0,0}}, {7, {0,1}}, and so on. A null node gives no children.
std::vector<WindowHandle> childHandles(const WindowNode* node, const WindowHandle& parent) {
  std::vector<WindowHandle> out;
  if (!node) return out;
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    WindowHandle h = parent;
    h.path.push_back(i);
    out.push_back(std::move(h));
  }
  return out;
}

// Not owned here; while it is null, windowSystem() returns the registry.
WindowSystem* currentSystem = nullptr;

}  // namespace

std::filesystem::path windowRegistryFolder() {
  // A non-empty override wins, and an empty one is ignored.
  if (const char* d = std::getenv("VOD_WINDOW_DIR"); d && *d) return d;
  if (const auto runtime = accountRuntimeFolder()) return *runtime / "vod-windows";
  return tempFolder() / ("vod-windows-" + std::to_string(geteuid()));
}

bool prepareWindowRegistryFolder() {
  return makePrivateFolder(windowRegistryFolder());
}

std::string serializeWindowTree(const WindowNode& top, pid_t pid, unsigned long long startTime) {
  std::string out(kMagic);
  out += '\n';
  out += "pid " + std::to_string(pid) + " " + std::to_string(startTime) + "\n";
  writeNode(out, top, 0);
  return out;
}

// Each line, including the last one, must end in a newline, so a file cut short partway through is
// rejected.
std::optional<PublishedWindow> parseWindowTree(std::string_view text) {
  if (text.size() > kMaxFileBytes) return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;  // a cut file
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Requires the magic line, the pid line and at least the top node.
  if (lines.size() < 3 || lines[0] != kMagic) return std::nullopt;

  PublishedWindow w;
  std::string_view head = lines[1];
  if (head.substr(0, 4) != "pid ") return std::nullopt;
  head.remove_prefix(4);
  auto sp = head.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  unsigned long long pid = 0;
  // The pid must be non-zero and fit a positive 32-bit pid_t.
  if (!parseUnsigned(head.substr(0, sp), pid) || pid == 0 || pid > 0x7fffffff) return std::nullopt;
  if (!parseUnsigned(head.substr(sp + 1), w.startTime)) return std::nullopt;
  w.pid = static_cast<pid_t>(pid);

  // Pre-order lines "<depth>\t<text>"; the stack holds the open ancestors.
  std::vector<WindowNode*> stack;
  if (lines.size() - 2 > kMaxNodes) return std::nullopt;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto tab = lines[i].find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    unsigned long long depth = 0;
    if (!parseUnsigned(lines[i].substr(0, tab), depth) || depth > kMaxDepth) return std::nullopt;
    auto t = unescapeText(lines[i].substr(tab + 1));
    if (!t) return std::nullopt;
    // The first node line must have depth 0 and becomes the top.
    if (i == 2) {
      if (depth != 0) return std::nullopt;
      w.top.text = std::move(*t);
      stack.push_back(&w.top);
      continue;
    }
    if (depth == 0 || depth > stack.size()) return std::nullopt;
    stack.resize(depth);
    WindowNode* parent = stack.back();
    parent->children.push_back(WindowNode{std::move(*t), {}});
    stack.push_back(&parent->children.back());
  }
  return w;
}

// Readers see either the whole old file or the whole new one, because the new text goes to a
// temporary file first and rename replaces the target in one step.
bool publishWindow(const WindowNode& top) {
  if (!prepareWindowRegistryFolder()) return false;
  const pid_t me = getpid();
  std::string text = serializeWindowTree(top, me, processStartTime(me));
  auto dir = windowRegistryFolder();
  // The leading dot and .tmp suffix keep readPublishedWindows from taking the file, while
  // removeStaleWindowFiles still finds its pid.
  auto tmp = dir / ("." + std::to_string(me) + ".win.tmp");
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  // Loops over partial writes and retries interrupted ones; any other failure removes the
  // temporary file.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
  if (rename(tmp.c_str(), windowFile(me).c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Errors are ignored, including a file that does not exist.
void withdrawWindow() { unlink(windowFile(getpid()).c_str()); }

void withdrawWindowOf(pid_t pid) {
  // Does nothing while the process still runs, so only an ended process loses its files.
  if (pid <= 0 || processAlive(pid) || !isPrivateFolder(windowRegistryFolder())) return;
  unlink(windowFile(pid).c_str());
  unlink((windowRegistryFolder() / ("." + std::to_string(pid) + ".win.tmp")).c_str());
}

// Lists only names that are all digits followed by ".win". Each process's stat is read once and
// reused for the start-time check and for the result.
std::vector<PublishedWindow> readPublishedWindows() {
  std::vector<PublishedWindow> out;
  auto dir = windowRegistryFolder();
  if (!isPrivateFolder(dir)) return out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    // Requires at least one character before ".win".
    if (name.size() < 5 || name.substr(name.size() - 4) != ".win") continue;
    unsigned long long pid = 0;
    if (!parseUnsigned(name.substr(0, name.size() - 4), pid) || pid == 0 || pid > 0x7fffffff) continue;
    const std::optional<ProcessStat> stat = readProcessStat(static_cast<pid_t>(pid));
    if (!stat || !stat->alive) continue;  // left by a process that was killed
    if (auto top = loadWindowOf(static_cast<long long>(pid), stat)) {
      std::optional<std::filesystem::path> program = processProgram(static_cast<pid_t>(pid));
      if (!program) continue;  // whose it is cannot be told
      PublishedWindow w;
      w.pid = static_cast<pid_t>(pid);
      w.startTime = stat->startTime;
      w.top = std::move(*top);
      w.program = std::move(*program);
      out.push_back(std::move(w));
    }
  }
  closedir(d);
  // readdir gives no order, so results are sorted by pid.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

// Collects matching names first and unlinks them only after closedir, so the folder does not
// change while it is being listed.
int removeStaleWindowFiles() {
  auto dir = windowRegistryFolder();
  if (!isPrivateFolder(dir)) return 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    // "<pid>.win", or ".<pid>.win.tmp" that a writer killed in the middle left.
    std::string_view name = e->d_name;
    std::string_view pidText = name;
    // ".1234.win.tmp" yields "1234"; a length above 9 leaves at least one character between the
    // dot and ".win.tmp".
    if (pidText.size() > 9 && pidText.substr(0, 1) == "." && pidText.substr(pidText.size() - 8) == ".win.tmp")
      pidText = pidText.substr(1, pidText.size() - 9);
    else if (pidText.size() > 4 && pidText.substr(pidText.size() - 4) == ".win")
      pidText = pidText.substr(0, pidText.size() - 4);
    else
      continue;
    unsigned long long pid = 0;
    if (!parseUnsigned(pidText, pid) || pid == 0 || pid > 0x7fffffff) continue;
    const std::optional<ProcessStat> stat = readProcessStat(static_cast<pid_t>(pid));
    bool gone = !stat || !stat->alive;
    // Only a finished ".win" file carries a start time to compare against, so a temporary file of
    // a live pid is kept.
    if (!gone && name.back() == 'n') {
      // A live pid that is not the writer's any more (the pid was used again).
      if (auto text = readOwnFile(dir / std::string(name)))
        if (auto w = parseWindowTree(*text); w && w->startTime != 0 && w->startTime != stat->startTime) gone = true;
    }
    if (gone) stale.emplace_back(name);
  }
  closedir(d);
  int removed = 0;
  for (const auto& name : stale)
    if (unlink((dir / name).c_str()) == 0) ++removed;
  return removed;
}

// Base implementation; knows no program for any window.
std::optional<std::filesystem::path> WindowSystem::windowProgram(const WindowHandle&) { return std::nullopt; }

// In the copy, each top-level window's index becomes its owner. An unknown program is stored as an
// empty path, which TreeWindowSystem::windowProgram reports as nothing.
std::unique_ptr<WindowSystem> WindowSystem::snapshot() {
  auto copy = std::make_unique<TreeWindowSystem>();
  for (const auto& top : topLevelWindows()) {
    copy->tops.push_back(copyTree(*this, top, 0));
    copy->programs.push_back(windowProgram(top).value_or(std::filesystem::path()));
  }
  return copy;
}

// Takes each file's tree as read once, instead of re-reading it for every node the way copyTree
// over this class would.
std::unique_ptr<WindowSystem> RegistryWindowSystem::snapshot() {
  auto copy = std::make_unique<TreeWindowSystem>();
  for (auto& w : readPublishedWindows()) {
    copy->tops.push_back(std::move(w.top));
    copy->programs.push_back(std::move(w.program));
  }
  return copy;
}

// Handles carry the pid as their owner, so later queries reload that pid's file.
std::vector<WindowHandle> RegistryWindowSystem::topLevelWindows() {
  std::vector<WindowHandle> out;
  for (const auto& w : readPublishedWindows()) out.push_back(WindowHandle{w.pid, {}});
  return out;
}

// Re-reads and re-validates the file on every call, so the path is resolved against the tree as it
// stands now.
std::vector<WindowHandle> RegistryWindowSystem::childWindows(const WindowHandle& window) {
  auto top = loadWindowOf(window.owner);
  if (!top) return {};
  return childHandles(walk(*top, window.path), window);
}

std::string RegistryWindowSystem::windowText(const WindowHandle& window) {
  auto top = loadWindowOf(window.owner);
  if (!top) return {};
  const WindowNode* n = walk(*top, window.path);
  return n ? n->text : std::string();
}

// Reports the program only while the process has a valid live window file.
std::optional<std::filesystem::path> RegistryWindowSystem::windowProgram(const WindowHandle& top) {
  if (!loadWindowOf(top.owner)) return std::nullopt;
  return processProgram(static_cast<pid_t>(top.owner));
}

// Here an owner is an index into tops, not a pid.
std::vector<WindowHandle> TreeWindowSystem::topLevelWindows() {
  std::vector<WindowHandle> out;
  for (std::size_t i = 0; i < tops.size(); ++i) out.push_back(WindowHandle{static_cast<long long>(i), {}});
  return out;
}

std::vector<WindowHandle> TreeWindowSystem::childWindows(const WindowHandle& window) {
  // An owner outside tops yields no children, as if the window were gone.
  if (window.owner < 0 || static_cast<std::size_t>(window.owner) >= tops.size()) return {};
  return childHandles(walk(tops[static_cast<std::size_t>(window.owner)], window.path), window);
}

std::string TreeWindowSystem::windowText(const WindowHandle& window) {
  if (window.owner < 0 || static_cast<std::size_t>(window.owner) >= tops.size()) return {};
  const WindowNode* n = walk(tops[static_cast<std::size_t>(window.owner)], window.path);
  return n ? n->text : std::string();
}

// An empty stored path counts as not known.
std::optional<std::filesystem::path> TreeWindowSystem::windowProgram(const WindowHandle& top) {
  if (top.owner < 0 || static_cast<std::size_t>(top.owner) >= programs.size() ||
      programs[static_cast<std::size_t>(top.owner)].empty())
    return std::nullopt;
  return programs[static_cast<std::size_t>(top.owner)];
}

WindowSystem& windowSystem() {
  // Built on first use and used whenever no other system is installed.
  static RegistryWindowSystem registry;
  return currentSystem ? *currentSystem : registry;
}

void setWindowSystem(WindowSystem* system) { currentSystem = system; }

}  // namespace platform
