#pragma once
// Windows of our own programs. A program that others read as a window publishes its
// window tree (title, ordered children with their texts) as <pid>.win in a per-user
// folder; readers enumerate the trees of live processes through WindowSystem.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

struct WindowNode {
  std::string text;
  std::vector<WindowNode> children;
};

// VOD_WINDOW_DIR when set, else vod-windows in the account's runtime folder (a private
// $XDG_RUNTIME_DIR, see accountRuntimeFolder), else <temp folder>/vod-windows-<uid>.
std::filesystem::path windowRegistryFolder();
// Creates the folder (mode 0700) when missing. False when it is not a directory of
// our own that nobody else can enter.
bool prepareWindowRegistryFolder();

// Writes (atomically) the window tree of this process. False when it could not.
bool publishWindow(const WindowNode& top);
// Removes this process's window file.
void withdrawWindow();
// Removes the window file (and a half-written one) of a process of ours that has ended,
// as the one who ended it; nothing while it runs.
void withdrawWindowOf(pid_t pid);

std::string serializeWindowTree(const WindowNode& top, pid_t pid, unsigned long long startTime);
struct PublishedWindow {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  WindowNode top;
  std::filesystem::path program;  // whose it is: the writer's /proc/<pid>/exe (readPublishedWindows)
};
std::optional<PublishedWindow> parseWindowTree(std::string_view fileText);

// The published windows of live processes, by pid, each with the program its writer runs
// (a window whose writer's program cannot be read is left out). Files of ended processes
// are passed over, not removed: that is removeStaleWindowFiles' work, off the window's
// thread.
std::vector<PublishedWindow> readPublishedWindows();
// Removes the window files (and half-written ones) of processes that have ended, which a
// killed program leaves behind. Returns how many went.
int removeStaleWindowFiles();

// A window: the owning process (or a fake's top index) and the child indices from
// the top-level window down.
struct WindowHandle {
  long long owner = 0;
  std::vector<std::size_t> path;
  bool operator==(const WindowHandle&) const = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::vector<WindowHandle> topLevelWindows() = 0;
  // Direct children, first to last; empty when the window is gone.
  virtual std::vector<WindowHandle> childWindows(const WindowHandle& window) = 0;
  // Title or text; empty when the window is gone.
  virtual std::string windowText(const WindowHandle& window) = 0;
  // The program whose process shows the top-level window; nothing when not known.
  virtual std::optional<std::filesystem::path> windowProgram(const WindowHandle& top);
  // The windows as they stand now, read once, for a caller that asks many questions in
  // a row (a poll over every download). Its handles are its own.
  virtual std::unique_ptr<WindowSystem> snapshot();
};

// The windows published in the registry folder.
class RegistryWindowSystem : public WindowSystem {
 public:
  std::vector<WindowHandle> topLevelWindows() override;
  std::vector<WindowHandle> childWindows(const WindowHandle& window) override;
  std::string windowText(const WindowHandle& window) override;
  std::optional<std::filesystem::path> windowProgram(const WindowHandle& top) override;
  std::unique_ptr<WindowSystem> snapshot() override;
};

// A fixed set of trees, for tests.
class TreeWindowSystem : public WindowSystem {
 public:
  std::vector<WindowNode> tops;
  std::vector<std::filesystem::path> programs;  // by top; a missing or empty one is not known
  std::vector<WindowHandle> topLevelWindows() override;
  std::vector<WindowHandle> childWindows(const WindowHandle& window) override;
  std::string windowText(const WindowHandle& window) override;
  std::optional<std::filesystem::path> windowProgram(const WindowHandle& top) override;
};

WindowSystem& windowSystem();
void setWindowSystem(WindowSystem* system);  // nullptr restores the registry

}  // namespace platform
