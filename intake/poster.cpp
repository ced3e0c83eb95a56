/*
 * Makes sure a title's poster file exists in the site's movjpg folder, fetching missing ones from
 * the web on worker threads. providePoster takes the first source that applies: an existing
 * poster, the title folder's jyr.jpg, the placeholder when jyr.ini names no address, or else a
 * PosterJob handed to a sink, followed by a wait. posterFeedbackSink posts each job to the target
 * object's thread, where the program-wide PosterFetcher starts one jthread per job running
 * fetchPosterImage. That worker accepts only http or https replies that carry a picture signature,
 * and writes the placeholder for an error page. Workers share mutex_ and their done flags;
 * finished ones are reaped when the next job arrives, and stopAll requests stops and joins them.
 */
#include "intake/poster.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <system_error>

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
#include "intake/processes.h"
#include "platform/ui/hand_off.h"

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
  // Reading to the end only sets eof; bad() catches a read error partway through, which would
  // otherwise copy a truncated file.
  if (in.bad()) return false;
  return writeBytes(target, bytes);
}

fs::path placeholderPoster() { return platform::runPath("无图.jpg"); }

// "letters://" at the start (RFC 3986 scheme characters after the first letter).
bool namesScheme(std::string_view a) {
  const std::size_t colon = a.find("://");
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(a[0]))) return false;
  return std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

fs::path webPosterPath(std::string_view title) {
  const std::string name = std::string(title) + ".jpg";
  // The empty path tells every caller to write nothing.
  if (title.empty() || !platform::isSafeName(name)) return {};
  return platform::runPath("网站目录", "movjpg", name);
}

PosterStep providePoster(std::string_view title, const fs::path& titleFolder, const PosterJobSink& handJob) {
  const fs::path poster = webPosterPath(title);
  if (poster.empty()) return PosterStep::NotWritten;
  std::error_code ec;
  // An existence check that fails with an error reads as absent, so the code goes on to write the
  // poster.
  if (fs::exists(poster, ec)) return PosterStep::Present;
  const fs::path folderPoster = titleFolder / "jyr.jpg";
  if (fs::is_regular_file(folderPoster, ec))
    return copyInto(folderPoster, poster) ? PosterStep::CopiedTitlePoster : PosterStep::NotWritten;
  // A missing key and an empty value both fall to the placeholder.
  std::string address = platform::readProfileString(titleFolder / "jyr.ini", "MovInfo", "图片地址", "");
  if (address.empty())
    return copyInto(placeholderPoster(), poster) ? PosterStep::CopiedPlaceholder : PosterStep::NotWritten;
  address = completePosterAddress(address);
  if (handJob) handJob(PosterJob{address, std::string(title)});
  // The wait runs on the current clock, so a fake clock can count it. It happens and FetchHanded
  // is returned even when the sink is empty.
  platform::currentClock().sleepFor(2000);
  return PosterStep::FetchHanded;
}

std::string completePosterAddress(std::string_view address) {
  const std::string lower = platform::asciiLower(address);
  if (platform::contains(lower, "http://") || platform::contains(lower, "https://") || namesScheme(address) ||
      address.starts_with("//"))
    return std::string(address);
  return readSetting(keys::资源站地址) + std::string(address);
}

PosterReply posterReplyKind(std::string_view b) {
  // A BMP file header: "BM", the size, four reserved zero bytes, the offset of the pixels.
  const bool bmp = b.size() >= 14 && b.starts_with("BM") && b.substr(6, 4) == std::string_view("\0\0\0\0", 4);
  if (b.starts_with("\xFF\xD8\xFF") || b.starts_with("\x89PNG\r\n\x1A\n") || b.starts_with("GIF87a") ||
      b.starts_with("GIF89a") || bmp)
    return PosterReply::Picture;
  // With no zero byte, find gives npos and the whole body is searched.
  const std::string_view text = b.substr(0, b.find('\0'));
  if (platform::contains(text, "404") || platform::contains(text, "Directory")) return PosterReply::ErrorPage;
  return PosterReply::NoPicture;
}

std::optional<PosterBody> fetchPosterBody(std::string_view address, std::chrono::milliseconds timeout,
                                          std::stop_token stop) {
  const std::string scheme = platform::asciiLower(address.substr(0, 8));
  if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) {
    intake::logDownloadLine("poster not fetched, no http or https address: " + platform::loggableText(address));
    return std::nullopt;
  }
  platform::HttpRequest request;
  request.url = std::string(address);
  request.timeout = timeout;
  request.byteLimit = platform::kHttpPosterByteLimit;
  request.targets = {.publicOnly = true, .ownSite = readSetting(keys::资源站地址)};
  request.stop = stop;
  platform::HttpReply reply = platform::httpClient().get(request);
  // A stop that arrives after the reply still discards it.
  if (!reply.ok || stop.stop_requested()) return std::nullopt;
  // A braced initializer evaluates left to right, so the kind is computed before the body is
  // moved.
  PosterBody body{posterReplyKind(reply.body), std::move(reply.body)};
  if (body.kind == PosterReply::NoPicture) {
    intake::logDownloadLine("poster not kept, the reply (" + std::to_string(body.bytes.size()) +
                  " bytes) is no JPEG, PNG, GIF or BMP picture: " + platform::loggableText(address));
    return std::nullopt;
  }
  return body;
}

bool fetchPosterImage(std::string_view address, std::string_view title, std::stop_token stop) {
  const fs::path poster = webPosterPath(title);
  if (poster.empty()) return false;
  const std::optional<PosterBody> body = fetchPosterBody(address, kPosterFetchTimeout, stop);
  if (!body) return false;
  // Once the placeholder is written, providePoster finds the poster Present and does not fetch it
  // again.
  if (body->kind == PosterReply::ErrorPage) return copyInto(placeholderPoster(), poster);
  return writeBytes(poster, body->bytes);
}

PosterFetcher::~PosterFetcher() { stopAll(); }

void PosterFetcher::onPosterFetchFeedback(const PosterJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  reapFinished();
  // A std::list keeps &w valid while other workers are added or erased.
  Worker& w = workers_.emplace_back();
  w.thread = std::jthread([this, &w, job](std::stop_token stop) {
    fetchPosterImage(job.address, job.title, stop);
    // done is set under mutex_ because running() and reapFinished() read it under the same lock.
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
    // Joining happens outside the lock, because a finishing worker needs mutex_ to set its done
    // flag.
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
  // Built on first use; its destructor at program exit stops and joins any workers still running.
  static PosterFetcher fetcher;
  return fetcher;
}

void onPosterFetchFeedback(const PosterJob& job) { posterFetcher().onPosterFetchFeedback(job); }

PosterJobSink posterFeedbackSink(QObject* target) {
  // The QPointer becomes null once the target is destroyed, so jobs raised after that are dropped.
  QPointer<QObject> window(target);
  return [window](const PosterJob& job) {
    if (window) platform::postTo(window.data(), [job] { onPosterFetchFeedback(job); });
  };
}

void stopPosterFetches() { posterFetcher().stopAll(); }
