/*
 * Gives files and folders the run directory's group and mode 0640 or 0750, narrowed by the umask.
 * Path and tree calls open each entry without following links, then set group before mode.
 */
#include "platform/core/group_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/core/paths.h"

namespace platform {

mode_t currentUmask() {
  // Read without changing it: the umask is shared by every thread.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value after the six-character prefix is octal; stoul skips the leading tab.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  }
  // Without that line the umask can only be read by setting it, so the lock stops overlapping
  // set-and-restore here.
  static std::mutex m;
  std::lock_guard lock(m);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// With umask 077 this gives 0600.
mode_t groupFileMode() { return 0640 & ~currentUmask(); }
mode_t groupFolderMode() { return 0750 & ~currentUmask(); }

gid_t runDirectoryGroup() {
  struct stat st {};
  return ::stat(runDirectory().c_str(), &st) == 0 ? st.st_gid : ::getegid();
}

bool giveGroupMode(int fd, bool folder) {
  const gid_t group = runDirectoryGroup();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    std::clog << "a shared file keeps the writer's group: the run directory's group is not ours\n";
  }
  // The mode is set even when fchown failed; only fchmod decides the result.
  return ::fchmod(fd, folder ? groupFolderMode() : groupFileMode()) == 0;
}

bool giveGroupMode(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; the type check then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
            giveGroupMode(fd, S_ISDIR(st.st_mode));
  ::close(fd);
  return ok;
}

bool giveGroupModeBelow(const std::filesystem::path& folder) {
  bool ok = giveGroupMode(folder);
  std::error_code ec;
  // The first error ends the walk and makes the result false.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!giveGroupMode(it->path())) ok = false;
  }
  return ok && !ec;
}

}  // namespace platform
