// Preloaded into a test's updater: renames VOD_SWAP_FROM over VOD_SWAP_TO just before a
// program is started, as another process of the account could.
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
void swapNow() {
  const char* from = std::getenv("VOD_SWAP_FROM");
  const char* to = std::getenv("VOD_SWAP_TO");
  if (from && to) std::rename(from, to);
}
}  // namespace

extern "C" int fexecve(int fd, char* const argv[], char* const envp[]) {
  swapNow();
  static auto real = reinterpret_cast<int (*)(int, char* const[], char* const[])>(dlsym(RTLD_NEXT, "fexecve"));
  return real(fd, argv, envp);
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  swapNow();
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
  static auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  return real(pid, path, actions, attr, argv, envp);
}
