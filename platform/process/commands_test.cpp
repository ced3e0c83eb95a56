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
  EXPECT_TRUE(runner.run(c));
  EXPECT_TRUE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST(ProcessCommandRunner, ReportsNotStarted) {
  ProcessCommandRunner runner;
  EXPECT_FALSE(runner.run(windowsCommand("cmd /c iisreset")));
  EXPECT_FALSE(runner.run(linuxCommand("x", {"no-such-program-of-vod-here"})));
  EXPECT_FALSE(runner.run(linuxCommand("x", {"/nonexistent/folder/prog"})));
}

TEST(RecordingCommandRunner, RecordsInOrderAndAnswersFromItsRule) {
  RecordingCommandRunner rec;
  rec.starts = [](const Command& c) { return !c.argv.empty(); };
  ScopedCommandRunner scope(rec);
  EXPECT_FALSE(runCommand(windowsCommand("first")));
  EXPECT_TRUE(runCommand(linuxCommand("second", {"true"})));
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(rec.commands()[1].argv, (std::vector<std::string>{"true"}));
}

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
