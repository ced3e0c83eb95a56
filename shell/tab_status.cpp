/*
 * Stores each status text in the page slots of its source and reports whether the shown page
 * displays it. Page 3 is never written, so shownOn(3) stays empty.
 */
#include "shell/tab_status.h"

namespace {

constexpr int kNetworkPage = 0;
constexpr int kWaitingPage = 1, kDownloadingPage = 2;
constexpr int kLibraryPage = 4, kUsersPage = 5;

}  // namespace

bool TabStatus::write(StatusSource source, int currentPage, const QString& text) {
  switch (source) {
    case StatusSource::Network:
      texts_[kNetworkPage] = text;
      return currentPage == kNetworkPage;
    case StatusSource::Downloads:
      texts_[kWaitingPage] = texts_[kDownloadingPage] = text;
      return true;
    case StatusSource::Library:
      // Only the library page now shown takes the text, and the other library page keeps its own.
      if (currentPage == kLibraryPage || currentPage == kUsersPage) {
        texts_[static_cast<std::size_t>(currentPage)] = text;
        return true;
      }
      texts_[kLibraryPage] = texts_[kUsersPage] = text;
      return false;
  }
  return false;
}

QString TabStatus::shownOn(int page) const {
  return page >= 0 && page < kPages ? texts_[static_cast<std::size_t>(page)] : QString();
}
