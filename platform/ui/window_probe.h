#pragma once
// A probe of the window's thread: how long it goes without reaching its event loop.
// A thread of the probe posts a small call to the window's thread every 5 ms (the next
// one only once the last has run); each call that runs tells how long it waited (the
// wall time of the task that held the thread) and the window thread's CPU time since the
// call before. The figures go to a file every 10 s and at the end, written by the probe's
// thread. vodmanager starts it when VOD_WINDOW_PROBE names that file.
#include <filesystem>

namespace platform {

struct WindowProbeFigures {
  long samples = 0;
  double longestWaitMs = 0;  // wall time a posted call waited
  double longestCpuMs = 0;   // CPU time of the window's thread between two calls
  long waitsOver20Ms = 0, waitsOver50Ms = 0, cpuOver20Ms = 0;
};

// Starts the probe on the calling (window's) thread when VOD_WINDOW_PROBE is set. It
// runs until stopWindowProbe or the end of the program.
void startWindowProbeFromEnvironment();
void startWindowProbe(const std::filesystem::path& reportFile);
// Stops it and writes the report a last time.
void stopWindowProbe();
WindowProbeFigures windowProbeFigures();

}  // namespace platform
