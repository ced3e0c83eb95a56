#pragma once
// The web site's poster of a title: <run dir>/网站目录/movjpg/<title>.jpg.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

class QObject;

// A poster job: the address to fetch and the title whose poster it is.
struct PosterJob {
  std::string address;
  std::string title;
};
// Hands a job to the poster worker (the feedback of 标签读取图片反馈) without waiting.
using PosterJobSink = std::function<void(const PosterJob& job)>;

// The poster file of a title; empty when "<title>.jpg" is no safe file name.
std::filesystem::path webPosterPath(std::string_view title);

enum class PosterStep {
  Present,            // the poster was there already
  CopiedTitlePoster,  // from the title folder's jyr.jpg
  CopiedPlaceholder,  // 无图.jpg, the info file names no address
  FetchHanded,        // a job went to the poster worker
  NotWritten,         // a copy failed, or the title is no safe name
};

// Makes sure the poster exists: keeps it, copies jyr.jpg of the title folder, copies the
// placeholder when the info file has no 图片地址, or hands a fetch job over and waits
// 2000 ms. The address is completed by completePosterAddress.
PosterStep providePoster(std::string_view title, const std::filesystem::path& titleFolder,
                         const PosterJobSink& handJob);

// The address a poster is fetched from: one holding "http://" or "https://" (any case),
// naming a scheme ("letters://") or starting with "//" stands as it is; any other gets
// 资源站地址 in front.
std::string completePosterAddress(std::string_view address);

inline constexpr std::chrono::milliseconds kPosterFetchTimeout{30000};

enum class PosterReply {
  Picture,    // a JPEG, PNG, GIF or BMP signature
  ErrorPage,  // else a text (up to its first zero byte) holding "404" or "Directory"
  NoPicture,  // anything else, an empty body included
};
PosterReply posterReplyKind(std::string_view bytes);

// GETs a poster (http or https only) from the resource site's own host or a public
// address, redirects included, within the poster byte limit. The body of a picture or an
// error page; nullopt when the request failed or was stopped, or the body is neither
// (then with one log line).
struct PosterBody {
  PosterReply kind = PosterReply::NoPicture;
  std::string bytes;
};
std::optional<PosterBody> fetchPosterBody(std::string_view address, std::chrono::milliseconds timeout,
                                          std::stop_token stop = {});

// Fetches the poster and writes it: a picture as it came, an error page as the
// placeholder. Anything else writes nothing, so a later pass fetches it again. True when
// a file was written.
bool fetchPosterImage(std::string_view address, std::string_view title, std::stop_token stop = {});

// The poster workers: one thread per job, each running fetchPosterImage. The destructor
// asks the running fetches to stop and joins them all.
class PosterFetcher {
 public:
  PosterFetcher() = default;
  ~PosterFetcher();
  PosterFetcher(const PosterFetcher&) = delete;
  PosterFetcher& operator=(const PosterFetcher&) = delete;

  // The handler of the feedback: starts a worker for the job.
  void onPosterFetchFeedback(const PosterJob& job);
  std::size_t running() const;  // jobs not yet finished
  void joinAll();               // waits for every job
  void stopAll();               // asks every job to stop, then waits

 private:
  struct Worker {
    std::jthread thread;
    bool done = false;
  };
  void reapFinished();  // with mutex_ held

  mutable std::mutex mutex_;
  std::list<Worker> workers_;
};

// The poster workers of the program.
PosterFetcher& posterFetcher();
// The handler of the feedback of 标签读取图片反馈, on the user-interface thread: starts a
// poster worker for the job.
void onPosterFetchFeedback(const PosterJob& job);
// Raises that feedback from any thread: the job reaches onPosterFetchFeedback through
// the event loop of `target`'s thread (the main window).
PosterJobSink posterFeedbackSink(QObject* target);
// At exit: asks the program's poster workers to stop and joins them.
void stopPosterFetches();
