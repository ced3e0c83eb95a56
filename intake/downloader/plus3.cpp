// The downloader. Started as a copy named <hash>.<ext>_<hash>.exe without arguments,
// it fetches <VOD_DOWNLOAD_SOURCE>/<hash>.<ext> into its working folder, first as
// <hash>.<ext>.!qd, renamed to <hash>.<ext> when complete. Its window (title and
// status line) is published for the manager to read; VOD_DOWNLOADER_LANG=en shows the
// English one. It stays until it is ended.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <deque>
#include <string>
#include <thread>

#include "intake/downloader/status_text.h"
#include "intake/downloader/task_name.h"
#include "platform/http/http.h"
#include "platform/process/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

volatile sig_atomic_t stopSignal = 0;
void onStopSignal(int) { stopSignal = 1; }
bool stopping() { return stopSignal != 0; }

// Sleeps in small steps so a stop is noticed quickly.
void pause(std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  while (!stopping() && Clock::now() < end) std::this_thread::sleep_for(50ms);
}

std::string ownName(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
  constexpr std::string_view deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

struct Progress {
  std::string name;  // the copy's own, for its log lines
  std::atomic<std::int64_t> bytes{0};
  std::atomic<int> phase{static_cast<int>(downloader::Phase::Connecting)};
  std::mutex m;
  std::string refusal;  // why the source refused, while Phase::Refused

  void refused(const std::string& why, const std::string& url) {
    std::lock_guard lock(m);
    if (why != refusal || phase != static_cast<int>(downloader::Phase::Refused))
      std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), url.c_str(), why.c_str());
    refusal = why;
    phase = static_cast<int>(downloader::Phase::Refused);
  }
  std::string refusalText() {
    std::lock_guard lock(m);
    return refusal;
  }
};

// Samples the status a few times a second until the program ends; the window is
// written when the status changes, at most once a second.
class WindowPublisher {
 public:
  WindowPublisher(downloader::Language lang, std::string file, Progress& progress)
      : lang_(lang), file_(std::move(file)), progress_(progress) {}

  void run() {
    downloader::WindowPacing pacing;
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples;
    while (!stopping()) {
      auto now = Clock::now();
      std::int64_t bytes = progress_.bytes.load();
      samples.emplace_back(now, bytes);
      while (samples.size() > 1 && now - samples.front().first > 1500ms) samples.pop_front();
      auto phase = static_cast<downloader::Phase>(progress_.phase.load());
      std::int64_t speed = 0;
      if (phase == downloader::Phase::Downloading && samples.size() > 1) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - samples.front().first).count();
        if (ms > 0) speed = (bytes - samples.front().second) * 1000 / ms;
      }
      const std::string why = phase == downloader::Phase::Refused ? progress_.refusalText() : std::string();
      const std::string status = downloader::statusLine(lang_, phase, bytes, speed, why);
      if (pacing.due(now, status) && platform::publishWindow(downloader::windowTree(lang_, file_, status)))
        pacing.wrote(now, status);
      pause(200ms);
    }
    platform::withdrawWindow();
  }

 private:
  downloader::Language lang_;
  std::string file_;
  Progress& progress_;
};

struct Transfer {
  int fd = -1;
  std::int64_t offset = 0;  // bytes already in the partial file when asked
  bool checked = false;     // the reply's status has been looked at
  bool accepted = false;
  CURL* curl = nullptr;
  Progress* progress = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    t->checked = true;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // libcurl itself refuses a whole-file answer to a range (CURLE_RANGE_ERROR).
    t->accepted = code == 200 || (code == 206 && t->offset > 0);
    if (t->accepted) t->progress->phase = static_cast<int>(downloader::Phase::Downloading);
  }
  if (!t->accepted || stopping()) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(t->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  t->progress->bytes += static_cast<std::int64_t>(n);
  return n;
}

int onTick(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopping() ? 1 : 0; }

// One attempt. True when the whole file is in the partial file.
bool fetchOnce(const std::string& url, const std::string& source, const std::string& partial, Progress& progress) {
  int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  fstat(fd, &st);
  Transfer t;
  t.fd = fd;
  t.offset = S_ISREG(st.st_mode) ? st.st_size : 0;
  t.progress = &progress;
  if (lseek(fd, t.offset, SEEK_SET) != t.offset) {
    close(fd);
    return false;
  }
  progress.bytes = t.offset;

  CURL* curl = curl_easy_init();
  if (!curl) {
    close(fd);
    return false;
  }
  t.curl = curl;
  // The file, redirects included, only from the address and port the source names.
  const platform::HttpHandleGuard guard(curl, platform::siteOnly(source));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // A source silent for a minute is asked again.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTick);
  if (t.offset > 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(t.offset));

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const std::string refusal = rc == CURLE_OK ? std::string() : guard.refusal();
  curl_easy_cleanup(curl);

  if (rc == CURLE_RANGE_ERROR && t.offset > 0) {
    // The source cannot resume: the part goes and the file is fetched from its start.
    const bool cleared = ftruncate(fd, 0) == 0;
    close(fd);
    return cleared && !stopping() && fetchOnce(url, source, partial, progress);
  }
  bool complete = false;
  if (rc == CURLE_OK && !t.checked && code == 200 && t.offset > 0) {
    complete = length == t.offset;  // a whole-file answer no longer than the part: all is here
  } else if (rc == CURLE_OK && (t.accepted || (!t.checked && code == 200))) {
    struct stat now {};
    complete = fstat(fd, &now) == 0 && (length < 0 || now.st_size == t.offset + length);
  } else if (code == 416 && t.offset > 0) {
    complete = true;  // the range starts at the end: everything is here
  } else if (!stopping() && !refusal.empty()) {
    progress.refused("refused, " + refusal, url);
  } else if (!stopping() && code >= 400) {
    progress.refused("HTTP " + std::to_string(code), url);
  } else if (!stopping() && code == 0 && rc != CURLE_OK) {
    progress.refused(curl_easy_strerror(rc), url);
  }
  close(fd);
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto task = intake::parseCopyName(ownName(argv[0]));
  if (!task) return 2;
  const std::string finished = task->finishedName();
  const std::string partial = task->partialName();

  // One copy works on a task at a time: a second start of the same copy (by another
  // route, or after vodmanager itself was ended) waits here instead of writing into the
  // same part file, and takes over when the first one is gone.
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  while (self >= 0 && flock(self, LOCK_EX | LOCK_NB) != 0 && !stopping()) pause(200ms);
  if (stopping()) return 0;

  const char* langEnv = std::getenv("VOD_DOWNLOADER_LANG");
  auto lang = (langEnv && std::string_view(langEnv) == "en") ? downloader::Language::English
                                                               : downloader::Language::Chinese;
  Progress progress;
  progress.name = task->copyName();
  WindowPublisher publisher(lang, finished, progress);
  std::thread window([&] { publisher.run(); });

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const char* source = std::getenv("VOD_DOWNLOAD_SOURCE");
  struct stat st {};
  if (lstat(finished.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    progress.bytes = st.st_size;
    progress.phase = static_cast<int>(downloader::Phase::Complete);
  } else if (source && *source) {
    std::string base = source;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + "/" + finished;
    // Asked again at once after an attempt that brought bytes, else less and less often.
    std::chrono::milliseconds retry = 1000ms;
    while (!stopping()) {
      const std::int64_t before = progress.bytes.load();
      if (fetchOnce(url, base, partial, progress)) {
        if (rename(partial.c_str(), finished.c_str()) == 0) {
          if (lstat(finished.c_str(), &st) == 0) progress.bytes = st.st_size;
          progress.phase = static_cast<int>(downloader::Phase::Complete);
          break;
        }
      }
      retry = progress.bytes.load() > before ? 1000ms : std::min<std::chrono::milliseconds>(retry * 2, 30000ms);
      pause(retry);
    }
  }
  // Without a source nothing arrives: the window keeps showing 0KB.
  while (!stopping()) pause(1000ms);
  window.join();
  curl_global_cleanup();
  return 0;
}
