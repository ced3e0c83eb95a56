#pragma once
// The automatic update: the update locator, the download of the new vodmanager into
// "<own name>.tmp" in the run directory, its signature check and the hand-off to the
// updater through update.ini. No widgets here; the window is a view (auto_update_window.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http.h"

// The hand-off file and the updater, both in the run directory.
inline constexpr std::string_view kUpdateHandOffFile = "update.ini";
inline constexpr std::string_view kUpdaterProgram = "update";
// The detached signature lies beside the download: its address plus this.
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::int64_t kHandOffDelayMs = 3000;
inline constexpr std::size_t kDownloadBlock = 10240;
// Bounds of an update: each locator page and the signature in whole; the download
// ends when no byte came for the stall time, when after its grace time it has averaged
// less than the lowest rate (so a file of N bytes has at most grace + N / rate), and is
// refused past its size.
inline constexpr std::chrono::milliseconds kUpdatePageTimeout{30000};
inline constexpr std::chrono::milliseconds kUpdateStallTimeout{30000};
inline constexpr std::chrono::milliseconds kUpdateGraceTime{60000};
inline constexpr std::int64_t kUpdateMinBytesPerSecond = 4096;
inline constexpr std::int64_t kMaxUpdateBytes = std::int64_t{256} << 20;

// The messages of the download routine.
inline constexpr std::string_view kMsgInternetError = "Internet连接错误!";
inline constexpr std::string_view kMsgCannotOpenUrl = "不能打开该URL!";
inline constexpr std::string_view kMsgCannotOpenFile = "不能打开本地的文件!";
inline constexpr std::string_view kMsgReadError = "读文件出错!";
inline constexpr std::string_view kMsgStalled = "长时间没有收到数据，下载已停止!";
inline constexpr std::string_view kMsgTooSlow = "下载速度过慢，下载已停止!";
inline constexpr std::string_view kMsgTooLarge = "文件超过大小上限，下载已停止!";

// The text after the first "文件是: <a href=" and a double quote, up to the next double
// quote that is followed by ">". Nothing when the marker or the end is missing.
std::optional<std::string> extractDownloadAddress(std::string_view secondPageText);

// "  文件大小:<total/1024>KB  已下载:<written/1024>KB  ", two decimals each.
std::string updateProgressText(std::int64_t total, std::int64_t written);
// written × 10000 / total, or nothing when total is not positive.
std::optional<int> updateProgressBarValue(std::int64_t total, std::int64_t written);

// The executable file name of this process, without folder.
std::string ownProgramFileName();
// <run dir>/<program file name>.tmp
std::filesystem::path updateDownloadTarget(const std::filesystem::path& runDirectory,
                                           std::string_view programFileName);

// update.ini: the file name alone, GBK, CR LF; made anew (whatever stood there is
// replaced, never followed) in the run directory's group, 0640 less the umask. False when
// the name is not a plain file name, holds a character GBK lacks, or the file cannot be
// written.
bool writeUpdateHandOff(const std::filesystem::path& runDirectory, std::string_view programFileName);

// How the check of a downloaded file came out.
enum class UpdateCheck {
  Passed,
  NoKey,        // 更新公钥 is empty or holds no Ed25519 public key
  NoSignature,  // nothing that has the form of a signature was published
  Mismatch,     // a signature, but not the publisher's over this version and these bytes
  NotNewer,     // the announced version is not newer than the program's own
  NotAReleaseVersion,  // the announced version is more than digits and dots
  VersionTooLong,      // the announced version has more than 32 characters
};

// What the publisher signs: the version text, "\n" and the file's SHA-256 in lowercase
// hex, nothing after it. Nothing when the file cannot be read.
std::optional<std::string> updateSignedText(std::string_view version, const std::filesystem::path& file);

// Whether `signature` (64 raw bytes, or their Base64 text) is a valid Ed25519 signature
// of updateSignedText(version, file) under `publicKeyText` (keys::更新公钥). A file that
// cannot be read does not match.
UpdateCheck checkUpdateSignature(const std::filesystem::path& file, std::string_view version,
                                 std::string_view signature, std::string_view publicKeyText);
bool verifyUpdateSignature(const std::filesystem::path& file, std::string_view version,
                           std::string_view signature, std::string_view publicKeyText);
// True when the text holds a key that checkUpdateSignature can use.
bool usableUpdateKey(std::string_view publicKeyText);

// The text of a refused update, naming the reason.
std::string updateRefusalText(UpdateCheck reason);

// Called for every block written: total (0 when the reply gives no length), written
// so far, milliseconds since the start (never 0), written minus the start offset.
using DownloadProgress = std::function<void(std::int64_t total, std::int64_t written,
                                            std::int64_t elapsedMs, std::int64_t writtenThisCall)>;
// Shows one of the routine's messages (on whatever thread the routine runs).
using DownloadMessage = std::function<void(std::string_view text)>;

struct DownloadLimits {
  std::int64_t maxBytes = kMaxUpdateBytes;                // a longer file: kMsgTooLarge
  std::chrono::milliseconds stall = kUpdateStallTimeout;  // no byte for this long: kMsgStalled
  // Past the grace time since the request went out, fewer bytes than
  // (elapsed − grace) × minBytesPerSecond: kMsgTooSlow. A rate of 0 sets no pace.
  std::chrono::milliseconds grace = kUpdateGraceTime;
  std::int64_t minBytesPerSecond = kUpdateMinBytesPerSecond;
};

// GET of `address` into `target`: 0 when the data reached its end, -1 after a failure
// (its message has been given to `message`). Without resume the file is made anew (0750
// less the umask; nothing standing at the name is followed); with resume a regular file
// is appended to and a Range from startOffset is asked for.
// The body is stored exactly as received. A reply other than 2xx is refused as an
// address that cannot be opened. A stop request ends it with -1 and no message. The
// request, redirects included, goes only where `targets` allow.
int httpDownloadToFile(std::string_view address, const std::filesystem::path& target,
                       const DownloadProgress& progress, std::int64_t startOffset, bool resume,
                       const DownloadMessage& message, std::stop_token stop = {},
                       const DownloadLimits& limits = {}, const platform::HttpTargets& targets = {});

// What the update run shows; called on the worker thread.
class AutoUpdateView {
 public:
  virtual ~AutoUpdateView() = default;
  // The progress label's text and, when given, the bar's value.
  virtual void showProgress(const std::string& text, std::optional<int> barValue) = 0;
  // The run ended without a hand-off (not on a stop request) and left no download
  // behind: tell why, once, and let start-up go on as if no update had been announced.
  virtual void abandonUpdate(const std::string& reason) = 0;
};

struct AutoUpdateOptions {
  std::string locatorAddress;       // 更新定位地址
  std::string publicKey;            // keys::更新公钥
  std::string announcedVersion;     // the newest version the announcement names
  std::string programVersion;       // the program's own (PROGRAM_VERSION)
  std::string programFileName;      // the executable to replace, without folder
  std::filesystem::path runDirectory;
  // Starts the updater; true when it runs. Default: runDirectory/update, no arguments.
  std::function<bool(const std::filesystem::path& updater)> startUpdater;
  // Ends the program with exit code 0. Default: at once, without unwinding.
  std::function<void()> endProgram;
  std::stop_token stop;
  DownloadLimits limits;
};

// From Config.ini and the process: locator (or its default), key, own version, own name,
// run directory; and the announced version.
AutoUpdateOptions autoUpdateOptionsFromSettings(std::string_view announcedVersion);

enum class AutoUpdateOutcome {
  NotNewer,            // the announced version is no release newer than ours: nothing asked
  NoLocatorReply,      // the locator answered nothing
  NoSecondPage,        // the address it named answered nothing
  NoDownloadAddress,   // the second page lacks the marker
  DownloadFailed,      // the routine failed (its message is the reason)
  Incomplete,          // the data ended before the whole file arrived, or none came
  VerificationFailed,  // no key or no valid signature
  HandOffFailed,       // update.ini could not be written or the updater did not start
  HandedOff,           // update.ini written, updater started, endProgram called
  Stopped,             // a stop request came before the end
};
// Every outcome but HandedOff leaves neither the .tmp file nor update.ini, and every one
// but HandedOff and Stopped reaches the view's abandonUpdate with its reason.

// One update run: runAutoUpdate's steps with onUpdateDownloadProgress's state.
class AutoUpdateRun {
 public:
  AutoUpdateRun(AutoUpdateOptions options, AutoUpdateView& view);
  AutoUpdateOutcome run();
  // Why the run ended without a hand-off; empty until then.
  const std::string& reason() const { return reason_; }
  // The callback handed to httpDownloadToFile; passes total and written on.
  void updateProgressCallback(std::int64_t total, std::int64_t written, std::int64_t elapsedMs,
                              std::int64_t writtenThisCall);
  void onUpdateDownloadProgress(std::int64_t total, std::int64_t written);

 private:
  AutoUpdateOutcome runSteps();
  platform::HttpTargets updateTargets() const;
  void verifyAndHandOff();
  void finish(AutoUpdateOutcome outcome, std::string reason);

  AutoUpdateOptions options_;
  AutoUpdateView& view_;
  std::string downloadAddress_;
  bool sawTotal_ = false;
  std::int64_t lastWritten_ = 0;
  std::int64_t lastTotal_ = 0;
  std::optional<AutoUpdateOutcome> finished_;  // set by the verification and the hand-off
  std::string reason_;
  std::string downloadMessage_;
};

// The whole update (on the worker thread).
AutoUpdateOutcome runAutoUpdate(const AutoUpdateOptions& options, AutoUpdateView& view);
