#pragma once
// The update step: swap the downloaded vodmanager into place and start it again.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

// The folder of this program's own executable.
std::filesystem::path runDirectory();

// One name of a path taken from outside: not empty, not "." or "..", no "/", "\", NUL or
// control characters (C0, DEL, C1), at most 255 bytes of UTF-8.
bool isSafeName(std::string_view utf8);

// NAME from update.ini as UTF-8: the first line (ended by LF, NUL or Ctrl-Z; a CR before
// the LF dropped), decoded from GBK. Empty when the file is missing, unreadable or the
// line is not valid GBK.
std::string readHandOffName(const std::filesystem::path& ini);

// Renames from to to; fails, changing nothing, when to exists.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Starts program without arguments in workDir: no shell, a new session, stdio on
// /dev/null. The pid, or -1 when it did not start.
pid_t startProgram(const std::filesystem::path& program, const std::filesystem::path& workDir);

// True while a live process runs the file (its /proc/<pid>/exe is that file).
bool programRunning(const std::filesystem::path& program);

struct UpdateResult {
  pid_t started = -1;  // the new program, -1 when none was started
  std::string reason;  // why not, for the administrator; empty when it runs
  // The old program when it is still in place and not running, to be started again.
  std::filesystem::path oldProgram;
};

// The whole step on the files of run: delete run/NAME and update.ini, rename NAME.tmp to
// NAME without replacing anything and start it when the rename succeeded. NAME.tmp is
// opened once, without following a link, and that file is checked (a regular file of this
// account with no other link), made executable, and started itself, whatever stands at
// either name by then. While a process still runs run/NAME, or when NAME.tmp fails the
// check, nothing is changed at all.
UpdateResult runUpdateStep(const std::filesystem::path& run);
// The pid of runUpdateStep.
pid_t performUpdate(const std::filesystem::path& run);

}  // namespace updater
