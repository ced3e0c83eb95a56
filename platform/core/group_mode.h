#pragma once
// Files that the cafe's accounts share through the run directory's group (the site's web
// server reads as a member): files 0640 and folders 0750 in that group, each narrowed by
// the umask, never widened.
#include <sys/types.h>

#include <filesystem>

namespace platform {

mode_t currentUmask();
mode_t groupFileMode();    // 0640 less the umask
mode_t groupFolderMode();  // 0750 less the umask
gid_t runDirectoryGroup();  // the run directory's group, else ours

// Gives an open file (or folder) the run directory's group and the mode above. A group
// that is not ours is logged and the file keeps its group. False when the mode is not set.
bool giveGroupMode(int fd, bool folder);
// The same for a path; a link is never followed. Folders get it all the way down.
bool giveGroupMode(const std::filesystem::path& path);
bool giveGroupModeBelow(const std::filesystem::path& folder);

}  // namespace platform
