// Runs the update step on the run folder named by its argument and waits for the program
// it started; for the tests that run the step in a process of its own.
#include <sys/wait.h>

#include <cstdio>

#include "update/updater.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const updater::UpdateResult result = updater::runUpdateStep(argv[1]);
  int status = 0;
  if (result.started > 0) ::waitpid(result.started, &status, 0);
  std::printf("%s\n", result.reason.c_str());
  return result.started > 0 ? 0 : 1;
}
