#pragma once
// Program-wide state of vodmanager that several folders share.
// The flags are read and written from worker threads without a lock; the thread
// handle is started, replaced and joined only on the user-interface thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A collection runs: no second collection starts, no waiting row moves into downloading.
extern std::atomic<bool> autoCollectRunning;
// Set once the collection has waited for the mover: the finished-check starts no mover.
extern std::atomic<bool> queueLoading;
// The mover is in a pass.
extern std::atomic<bool> moverBusy;
// A stop was asked for (toolbar stop, time window, unticking the full-automatic switch).
extern std::atomic<bool> stopRequested;
// Global downloading runs.
extern std::atomic<bool> downloadRunning;

// The running collection thread, if any. Exit asks it to stop through its stop token
// and joins it; a worker must never block on the user-interface thread.
extern std::jthread autoCollectThread;

// Asks the collection thread to stop and joins it. Runs on the user-interface thread.
// While it waits, queued calls of the thread keep being served, so a worker that
// hands a last result to the window cannot hold the join up.
void stopAutoCollectThread();

// Module-level state that start-up creates and exit releases.
struct ProgramGlobals {
  std::vector<std::string> announcementRecord;   // eight texts, empty at start
  std::vector<std::string> announcementParts;    // the announcement reply's parts
  std::vector<std::int64_t> aliasEpisodeSelection;  // the detail window's remembered rows
};
// Null before initProgramGlobals and after onProgramExit.
ProgramGlobals* programGlobals();
void createProgramGlobals();
void releaseProgramGlobals();
