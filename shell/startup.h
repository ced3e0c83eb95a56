#pragma once
// vodmanager's life: the program entry, the start-up sequence of the main window,
// the single-instance guard and the exit path.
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

// The single-instance guard. The account's marker duokai1.tmp of this run directory:
// in the account's runtime folder, else in a folder of the account's own in the run
// directory (platform::accountFolderFor); never where another account can write.
// Empty when the run directory cannot be read.
std::filesystem::path singleInstanceMarkerPath();
// The run directory's own lock vodmanager.lock, shared by every account that runs this
// run directory (mode 0640 less the umask, its group): a second copy on the same run
// directory meets it whatever its TEMP or account; another run directory has its own.
std::filesystem::path runDirectoryLockPath();
// Claims both (each held exclusively on a descriptor that children do not inherit) and
// keeps them until the process ends. False when another instance holds either or one
// cannot be made; a lock left by a killed process does not block. When one cannot be
// made (a run directory this account may not write, a mark folder another account made
// or others may enter, a link in the mark's place), `problem` names the path and the
// reason; it stays empty when another instance runs.
bool claimSingleInstanceMarker(std::string* problem = nullptr);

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
// What start-up does with the answer, in order: the announcement label; the start-up
// thread; when an update is due, the modal update window (whose reason, when it ends
// without a hand-off, goes to the record box and the log box). A silent service starts
// nothing.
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
