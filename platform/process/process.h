#pragma once
// Processes of our own user: start without a shell, find and end by the program file
// they run (or by executable name).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::filesystem::path workingFolder;  // empty: the caller's
  std::vector<std::string> args;        // after argv[0]
  bool keepStderr = false;              // stderr stays the caller's (for the child's own log lines)
};

// posix_spawn of `program` (argv[0] is its file name), no shell, a new session,
// stdin/stdout/stderr on /dev/null (stderr kept when asked), no other descriptor inherited. Returns the pid, or -1 when it did not start.
pid_t spawnProcess(const std::filesystem::path& program, const SpawnOptions& options = {});

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;               // basename of /proc/<pid>/exe, " (deleted)" stripped
  std::filesystem::path program;  // the whole of /proc/<pid>/exe, " (deleted)" stripped
};

// Running processes of our own user (zombies left out), in /proc order.
std::vector<ProcessEntry> listOwnProcesses();

// Where the process table is read from: /proc unless a test puts another in its place
// (to count the reads, or to wrap them).
class ProcessTableSource {
 public:
  virtual ~ProcessTableSource() = default;
  virtual std::vector<ProcessEntry> read();  // a full scan of /proc
};
ProcessTableSource& processTableSource();
void setProcessTableSource(ProcessTableSource* source);  // nullptr restores /proc

// While one lives on a thread, that thread reads the process table once and its name
// lookups share that reading: a pass or a tick that asks about many rows costs one
// scan. What this thread starts or ends through this layer meanwhile is written into
// that reading, so it shows at the next lookup without a new scan.
class ProcessTableScope {
 public:
  ProcessTableScope();
  ~ProcessTableScope();
  ProcessTableScope(const ProcessTableScope&) = delete;
  ProcessTableScope& operator=(const ProcessTableScope&) = delete;
};

// Executable names compared without regard to ASCII letter case.
bool sameProcessName(std::string_view a, std::string_view b);

// Pids of our own processes whose executable name is `name` (case ignored).
std::vector<pid_t> findProcessesByName(std::string_view name);
bool anyProcessNamed(std::string_view name);

// SIGKILL to every process of that name, then waits (bounded) until each is gone,
// reaping our own children. Returns how many were signalled.
int killProcessesByName(std::string_view name);

// The file `program` as /proc/<pid>/exe names it: its folder with every link resolved.
std::filesystem::path resolvedProgramPath(const std::filesystem::path& program);
// True when the process runs the file `program` (as resolvedProgramPath gives it): the
// same folder and the same file name, ASCII letter case ignored. A file replaced or
// removed since the start is still the one at that path.
bool runsProgram(const ProcessEntry& process, const std::filesystem::path& resolvedProgram);

// The same lookups and end as above, by the program file instead of the name alone: a
// file of that name elsewhere (another run directory's) is another program.
std::vector<pid_t> findProcessesOf(const std::filesystem::path& program);
bool anyProcessOf(const std::filesystem::path& program);
int killProcessesOf(const std::filesystem::path& program);
// SIGKILL to each of these pids and the bounded wait as above.
int killProcesses(const std::vector<pid_t>& pids);

// Our processes whose program lies directly in `folder`, from a reading of the table made
// now (a scope's earlier reading is not used).
std::vector<ProcessEntry> liveProcessesInFolder(const std::filesystem::path& folder);

// The program a live process of ours runs, " (deleted)" stripped; nothing when unknown.
std::optional<std::filesystem::path> processProgram(pid_t pid);

// This process's own pid (for names of its temporary files).
pid_t ownProcessId();

// True while the pid is a live process (not a zombie).
bool processAlive(pid_t pid);

// What one read of /proc/<pid>/stat tells; nothing when there is no such process.
struct ProcessStat {
  bool alive = false;                 // not a zombie
  unsigned long long startTime = 0;   // as processStartTime
};
std::optional<ProcessStat> readProcessStat(pid_t pid);

// The kernel's start time of the process (clock ticks since boot), 0 when unknown.
// Together with the pid it names one process even after pid reuse.
unsigned long long processStartTime(pid_t pid);

// Collects the exit status of spawned children that have ended.
void reapChildren();

// Waits until the spawned child ends; its exit code (128 + the signal's number when a
// signal ended it), or nothing when it is no child of ours.
std::optional<int> waitForExit(pid_t pid);
// The exit code (as waitForExit gives it) of a spawned child that has ended, taken once;
// nothing while it runs, once taken, or when it is no child of ours. Does not wait.
std::optional<int> takeExitCode(pid_t pid);

}  // namespace platform
