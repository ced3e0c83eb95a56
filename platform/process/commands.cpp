/*
 * Turns commands into child processes or into recordings. runCommand hands each command to the
 * runner installed through setCommandRunner or ScopedCommandRunner, or to a process-wide
 * ProcessCommandRunner when none is installed. ProcessCommandRunner looks up argv[0], spawns it
 * without a shell and, when asked to, waits for its exit code. RecordingCommandRunner stores each
 * command under a mutex and reports what its result callback says. The installed runner is a
 * single atomic pointer shared by all threads.
 */
#include "platform/process/commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/process/process.h"

namespace platform {
namespace {

// Null means the process runner. Only the pointer is stored, so an installed runner must outlive
// its installation.
std::atomic<CommandRunner*> currentRunner{nullptr};

ProcessCommandRunner& processRunner() {
  static ProcessCommandRunner runner;
  return runner;
}

// A name containing "/" is returned as given, without checking it. Otherwise each PATH entry is
// tried in order and the first executable match wins; empty entries, as in "a::b", are skipped.
// Because of the <= test the last entry is tried too. Example: "/usr/bin:/bin" (13 chars) tries
// "/usr/bin", then "/bin", and then start becomes 14 and the loop ends.
std::filesystem::path findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

Command windowsCommand(std::string text, bool wait) {
  Command c;
  c.text = std::move(text);
  c.wait = wait;
  return c;
}

Command linuxCommand(std::string text, std::vector<std::string> argv, bool wait) {
  Command c;
  c.text = std::move(text);
  c.argv = std::move(argv);
  c.wait = wait;
  return c;
}

CommandResult ProcessCommandRunner::run(const Command& command) {
  if (command.argv.empty()) {
    std::clog << "command not started (no equivalent here): " << command.text << "\n";
    return kCommandNotStarted;
  }
  std::filesystem::path program = findProgram(command.argv.front());
  if (program.empty()) {
    std::clog << "command not started (program not found): " << command.argv.front() << "\n";
    return kCommandNotStarted;
  }
  SpawnOptions options;
  options.args.assign(command.argv.begin() + 1, command.argv.end());
  pid_t pid = spawnProcess(program, options);
  if (pid < 0) {
    std::clog << "command not started: " << command.argv.front() << "\n";
    return kCommandNotStarted;
  }
  // Reports started with exit code 0 while the child may still be running; its exit status is not
  // collected here.
  if (!command.wait) return commandExited(0);
  // A child whose status was lost counts as failed.
  const int code = waitForExit(pid).value_or(-1);
  if (code != 0) std::clog << "command failed (exit code " << code << "): " << command.text << "\n";
  return commandExited(code);
}

CommandResult RecordingCommandRunner::run(const Command& command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }
  // The lock is released before result is called, so the callback can call commands() or texts()
  // without deadlocking.
  return result ? result(command) : commandExited(0);
}

std::vector<Command> RecordingCommandRunner::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> RecordingCommandRunner::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.text);
  return out;
}

void RecordingCommandRunner::clear() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

CommandRunner& commandRunner() {
  CommandRunner* r = currentRunner.load();
  return r ? *r : processRunner();
}

void setCommandRunner(CommandRunner* runner) { currentRunner.store(runner); }

CommandResult runCommand(const Command& command) { return commandRunner().run(command); }

// The previous pointer, which may be null, is saved so the destructor reinstates it, which lets
// scopes nest.
ScopedCommandRunner::ScopedCommandRunner(CommandRunner& runner) : previous_(currentRunner.load()) {
  setCommandRunner(&runner);
}

ScopedCommandRunner::~ScopedCommandRunner() { setCommandRunner(previous_); }

}  // namespace platform
