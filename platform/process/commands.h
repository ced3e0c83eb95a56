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

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // True when the command interpreter started, i.e. the equivalent was spawned.
  virtual bool run(const Command& command) = 0;
};

// Spawns argv through the process layer (argv[0] looked up on PATH when it has no "/")
// and waits for its end when asked to. A command without argv is "not started": one log
// line on stderr, false.
class ProcessCommandRunner : public CommandRunner {
 public:
  bool run(const Command& command) override;
};

// Records every command in order; `starts` decides what run reports (default: started).
class RecordingCommandRunner : public CommandRunner {
 public:
  std::function<bool(const Command&)> starts;
  bool run(const Command& command) override;
  std::vector<Command> commands() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
};

CommandRunner& commandRunner();
void setCommandRunner(CommandRunner* runner);  // nullptr restores the process runner
bool runCommand(const Command& command);       // through commandRunner()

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
