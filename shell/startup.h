#pragma once
// vodmanager's life: the program entry, the start-up sequence of the main window,
// the single-instance marker and the exit path.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class MainWindow;
struct AnnouncementOutcome;

// The program entry: runs the whole life of the process; returns its exit code.
int runProgram(int argc, char** argv);
// Creates the module-level state; onProgramExit releases it.
void initProgramGlobals();
void onProgramExit();

// The single-instance marker duokai1.tmp in the temporary folder.
std::filesystem::path singleInstanceMarkerPath();
// Claims a marker file: created when missing, emptied, held with an exclusive lock
// on a descriptor that children do not inherit; a symbolic link or anything but a
// regular file is refused. The descriptor, or -1 when another process holds it or
// the file cannot be written. A marker left by a killed process does not block.
int claimMarkerFile(const std::filesystem::path& path);
// Claims the program's marker and keeps it until the process ends. False when
// another instance runs (or the marker cannot be written).
bool claimSingleInstanceMarker();

// Start-up step 5: loads both queue lists from the queue database, or shows the
// connection message. True when the database opened.
bool loadQueueListsAtStartup(MainWindow& window);
// Start-up step 10: 下载记录.txt as text (created empty when missing); nothing when
// it cannot be opened or created.
bool readDownloadRecord(std::string& text);

// The creation event's sequence. False when the program is to end at once
// (exitCode then holds the code).
bool runMainWindowCreation(MainWindow& window, int& exitCode);

// Start-up step 9 on a worker: asks the announcement service (settings read here) and
// hands the answer to applyAnnouncementOutcome on the window's thread. Joined (after a
// stop request) by the exit path.
void startAnnouncementCheck(MainWindow& window);
// Waits for the worker to end (its answer arrives with the next event processing).
void joinAnnouncementCheck();
void stopAnnouncementCheck();
// What start-up does with the answer, in order: the announcement label; when an update
// is due, the modal update window (whose reason, when it ends without a hand-off, goes
// to the log box); then the start-up thread. A silent service starts nothing.
void applyAnnouncementOutcome(MainWindow& window, const AnnouncementOutcome& outcome);

// The start-up thread's entry: startAutomationAtLaunch for the main window.
void launchAutomationThreadEntry(MainWindow* window);
// Starts the start-up thread; exit joins it (joinLaunchAutomationThread).
void startLaunchAutomationThread(MainWindow& window);
void joinLaunchAutomationThread();

// The exit path of "退出系统" (and of SIGTERM, SIGINT): timers stopped, the
// collection thread asked to stop and joined, every downloader copy of the
// downloading list ended by name and its row unticked, the tray icon removed.
// Nothing is saved.
void runExitPath(MainWindow& window);
