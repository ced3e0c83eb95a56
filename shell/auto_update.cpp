/*
 * Fetches, checks and hands off a program update. runSteps refuses announced versions that are not
 * newer release versions, asks the locator for the page address, takes the download link from that
 * page and streams the file through httpDownloadToFile into the program's name plus .tmp. Each
 * written block reaches the view through onUpdateDownloadProgress, which runs verifyAndHandOff
 * once the announced length is reached; that step checks an Ed25519 signature over the version and
 * the file's SHA-256, writes the hand-off file, starts the updater and ends the program. run()
 * removes what a failed run left and tells the view why.
 */
#include "shell/auto_update.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/protect.h"
#include "platform/core/text.h"
#include "platform/http/http.h"
#include "platform/process/process.h"
#include "config/keys.h"
#include "config/program_info.h"
#include "config/settings.h"
#include "shell/announcement.h"

namespace fs = std::filesystem;

namespace {

// The download link is the double-quoted href right after this text on the update page; only its
// first occurrence is used.
constexpr std::string_view kAddressMarker = "文件是: <a href=";
// The new program as the run directory's programs are: the owner and the group, less the umask.
constexpr mode_t kUpdateProgramMode = 0750;

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The file's SHA-256 in lowercase hex, read block by block.
std::optional<std::string> sha256Hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  char block[65536];
  // The gcount test keeps the last partial block: that read fails at end of file but still reports
  // its bytes, the next read takes none and ends the loop, and bad() then tells a read error from
  // end of file.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    if (EVP_DigestUpdate(ctx.get(), block, static_cast<std::size_t>(in.gcount())) != 1) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xF];
  }
  return text;
}

// Ends a stream that gets no byte for the stall time, or that falls behind the lowest
// rate once its grace time has passed: stops `abort` and notes why. Each check is off
// when its time or rate is 0.
class PaceWatch {
 public:
  PaceWatch(const DownloadLimits& limits, std::stop_source& abort) : start_(now()) {
    if (limits.stall.count() <= 0 && limits.minBytesPerSecond <= 0) return;
    // Sets last_ to now, so the stall time counts from construction even if no byte ever arrives.
    touch(0);
    // abort is held by reference: the caller must declare its stop_source before the watch so that
    // it outlives this thread.
    thread_ = std::jthread([this, limits, &abort](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      while (!done.stop_requested()) {
        // Checks every 200 ms; the always-false predicate makes the wait end only on that timeout
        // or on the stop requested when the watch goes.
        wake.wait_for(lock, done, std::chrono::milliseconds(200), [] { return false; });
        if (done.stop_requested()) return;
        const std::int64_t t = now();
        // A stall is checked before the rate. Rate example: grace 5000 ms and 10000 bytes per
        // second; 7000 ms after start the stream needs (7000 − 5000) × 10000 / 1000 = 20000 bytes,
        // and at 19999 it is cut off.
        if (limits.stall.count() > 0 && t - last_.load() >= limits.stall.count()) {
          stalled_ = true;
        } else if (limits.minBytesPerSecond > 0 && t - start_ > limits.grace.count() &&
                   bytes_.load() < (t - start_ - limits.grace.count()) * limits.minBytesPerSecond / 1000) {
          tooSlow_ = true;
        } else {
          continue;
        }
        // Either finding stops the transfer once and ends the thread; the flag tells
        // httpDownloadToFile which message to give.
        abort.request_stop();
        return;
      }
    });
  }
  // Some data came; `bytes` in all so far.
  void touch(std::int64_t bytes) {
    bytes_ = bytes;
    last_ = now();
  }
  bool stalled() const { return stalled_; }
  bool tooSlow() const { return tooSlow_; }

 private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  const std::int64_t start_;
  std::atomic<std::int64_t> last_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> tooSlow_{false};
  std::jthread thread_;  // declared last: joined before the rest goes
};

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Accepts base64 of either a raw 32-byte Ed25519 key or a DER SubjectPublicKeyInfo; the DER must
// be consumed completely and hold an Ed25519 key. Anything else, empty text included, gives a null
// key.
PKey publicKeyFrom(std::string_view text) {
  PKey none(nullptr, &EVP_PKEY_free);
  const std::optional<std::string> der = platform::base64Decode(trimmed(text));
  if (!der || der->empty()) return none;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
  if (der->size() == 32) return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, 32), &EVP_PKEY_free);
  const unsigned char* p = bytes;
  PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())), &EVP_PKEY_free);
  if (!key || p != bytes + der->size() || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return none;
  return key;
}

// A text of exactly 64 bytes is used as the raw signature as it stands; any other text is
// base64-decoded and must give exactly 64 bytes.
std::optional<std::string> signatureBytes(std::string_view signature) {
  if (signature.size() == 64) return std::string(signature);
  std::optional<std::string> decoded = platform::base64Decode(trimmed(signature));
  if (!decoded || decoded->size() != 64) return std::nullopt;
  return decoded;
}

bool startUpdaterProcess(const fs::path& updater) {
  platform::SpawnOptions options;
  options.workingFolder = updater.parent_path();
  return platform::spawnProcess(updater, options) > 0;
}

[[noreturn]] void endProgramNow() { std::_Exit(0); }

}  // namespace

// Example: a page holding 文件是: <a href="files/v2.bin"> gives files/v2.bin; a missing marker,
// opening quote or closing quote-and-bracket gives none.
std::optional<std::string> extractDownloadAddress(std::string_view page) {
  const std::size_t marker = page.find(kAddressMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::size_t start = marker + kAddressMarker.size();
  if (start >= page.size() || page[start] != '"') return std::nullopt;
  ++start;
  const std::size_t end = page.find("\">", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(start, end - start));
}

std::string updateProgressText(std::int64_t total, std::int64_t written) {
  char text[160];
  std::snprintf(text, sizeof text, "  文件大小:%.2fKB  已下载:%.2fKB  ", static_cast<double>(total) / 1024.0,
                static_cast<double>(written) / 1024.0);
  return text;
}

// Scales to 0..10000: 1536 of 2048 bytes gives 7500; an unknown length (0) gives no bar value.
std::optional<int> updateProgressBarValue(std::int64_t total, std::int64_t written) {
  if (total <= 0) return std::nullopt;
  // Written stays within a download's size, so the product cannot overflow.
  return static_cast<int>(written * 10000 / total);
}

std::string ownProgramFileName() {
  std::error_code ec;
  std::string name = fs::read_symlink("/proc/self/exe", ec).filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

fs::path updateDownloadTarget(const fs::path& runDirectory, std::string_view programFileName) {
  return runDirectory / platform::u8path(std::string(programFileName) + ".tmp");
}

// Refuses names isSafeName rejects and names GBK cannot hold; the file holds the name in GBK
// followed by CRLF.
bool writeUpdateHandOff(const fs::path& runDirectory, std::string_view programFileName) {
  // A character GBK lacks would be written as "?", a name update cannot find.
  if (!platform::isSafeName(programFileName) || !platform::gbkHolds(programFileName)) return false;
  // Renamed into place: a link or another file's name standing there is replaced.
  return platform::writeFileDurably(runDirectory / platform::u8path(kUpdateHandOffFile),
                                    platform::utf8ToGbk(programFileName) + "\r\n", platform::NewFileMode::Group);
}

// The signed message is the version, a newline and the file's lowercase SHA-256 hex, so a
// signature binds one file to one version.
std::optional<std::string> updateSignedText(std::string_view version, const fs::path& file) {
  const std::optional<std::string> digest = sha256Hex(file);
  if (!digest) return std::nullopt;
  return std::string(version) + "\n" + *digest;
}

// Checks run in this order so the first missing piece names the refusal: key, signature, the
// file's digest, then the signature itself; an unreadable file counts as a mismatch.
UpdateCheck checkUpdateSignature(const fs::path& file, std::string_view version, std::string_view signature,
                                 std::string_view publicKeyText) {
  PKey key = publicKeyFrom(publicKeyText);
  if (!key) return UpdateCheck::NoKey;
  const std::optional<std::string> sig = signatureBytes(signature);
  if (!sig) return UpdateCheck::NoSignature;
  const std::optional<std::string> text = updateSignedText(version, file);
  if (!text) return UpdateCheck::Mismatch;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so OpenSSL needs this one-shot DigestVerify with a null
  // digest type.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return UpdateCheck::Mismatch;
  const bool valid = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                      reinterpret_cast<const unsigned char*>(text->data()), text->size()) == 1;
  return valid ? UpdateCheck::Passed : UpdateCheck::Mismatch;
}

bool verifyUpdateSignature(const fs::path& file, std::string_view version, std::string_view signature,
                           std::string_view publicKeyText) {
  return checkUpdateSignature(file, version, signature, publicKeyText) == UpdateCheck::Passed;
}

bool usableUpdateKey(std::string_view publicKeyText) { return publicKeyFrom(publicKeyText) != nullptr; }

std::string updateRefusalText(UpdateCheck reason) {
  switch (reason) {
    case UpdateCheck::NoKey:
      return "新版本未安装：没有设置发布者公钥（Config.ini 的“更新公钥”），无法校验下载的文件。";
    case UpdateCheck::NoSignature:
      return "新版本未安装：没有找到下载文件的签名，无法校验。";
    case UpdateCheck::Mismatch:
      return "新版本未安装：签名与所公布的版本和下载的文件不符，文件可能已被篡改。";
    case UpdateCheck::NotNewer:
      return "新版本未安装：所公布的版本不比本程序新。";
    case UpdateCheck::NotAReleaseVersion:
      return "新版本未安装：所公布的版本号不是只由数字和点组成的正式版本号。";
    case UpdateCheck::VersionTooLong:
      return "新版本未安装：所公布的版本号超过 32 个字符。";
    case UpdateCheck::Passed:
      break;
  }
  return {};
}

// Returns 0 when the transfer ended without error, including a body whose connection simply closed
// early, and -1 otherwise; message gets the reason unless the caller stopped.
int httpDownloadToFile(std::string_view address, const fs::path& target, const DownloadProgress& progress,
                       std::int64_t startOffset, bool resume, const DownloadMessage& message, std::stop_token stop,
                       const DownloadLimits& limits, const platform::HttpTargets& targets) {
  const auto fail = [&](std::string_view text) {
    if (!stop.stop_requested() && message) message(text);
    return -1;
  };

  // The transfer ends on the caller's stop, on a stall, behind the pace and past the size limit.
  std::stop_source abort;
  // Ties the caller's token to abort, which PaceWatch can also stop, so the client watches one
  // token for both.
  const std::stop_callback forward(stop, [&abort] { abort.request_stop(); });
  platform::HttpRequest request;
  request.url = std::string(address);
  // No Accept-Encoding: the body is stored as it arrives, so it must arrive undecorated.
  request.headers = {"Accept: */*", "Accept-Language: zh-cn",
                     "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"};
  if (resume) request.headers.push_back("Range:bytes=" + std::to_string(startOffset) + "-");
  request.timeout = std::chrono::milliseconds(0);  // as long as data comes
  // The sink below refuses a longer file itself; the client's limit stands behind it, a
  // whole write of curl's above, and gives the same reason.
  request.byteLimit = limits.maxBytes + platform::kHttpTextByteLimit;
  request.stop = abort.get_token();
  request.targets = targets;

  platform::OutputFile out;
  bool opened = false, badStatus = false, fileFailed = false, writeFailed = false, tooLarge = false;
  std::int64_t total = 0, written = startOffset, startMs = 0;

  const auto isSuccess = [](long status) { return status >= 200 && status < 300; };
  // Runs on the first data, or after a reply with no body; only a 2xx status opens the file.
  const auto openTarget = [&](const platform::HttpReply& head) {
    if (!isSuccess(head.status)) {
      badStatus = true;
      return false;
    }
    out = platform::OutputFile(target, resume ? platform::OutputFile::From::End : platform::OutputFile::From::Start,
                               kUpdateProgramMode);
    if (!out.isOpen()) {
      fileFailed = true;
      return false;
    }
    // An absent length is kept as 0, which later means no size check here and the end of the data
    // is the end of the file.
    total = head.contentLength > 0 ? head.contentLength : 0;
    startMs = platform::currentClock().monotonicMs();
    opened = true;
    // Example: maxBytes of 100 MB, startOffset 0 and an announced 120 MB end the transfer before
    // any byte is written.
    if (total > limits.maxBytes - startOffset) {
      tooLarge = true;
      return false;
    }
    return true;
  };

  // Declared after abort, which its thread uses, and before the stream, so it watches the whole
  // transfer.
  PaceWatch watch(limits, abort);
  std::int64_t received = 0;
  const platform::HttpReply reply = platform::httpClient().stream(
      request, [&](std::string_view data, const platform::HttpReply& head) {
        // received counts bytes as they arrive, before any are written, so the pace checks measure
        // the transfer rather than the file.
        received += static_cast<std::int64_t>(data.size());
        watch.touch(received);
        if (!opened && !openTarget(head)) return false;
        while (!data.empty()) {
          // Writes in blocks of at most kDownloadBlock, each checked against what maxBytes still
          // allows, so the file never grows past maxBytes.
          const std::string_view block = data.substr(0, kDownloadBlock);
          data.remove_prefix(block.size());
          if (static_cast<std::int64_t>(block.size()) > limits.maxBytes - written) {
            tooLarge = true;
            return false;
          }
          if (!out.write(block)) {
            writeFailed = true;
            return false;
          }
          written += static_cast<std::int64_t>(block.size());
          std::int64_t elapsed = platform::currentClock().monotonicMs() - startMs;
          if (elapsed == 0) elapsed = 10;
          // The progress call gets the written size including startOffset and, last, the bytes
          // written by this call of httpDownloadToFile.
          if (progress) progress(total, written, elapsed, written - startOffset);
        }
        return !stop.stop_requested();
      });

  const bool closed = out.close();
  if (reply.ok) {
    if (!opened) {
      // A reply without a body: the target is still opened, and so emptied.
      if (!openTarget(reply)) return fail(badStatus ? kMsgCannotOpenUrl : kMsgCannotOpenFile);
      out.close();
      return 0;
    }
    return closed ? 0 : fail(kMsgReadError);
  }
  // The order below picks the message when several things went wrong; a stopped caller ends first
  // and silently.
  if (stop.stop_requested()) return -1;
  // The client's own limit may refuse an announced length before the sink sees it.
  if (tooLarge || reply.overLimit) return fail(kMsgTooLarge);
  if (watch.stalled()) return fail(kMsgStalled);
  if (watch.tooSlow()) return fail(kMsgTooSlow);
  if (fileFailed) return fail(kMsgCannotOpenFile);
  if (badStatus || !opened) return fail(kMsgCannotOpenUrl);
  // The connection ended before the announced length: the data simply stopped.
  if (!writeFailed && total > 0 && written < total) return 0;
  return fail(kMsgReadError);
}

AutoUpdateOptions autoUpdateOptionsFromSettings(std::string_view announcedVersion) {
  AutoUpdateOptions o;
  o.locatorAddress = readSetting(keys::更新定位地址);
  o.publicKey = readSetting(keys::更新公钥);
  o.announcedVersion = std::string(announcedVersion);
  o.programVersion = PROGRAM_VERSION;
  o.programFileName = ownProgramFileName();
  o.runDirectory = platform::runDirectory();
  return o;
}

AutoUpdateRun::AutoUpdateRun(AutoUpdateOptions options, AutoUpdateView& view)
    : options_(std::move(options)), view_(view) {
  if (!options_.startUpdater) options_.startUpdater = startUpdaterProcess;
  if (!options_.endProgram) options_.endProgram = endProgramNow;
}

void AutoUpdateRun::finish(AutoUpdateOutcome outcome, std::string reason) {
  finished_ = outcome;
  reason_ = std::move(reason);
}

AutoUpdateOutcome AutoUpdateRun::run() {
  const AutoUpdateOutcome outcome = runSteps();
  // A handed-off run keeps its files, since the updater needs both the download and the hand-off
  // file.
  if (outcome == AutoUpdateOutcome::HandedOff) return outcome;
  // Nothing half-done stays behind: no download, no hand-off file.
  std::error_code ec;
  fs::remove(updateDownloadTarget(options_.runDirectory, options_.programFileName), ec);
  if (outcome == AutoUpdateOutcome::HandOffFailed) fs::remove(options_.runDirectory / platform::u8path(kUpdateHandOffFile), ec);
  // A stop is not reported to the view; every other outcome shows its reason through
  // abandonUpdate.
  if (outcome == AutoUpdateOutcome::Stopped) {
    reason_.clear();
  } else {
    view_.abandonUpdate(reason_);
  }
  return outcome;
}

// Each refusing step goes through end, which stores the outcome and reason for run(); a stop
// returns Stopped without a reason.
AutoUpdateOutcome AutoUpdateRun::runSteps() {
  const std::stop_token stop = options_.stop;
  const auto stopped = [&] { return stop.stop_requested(); };
  const auto end = [this](AutoUpdateOutcome outcome, std::string reason) {
    finish(outcome, std::move(reason));
    return outcome;
  };

  // An older or the same version is never fetched: a signed old build must not roll us back.
  if (options_.announcedVersion.size() > 32)
    return end(AutoUpdateOutcome::NotNewer, updateRefusalText(UpdateCheck::VersionTooLong));
  // Versions past 32 characters were already refused above with their own reason; here "2.0.1b" is
  // refused, and below "2.1" against our "2.1.0" is not newer.
  if (!isReleaseVersion(options_.announcedVersion))
    return end(AutoUpdateOutcome::NotNewer, updateRefusalText(UpdateCheck::NotAReleaseVersion));
  if (!isNewerVersion(options_.announcedVersion, options_.programVersion))
    return end(AutoUpdateOutcome::NotNewer, updateRefusalText(UpdateCheck::NotNewer));

  // update finds the program by the GBK name of update.ini: nothing is fetched for a name
  // it could not find.
  if (!platform::gbkHolds(options_.programFileName))
    return end(AutoUpdateOutcome::HandOffFailed, "新版本未安装：程序的文件名“" + options_.programFileName +
                                                     "”含有 GBK 没有的字符，update 无法按 update.ini 找到它。");

  // 1, 2. The locator names the page that names the file; each is asked, redirects
  // included, only at the address and port of 更新定位地址.
  const platform::HttpTargets targets = updateTargets();
  // The locator's reply body is itself the address of the page to read; an empty reply, a failed
  // request included, ends the run.
  const std::string second = platform::httpGet(options_.locatorAddress, targets, kUpdatePageTimeout, stop);
  if (stopped()) return AutoUpdateOutcome::Stopped;
  if (second.empty()) return end(AutoUpdateOutcome::NoLocatorReply, "新版本未安装：更新定位地址没有回复。");
  const std::string page = platform::httpGetGbkText(second, targets, kUpdatePageTimeout, stop);
  if (stopped()) return AutoUpdateOutcome::Stopped;
  if (page.empty()) return end(AutoUpdateOutcome::NoSecondPage, "新版本未安装：更新页面没有回复。");

  // 3.
  const std::optional<std::string> address = extractDownloadAddress(page);
  if (!address) return end(AutoUpdateOutcome::NoDownloadAddress, "新版本未安装：更新页面上没有下载地址。");
  downloadAddress_ = platform::utf8ToGbk(*address);

  // 4.
  const int rc = httpDownloadToFile(
      downloadAddress_, updateDownloadTarget(options_.runDirectory, options_.programFileName),
      [this](std::int64_t total, std::int64_t written, std::int64_t elapsed, std::int64_t thisCall) {
        updateProgressCallback(total, written, elapsed, thisCall);
      },
      0, false, [this](std::string_view text) { downloadMessage_ = text; }, stop, options_.limits, targets);
  // finished_ is set when a progress call reached the announced length and ran verifyAndHandOff
  // inside the download; that outcome stands whatever rc says.
  if (finished_) return *finished_;
  if (stopped()) return AutoUpdateOutcome::Stopped;
  if (rc != 0) return end(AutoUpdateOutcome::DownloadFailed, "新版本未安装：" + downloadMessage_);

  // 5. Without a length the end of the data is the end of the file.
  if (!sawTotal_ && lastWritten_ > 0) {
    // No progress call ever saw a length, so nothing verified the file during the download; it is
    // checked here.
    verifyAndHandOff();
    return *finished_;
  }
  // A length was seen but never reached, e.g. 5000 of 8000 bytes when the connection closed early,
  // which httpDownloadToFile reports as success.
  if (lastWritten_ == 0) return end(AutoUpdateOutcome::Incomplete, "新版本未安装：下载的文件是空的。");
  return end(AutoUpdateOutcome::Incomplete, "新版本未安装：下载在 " + std::to_string(lastWritten_) + " 字节处中断（文件应有 " +
                                                std::to_string(lastTotal_) + " 字节）。");
}

platform::HttpTargets AutoUpdateRun::updateTargets() const { return platform::siteOnly(options_.locatorAddress); }

void AutoUpdateRun::updateProgressCallback(std::int64_t total, std::int64_t written, std::int64_t, std::int64_t) {
  onUpdateDownloadProgress(total, written);
}

// Called inside the download for every block written; it records the last sizes for runSteps and
// updates the view.
void AutoUpdateRun::onUpdateDownloadProgress(std::int64_t total, std::int64_t written) {
  if (total > 0) sawTotal_ = true;
  lastWritten_ = written;
  lastTotal_ = total;
  view_.showProgress(updateProgressText(total, written), updateProgressBarValue(total, written));
  // Verification starts only when the announced length is reached, and only once, since finished_
  // is then set; without a length runSteps starts it afterwards.
  if (total == 0 || written < total || finished_) return;
  verifyAndHandOff();
}

// Every exit sets finished_, which both callers read; on a verification or hand-off failure the
// download stays until run() removes it.
void AutoUpdateRun::verifyAndHandOff() {
  const fs::path target = updateDownloadTarget(options_.runDirectory, options_.programFileName);
  // Without a key there is nothing to check a signature against.
  const std::string signature =
      usableUpdateKey(options_.publicKey)
          ? platform::httpGet(downloadAddress_ + std::string(kSignatureSuffix), updateTargets(), kUpdatePageTimeout,
                              options_.stop)
          : std::string();
  if (options_.stop.stop_requested()) {
    finished_ = AutoUpdateOutcome::Stopped;
    return;
  }
  // With no usable key the empty signature is never examined and the result is NoKey.
  const UpdateCheck check = checkUpdateSignature(target, options_.announcedVersion, signature, options_.publicKey);
  if (check != UpdateCheck::Passed) {
    finish(AutoUpdateOutcome::VerificationFailed, updateRefusalText(check));
    return;
  }
  // The hand-off file must exist before the updater starts, because the updater finds the program
  // by the name it holds.
  if (!writeUpdateHandOff(options_.runDirectory, options_.programFileName)) {
    finish(AutoUpdateOutcome::HandOffFailed, "新版本未安装：无法写入 update.ini。");
    return;
  }
  platform::currentClock().sleepFor(kHandOffDelayMs);
  // Ending without a running updater would leave nothing behind to finish the update.
  if (!options_.startUpdater(options_.runDirectory / platform::u8path(kUpdaterProgram))) {
    finish(AutoUpdateOutcome::HandOffFailed, "新版本未安装：更新程序 update 无法启动。");
    return;
  }
  // Set before endProgram, so a replaced endProgram that returns still leaves the outcome for
  // runSteps.
  finished_ = AutoUpdateOutcome::HandedOff;
  options_.endProgram();
}

AutoUpdateOutcome runAutoUpdate(const AutoUpdateOptions& options, AutoUpdateView& view) {
  AutoUpdateRun run(options, view);
  return run.run();
}
