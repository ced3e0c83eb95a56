#pragma once
// Commands of the command interpreter. A command is the exact Windows command line the
// system composes (`text`) and, only where a real Linux equivalent exists, the argv that
// stands in for it. Handlers run commands through the process-wide runner; tests put a
// RecordingCommandRunner in its place.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Command {
  std::string text;               // the Windows command line, UTF-8
  std::vector<std::string> argv;  // the Linux equivalent, spawned without a shell; empty: none
  bool visible = false;           // runs in a visible console window
  bool wait = true;               // the caller waits for its end
};

// A command with no Linux equivalent.
Command windowsCommand(std::string text, bool wait = true);
// A command with one.
Command linuxCommand(std::string text, std::vector<std::string> argv, bool wait = true);

// What became of a command: not started, or started and, when waited for, ended with
// an exit code (128 + the signal's number when a signal ended it).
struct CommandResult {
  bool started = false;  // the command interpreter started, i.e. the equivalent was spawned
  int exitCode = 0;      // 0 for a command that is not waited for
  bool succeeded() const { return started && exitCode == 0; }
  bool operator==(const CommandResult&) const = default;
};
inline constexpr CommandResult kCommandNotStarted{};
inline constexpr CommandResult commandExited(int code) { return {true, code}; }

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult run(const Command& command) = 0;
};

// Spawns argv through the process layer (argv[0] looked up on PATH when it has no "/")
// and waits for its end when asked to. A command without argv is "not started": one log
// line on stderr. A non-zero exit code is logged too.
class ProcessCommandRunner : public CommandRunner {
 public:
  CommandResult run(const Command& command) override;
};

// Records every command in order; `result` decides what run reports (default: started
// and ended with 0).
class RecordingCommandRunner : public CommandRunner {
 public:
  std::function<CommandResult(const Command&)> result;
  CommandResult run(const Command& command) override;
  std::vector<Command> commands() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
};

CommandRunner& commandRunner();
void setCommandRunner(CommandRunner* runner);  // nullptr restores the process runner
CommandResult runCommand(const Command& command);  // through commandRunner()

class ScopedCommandRunner {
 public:
  explicit ScopedCommandRunner(CommandRunner& runner);
  ~ScopedCommandRunner();
  ScopedCommandRunner(const ScopedCommandRunner&) = delete;
  ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;

 private:
  CommandRunner* previous_;
};

}  // namespace platform
