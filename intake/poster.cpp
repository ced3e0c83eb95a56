#include "intake/poster.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/http/http.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

// Only the last folder is made (movjpg inside the site folder); a missing site folder
// stays missing, so start-up still offers to unpack the site.
bool writeBytes(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directory(target.parent_path(), ec);
  return platform::replaceFile(target, bytes);
}

bool copyInto(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return writeBytes(target, bytes);
}

fs::path placeholderPoster() { return platform::runPath("无图.jpg"); }

bool isHttpAddress(std::string_view a) {
  const std::string lower = platform::asciiLower(a.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

fs::path webPosterPath(std::string_view title) {
  const std::string name = std::string(title) + ".jpg";
  if (title.empty() || !platform::isSafeName(name)) return {};
  return platform::runPath("网站目录", "movjpg", name);
}

PosterStep providePoster(std::string_view title, const fs::path& titleFolder, const PosterJobSink& handJob) {
  const fs::path poster = webPosterPath(title);
  if (poster.empty()) return PosterStep::NotWritten;
  std::error_code ec;
  if (fs::exists(poster, ec)) return PosterStep::Present;
  const fs::path folderPoster = titleFolder / "jyr.jpg";
  if (fs::is_regular_file(folderPoster, ec))
    return copyInto(folderPoster, poster) ? PosterStep::CopiedTitlePoster : PosterStep::NotWritten;
  std::string address = platform::readProfileString(titleFolder / "jyr.ini", "MovInfo", "图片地址", "");
  if (address.empty())
    return copyInto(placeholderPoster(), poster) ? PosterStep::CopiedPlaceholder : PosterStep::NotWritten;
  if (!platform::contains(address, "http")) address = readSetting(keys::资源站地址, "") + address;
  if (handJob) handJob(PosterJob{address, std::string(title)});
  platform::currentClock().sleepFor(2000);
  return PosterStep::FetchHanded;
}

bool fetchPosterImage(std::string_view address, std::string_view title, std::stop_token stop) {
  const fs::path poster = webPosterPath(title);
  if (poster.empty() || !isHttpAddress(address)) return false;
  platform::HttpRequest request;
  request.url = std::string(address);
  request.timeout = kPosterFetchTimeout;
  std::string body;
  const platform::HttpReply reply =
      platform::httpClient().stream(request, [&](std::string_view block, const platform::HttpReply&) {
        body.append(block);
        return !stop.stop_requested();
      });
  if (!reply.ok || body.empty() || stop.stop_requested()) return false;
  const std::string_view text(body.data(), std::min(body.find('\0'), body.size()));
  if (platform::contains(text, "404") || platform::contains(text, "Directory"))
    return copyInto(placeholderPoster(), poster);
  return writeBytes(poster, body);
}

PosterFetcher::~PosterFetcher() { stopAll(); }

void PosterFetcher::onPosterFetchFeedback(const PosterJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  reapFinished();
  Worker& w = workers_.emplace_back();
  w.thread = std::jthread([this, &w, job](std::stop_token stop) {
    fetchPosterImage(job.address, job.title, stop);
    std::lock_guard<std::mutex> done(mutex_);
    w.done = true;
  });
}

std::size_t PosterFetcher::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const Worker& w : workers_) n += w.done ? 0 : 1;
  return n;
}

void PosterFetcher::joinAll() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(workers_);
  }
  // A worker still writes its own done flag: it lives in `all` until joined.
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

void PosterFetcher::stopAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Worker& w : workers_) w.thread.request_stop();
  }
  joinAll();
}

void PosterFetcher::reapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

PosterFetcher& posterFetcher() {
  static PosterFetcher fetcher;
  return fetcher;
}

void onPosterFetchFeedback(const PosterJob& job) { posterFetcher().onPosterFetchFeedback(job); }

PosterJobSink posterFeedbackSink(QObject* target) {
  QPointer<QObject> window(target);
  return [window](const PosterJob& job) {
    if (window) QMetaObject::invokeMethod(window.data(), [job] { onPosterFetchFeedback(job); }, Qt::QueuedConnection);
  };
}

void stopPosterFetches() { posterFetcher().stopAll(); }
