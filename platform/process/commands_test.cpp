/*
 * Runs ProcessCommandRunner against real sh and true programs to check waiting, failed lookups and
 * exit codes. It also checks the recording runner and the nesting of scoped runners through
 * runCommand.
 */
#include "platform/process/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessCommandRunner, WaitsForTheEquivalentToEnd) {
  fs::path dir = fs::temp_directory_path() / ("vodcmd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path marker = dir / "done";
  ProcessCommandRunner runner;
  // The file appears only after a pause, so it exists on return only if run waited.
  Command c = linuxCommand("cmd /c whatever", {"sh", "-c", "sleep 0.3; echo x > \"$0\"", marker.string()});
  EXPECT_EQ(runner.run(c), commandExited(0));
  EXPECT_TRUE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST(ProcessCommandRunner, ReportsNotStartedAndTheExitCode) {
  ProcessCommandRunner runner;
  struct Case {
    Command command;
    CommandResult result;
  } cases[] = {
      {windowsCommand("cmd /c iisreset"), kCommandNotStarted},
      {linuxCommand("x", {"no-such-program-of-vod-here"}), kCommandNotStarted},
      {linuxCommand("x", {"/nonexistent/folder/prog"}), kCommandNotStarted},
      {linuxCommand("x", {"true"}), commandExited(0)},
      {linuxCommand("x", {"sh", "-c", "exit 3"}), commandExited(3)},
      {linuxCommand("x", {"sh", "-c", "kill -9 $$"}), commandExited(128 + 9)},
      {linuxCommand("x", {"sh", "-c", "exit 3"}, false), commandExited(0)},  // not waited for
  };
  // kill -9 $$ ends the shell by signal 9, which is reported as 128 + 9. The last case reports 0
  // although sh exits with 3, because it is not waited for.
  for (const auto& c : cases) {
    const CommandResult r = runner.run(c.command);
    EXPECT_EQ(r, c.result) << c.command.text << " " << (c.command.argv.empty() ? "" : c.command.argv.back());
    EXPECT_EQ(r.succeeded(), c.result.started && c.result.exitCode == 0);
  }
}

TEST(RecordingCommandRunner, RecordsInOrderAndAnswersFromItsRule) {
  RecordingCommandRunner rec;
  // Commands without argv are reported as not started. "second" succeeds without any process being
  // spawned.
  rec.result = [](const Command& c) { return c.argv.empty() ? kCommandNotStarted : commandExited(0); };
  ScopedCommandRunner scope(rec);
  EXPECT_FALSE(runCommand(windowsCommand("first")).started);
  EXPECT_TRUE(runCommand(linuxCommand("second", {"true"})).succeeded());
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(rec.commands()[1].argv, (std::vector<std::string>{"true"}));
}

// outer is installed for the whole test and inner only inside the block; each runner records only
// the commands run while it was current.
TEST(CommandRunner, ScopeRestoresThePreviousRunner) {
  RecordingCommandRunner outer, inner;
  ScopedCommandRunner a(outer);
  {
    ScopedCommandRunner b(inner);
    runCommand(windowsCommand("in"));
  }
  runCommand(windowsCommand("out"));
  EXPECT_EQ(inner.texts(), (std::vector<std::string>{"in"}));
  EXPECT_EQ(outer.texts(), (std::vector<std::string>{"out"}));
}

}  // namespace
}  // namespace platform
