/*
 * Defines the shared flags, the collection thread handle and the single owned ProgramGlobals;
 * createProgramGlobals builds it with eight empty announcement texts, releaseProgramGlobals
 * destroys it, and programGlobals returns null outside that span.
 */
#include "config/app_state.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <memory>

std::atomic<bool> autoCollectRunning{false};
std::atomic<bool> queueLoading{false};
std::atomic<bool> moverBusy{false};
std::atomic<bool> stopRequested{false};
std::atomic<bool> downloadRunning{false};

std::jthread autoCollectThread;

void stopAutoCollectThread() {
  if (!autoCollectThread.joinable()) return;
  autoCollectThread.request_stop();
  // The thread clears autoCollectRunning as its last step; serve its queued calls
  // meanwhile so that it never waits on us.
  while (autoCollectRunning.load()) {
    // Events are served only while an application object exists; the short sleep keeps the loop
    // from spinning in either case.
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  autoCollectThread.join();
}

namespace {
std::unique_ptr<ProgramGlobals> globals;
}

ProgramGlobals* programGlobals() { return globals.get(); }

void createProgramGlobals() {
  globals = std::make_unique<ProgramGlobals>();
  globals->announcementRecord.assign(8, std::string());
}

void releaseProgramGlobals() { globals.reset(); }
