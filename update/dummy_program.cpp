// Stands in for vodmanager in the tests: notes in its working folder that it ran, and
// with how many arguments.
#include <cstdio>

int main(int argc, char**) {
  std::FILE* f = std::fopen("started.txt", "w");
  if (!f) return 1;
  std::fprintf(f, "%d\n", argc - 1);
  std::fclose(f);
  return 0;
}
