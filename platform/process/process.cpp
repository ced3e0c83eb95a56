/*
 * Starts programs with posix_spawn, keeps the pids it started in a mutex-guarded set, and collects
 * them with waitpid into a map of exit codes that waitForExit or takeExitCode hands out once.
 * Lookups by name or by program file read this user's processes from /proc through the replaceable
 * ProcessTableSource. Inside a ProcessTableScope, a thread makes one such reading and reuses it,
 * and spawnProcess and killProcesses patch that reading as they start and end processes.
 * killProcesses sends SIGKILL and then polls, for at most five seconds in all, until each target
 * is reaped or no longer alive.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// Passed to posix_spawn, so each child gets the caller's current environment.
extern char** environ;

namespace platform {
namespace {

// The process table read once for the ProcessTableScopes of this thread.
struct TableScopes {
  // Counts nested scopes on this thread. The table is filled at the first lookup inside the
  // outermost scope and dropped when depth falls back to zero.
  int depth = 0;
  std::optional<std::vector<ProcessEntry>> table;
};
thread_local TableScopes tableScopes;
std::vector<ProcessEntry> scanOwnProcesses();

// A process this thread started or ended, written into its reading of the table.
void noteStarted(pid_t pid, const std::string& name, const std::filesystem::path& program) {
  // Without a reading there is nothing to patch, because the first lookup will scan and find the
  // process anyway.
  if (tableScopes.table) tableScopes.table->push_back({pid, name, program});
}
void noteEnded(pid_t pid) {
  if (!tableScopes.table) return;
  auto& t = *tableScopes.table;
  t.erase(std::remove_if(t.begin(), t.end(), [pid](const ProcessEntry& e) { return e.pid == pid; }), t.end());
}

// Not owned; null selects the built-in /proc scanner.
ProcessTableSource* currentTableSource = nullptr;

std::mutex childrenMutex;
std::set<pid_t>& children() {
  static std::set<pid_t> set;
  return set;
}
// Exit codes of collected children, until waitForExit takes them.
std::map<pid_t, int>& exitCodes() {
  static std::map<pid_t, int> codes;
  return codes;
}

bool isOwnChild(pid_t pid) {
  std::lock_guard lock(childrenMutex);
  return children().count(pid) != 0;
}

// True when the child has been collected (or is not ours to collect).
bool reapChild(pid_t pid, bool block) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD means waitpid has nothing to collect for this pid, for instance after another thread
  // collected it. The pid still leaves the set, so waiters stop instead of polling forever.
  if (r == pid || (r < 0 && errno == ECHILD)) {
    std::lock_guard lock(childrenMutex);
    if (r == pid && children().count(pid)) {
      // A child killed by SIGKILL (9) is stored as 128 + 9 = 137; one that called exit(7) is
      // stored as 7.
      exitCodes()[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    children().erase(pid);
    return true;
  }
  return false;
}

std::string readStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  return line;
}

// The fields after the command's closing parenthesis: state first.
std::vector<std::string> statFields(pid_t pid) {
  std::string line = readStat(pid);
  // Uses the last ')' because the command name may itself contain ')' or spaces. For "42 (a) b) S
  // 1", the fields start at "S".
  auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  std::string f;
  while (rest >> f) fields.push_back(f);
  return fields;
}

// Only A to Z are folded, with no locale, so every other byte must match exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The kernel marks the link of a program whose file was removed or replaced.
std::string withoutDeletedMark(std::string exe) {
  constexpr std::string_view deleted = " (deleted)";
  // For "/tmp/a.exe (deleted)" this gives "/tmp/a.exe". A link that is exactly " (deleted)" is
  // kept whole, because of the strict greater-than test.
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

}  // namespace

pid_t spawnProcess(const std::filesystem::path& program, const SpawnOptions& options) {
  // Collects ended children first, so their codes are stored before the kernel can give their pid
  // to the new child.
  reapChildren();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!options.keepStderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closes descriptors 3 and up in the child, including those opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing else of ours is inherited
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Resets these signals to their default action in the child, and the empty mask clears any
  // blocking inherited from the calling thread.
  for (int s : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = program.filename().string();
  std::vector<char*> argv;
  argv.push_back(arg0.data());
  // Copied because argv needs non-const char pointers, and options is const.
  std::vector<std::string> args = options.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // On failure nothing is recorded and no entry is added to a scope's reading.
  if (rc != 0) return -1;
  {
    std::lock_guard lock(childrenMutex);
    children().insert(pid);
    exitCodes().erase(pid);  // a code left from an earlier process of this pid
  }
  // posix_spawn returns once the program runs (or failed to), so its name is the file's.
  noteStarted(pid, arg0, resolvedProgramPath(program));
  return pid;
}

// The pids are copied under the lock and reaped outside it, because reapChild takes childrenMutex
// itself and std::mutex is not recursive.
void reapChildren() {
  std::vector<pid_t> pids;
  {
    std::lock_guard lock(childrenMutex);
    pids.assign(children().begin(), children().end());
  }
  for (pid_t p : pids) reapChild(p, false);
}

std::optional<int> takeExitCode(pid_t pid) {
  // Only our children are reaped here; for any other pid, this just looks for a code stored
  // earlier.
  if (isOwnChild(pid)) reapChild(pid, false);
  std::lock_guard lock(childrenMutex);
  auto it = exitCodes().find(pid);
  if (it == exitCodes().end()) return std::nullopt;
  const int code = it->second;
  exitCodes().erase(it);
  return code;
}

std::optional<int> waitForExit(pid_t pid) {
  while (true) {
    // Polls without blocking every 10 ms while holding no lock, so a code stored by another
    // thread's reap is still found. If the pid has neither a stored code nor an entry in the set,
    // for example on a second call, the result is nothing.
    reapChild(pid, false);
    {
      std::lock_guard lock(childrenMutex);
      auto it = exitCodes().find(pid);
      if (it != exitCodes().end()) {
        int code = it->second;
        exitCodes().erase(it);
        return code;
      }
      if (!children().count(pid)) return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = statFields(pid);
  if (fields.empty()) return std::nullopt;
  ProcessStat st;
  // Z is a zombie; X and x mark a dead process.
  st.alive = fields[0] != "Z" && fields[0] != "X" && fields[0] != "x";
  // Field 22 of stat; the list starts at field 3.
  if (fields.size() >= 20) st.startTime = std::strtoull(fields[19].c_str(), nullptr, 10);
  return st;
}

pid_t ownProcessId() { return ::getpid(); }

bool processAlive(pid_t pid) {
  auto st = readProcessStat(pid);
  return st && st->alive;
}

unsigned long long processStartTime(pid_t pid) {
  auto st = readProcessStat(pid);
  return st ? st->startTime : 0;
}

ProcessTableScope::ProcessTableScope() { ++tableScopes.depth; }
ProcessTableScope::~ProcessTableScope() {
  // Only the outermost scope drops the reading, so nested scopes share one scan.
  if (--tableScopes.depth == 0) tableScopes.table.reset();
}

std::vector<ProcessEntry> ProcessTableSource::read() { return scanOwnProcesses(); }

ProcessTableSource& processTableSource() {
  static ProcessTableSource proc;
  return currentTableSource ? *currentTableSource : proc;
}

void setProcessTableSource(ProcessTableSource* source) { currentTableSource = source; }

std::vector<ProcessEntry> listOwnProcesses() {
  // Outside any scope, each call scans again. Inside one, a copy is returned, so callers can keep
  // it while noteEnded edits the shared reading.
  if (tableScopes.depth == 0) return processTableSource().read();
  if (!tableScopes.table) tableScopes.table = processTableSource().read();
  return *tableScopes.table;
}

namespace {
std::vector<ProcessEntry> scanOwnProcesses() {
  reapChildren();
  std::vector<ProcessEntry> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  const uid_t me = geteuid();
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    // Only entries that start with 1 to 9 and are all digits count as pids, so "self" and "12abc"
    // are skipped.
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    long pid = std::strtol(n, &end, 10);
    if (*end != '\0') continue;
    std::string base = std::string("/proc/") + n;
    struct stat st {};
    // The owner of /proc/<pid> must equal our effective uid; processes of other users are skipped.
    if (stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
    char buf[4096];
    // readlink adds no terminator, so the string is built from len. One byte of the buffer stays
    // unused.
    ssize_t len = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (len <= 0) continue;  // kernel threads, zombies, foreign processes
    std::string exe = withoutDeletedMark(std::string(buf, static_cast<std::size_t>(len)));
    auto slash = exe.rfind('/');
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    out.push_back({static_cast<pid_t>(pid), std::move(name), std::filesystem::path(std::move(exe))});
  }
  closedir(dir);
  return out;
}
}  // namespace

bool sameProcessName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::vector<pid_t> findProcessesByName(std::string_view name) {
  std::vector<pid_t> pids;
  if (name.empty()) return pids;
  for (const auto& p : listOwnProcesses())
    if (sameProcessName(p.name, name)) pids.push_back(p.pid);
  return pids;
}

bool anyProcessNamed(std::string_view name) { return !findProcessesByName(name).empty(); }

int killProcessesByName(std::string_view name) { return killProcesses(findProcessesByName(name)); }

std::filesystem::path resolvedProgramPath(const std::filesystem::path& program) {
  std::error_code ec;
  // Only the folder is canonicalized and the file name is kept as given. This lets names match
  // without regard to case, and a removed or replaced file still matches. For example, dir/link/x
  // becomes canonical(dir)/x. On error, the unresolved parent folder is used.
  std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(program, ec).parent_path(), ec);
  if (ec) folder = program.parent_path();
  return folder / program.filename();
}

bool runsProgram(const ProcessEntry& process, const std::filesystem::path& resolvedProgram) {
  // The name is compared without regard to ASCII case; the folder must match exactly.
  return sameProcessName(process.name, resolvedProgram.filename().native()) &&
         process.program.parent_path() == resolvedProgram.parent_path();
}

std::vector<pid_t> findProcessesOf(const std::filesystem::path& program) {
  std::vector<pid_t> pids;
  // A path with no file name part, such as one ending in a slash, finds nothing.
  if (program.filename().empty()) return pids;
  const std::filesystem::path resolved = resolvedProgramPath(program);
  for (const auto& p : listOwnProcesses())
    if (runsProgram(p, resolved)) pids.push_back(p.pid);
  return pids;
}

bool anyProcessOf(const std::filesystem::path& program) { return !findProcessesOf(program).empty(); }

int killProcessesOf(const std::filesystem::path& program) { return killProcesses(findProcessesOf(program)); }

std::vector<ProcessEntry> liveProcessesInFolder(const std::filesystem::path& folder) {
  // Appending "x" makes resolvedProgramPath canonicalize the folder itself, which parent_path then
  // recovers. The reading comes straight from the source, bypassing any scope.
  const std::filesystem::path resolved = resolvedProgramPath(folder / "x").parent_path();
  std::vector<ProcessEntry> out;
  for (auto& p : processTableSource().read())
    if (p.program.parent_path() == resolved) out.push_back(std::move(p));
  return out;
}

std::optional<std::filesystem::path> processProgram(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t len = readlink(link.c_str(), buf, sizeof buf - 1);
  if (len <= 0) return std::nullopt;
  return std::filesystem::path(withoutDeletedMark(std::string(buf, static_cast<std::size_t>(len))));
}

int killProcesses(const std::vector<pid_t>& pids) {
  int signalled = 0;
  for (pid_t p : pids)
    if (p != getpid() && kill(p, SIGKILL) == 0) ++signalled;
  using clock = std::chrono::steady_clock;
  // One deadline is shared by all the pids, so together they wait at most about five seconds.
  const auto deadline = clock::now() + std::chrono::seconds(5);
  for (pid_t p : pids) {
    if (p == getpid()) continue;
    while (true) {
      // Our own children must be reaped or they stay zombies. For other processes, processAlive
      // already treats a zombie as gone.
      if (isOwnChild(p)) {
        if (reapChild(p, false)) {
          noteEnded(p);
          break;
        }
      } else if (!processAlive(p)) {
        noteEnded(p);
        break;
      }
      // A pid still alive at the deadline is left in the scope's reading.
      if (clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return signalled;
}

}  // namespace platform
