/*
 * Tests the update module in three layers: the pure helpers (download address, progress text and
 * bar, hand-off file, signature check, version order), then whole runAutoUpdate runs against a
 * loopback HttpTestServer, then the window that drives the same run on its worker. Publisher makes
 * a fresh Ed25519 key per instance, and signedText rebuilds the signed message independently, so a
 * signature made here checks the module's hashing and not only its own. The AutoUpdateFlow fixture
 * serves locator, second page, program and ".sig" in that order. Its options() swaps in counting
 * startUpdater and endProgram callbacks, so a hand-off can be observed without the process ending.
 */
#include "shell/auto_update.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/protect.h"
#include "platform/core/text.h"
#include "platform/http/http.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "shell/auto_update_window.h"
#include "config/keys.h"
#include "config/program_info.h"
#include "config/settings.h"
#include "shell/announcement.h"

namespace fs = std::filesystem;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as bytes. A missing file gives an empty string, because nothing can be
// extracted from the unopened buffer; iniAtEnd_ and expectNoHandOff rely on that.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary mode with truncation, so the bytes land exactly as given (CR LF untouched) and an older,
// longer file leaves no tail.
void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A publisher key pair made for the test.
class Publisher {
 public:
  // Each instance generates its own key pair, so the two Publishers in one test (publisher and
  // stranger) never share a key. The deleter frees the key with the OpenSSL call that matches how
  // it was allocated.
  Publisher() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  // The 32-byte raw Ed25519 public key in Base64: the shorter of the two key forms that
  // checkUpdateSignature accepts.
  std::string rawPublicKey() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    return platform::base64Encode(std::string_view(reinterpret_cast<char*>(raw), len));
  }
  // i2d_PUBKEY allocates the DER SubjectPublicKeyInfo when handed a null pointer and returns its
  // length. The buffer is Base64-encoded, then released with OPENSSL_free. This is the same form
  // that "openssl pkey -pubout -outform DER" prints in the README test.
  std::string derPublicKey() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_.get(), &der);
    std::string text = platform::base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
    OPENSSL_free(der);
    return text;
  }
  // Ed25519 signs the message itself in one pass, so no digest is passed to the init call. The
  // result is the raw 64-byte signature, not Base64; servers send it as it is, and one case
  // Base64-encodes it on purpose.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }

 private:
  // Owns the key. The deleter type is part of the unique_ptr, so the constructor must hand it
  // EVP_PKEY_free.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Bytes that differ from block to block, so a lost or doubled block shows.
std::string programBytes(std::size_t size) {
  // A 32-bit xorshift with shifts 13, 17 and 5, started from a fixed seed. Each byte is the low 8
  // bits of the next state, so equal sizes give equal bytes on every call. serveProgram's body and
  // its signature therefore describe the same file.
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// What the publisher signs, computed here in one piece: version, LF, SHA-256 in hex.
std::string signedText(std::string_view version, std::string_view bytes) {
  // SHA-256 gives 32 bytes. Each is printed as two lowercase hex digits; the third char of the
  // buffer holds snprintf's terminator. The result is, for example, "2.1.0\n" plus 64 hex digits
  // and nothing after them. A trailing line end would sign different text, as one signature case
  // shows.
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return std::string(version) + "\n" + hex;
}

// 2.1.0 is newer than 2.0.1, so runs with these defaults get past the version check and actually
// download.
constexpr const char* kOwnVersion = "2.0.1";
constexpr const char* kNewVersion = "2.1.0";

// One call of DownloadProgress, in argument order: total, written with offset, elapsed
// milliseconds, written this call.
struct Progress {
  std::int64_t total, written, elapsed, thisCall;
};

// The run calls the view on its worker thread, so each record is taken under the mutex. Tests read
// the vectors only after runAutoUpdate has returned, when no worker is left.
class RecordingView : public AutoUpdateView {
 public:
  void showProgress(const std::string& text, std::optional<int> bar) override {
    std::lock_guard lock(mutex_);
    texts.push_back(text);
    bars.push_back(bar);
    // When handOffFile is set, records whether update.ini already existed at each progress call.
    // All false proves the hand-off came after the last block.
    if (!handOffFile.empty()) handOffSeen.push_back(fs::exists(handOffFile));
  }
  void abandonUpdate(const std::string& reason) override {
    std::lock_guard lock(mutex_);
    reasons.push_back(reason);
  }
  std::vector<std::string> texts;
  std::vector<std::optional<int>> bars;
  std::vector<std::string> reasons;
  fs::path handOffFile;            // when set: whether it existed at each progress call
  std::vector<bool> handOffSeen;

 private:
  std::mutex mutex_;
};

TEST(UpdateLocatorPage, DownloadAddressBetweenMarkerAndQuoteBeforeBracket) {
  struct Case {
    std::string page;
    std::optional<std::string> address;
  } cases[] = {
      {"<p>文件是: <a href=\"http://h/v.exe\">下载</a>", "http://h/v.exe"},
      {"文件是: <a href=\"http://h/a\"b.exe\">x\">y", "http://h/a\"b.exe"},  // a quote not before ">" stays
      {"文件是: <a href=\"\">", ""},
      {"文件是: <a href=\"one\"> 文件是: <a href=\"two\">", "one"},  // the first marker counts
      {"文件是: <a href=http://h/v.exe>", std::nullopt},             // no quote after the marker
      {"文件是:<a href=\"http://h/v.exe\">", std::nullopt},         // marker spelled otherwise
      {"文件是: <a href=\"http://h/v.exe", std::nullopt},            // never closed
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extractDownloadAddress(c.page), c.address) << c.page;
}

// Worked numbers: 2621440 / 1024 = 2560.00 KB, and 10240 × 10000 / 2621440 = 39.06, truncated to
// 39. 3000 / 1024 = 2.93 and 1500 / 1024 = 1.46. In the last case total is 3 << 32; the product 3
// << 31 × 10000 is near 6.4e13, beyond any 32-bit int, yet it still gives 5000.
TEST(UpdateProgressDisplay, SizesInKilobytesAndBarInTenThousandths) {
  struct Case {
    std::int64_t total, written;
    const char* text;
    std::optional<int> bar;
  } cases[] = {
      {2621440, 10240, "  文件大小:2560.00KB  已下载:10.00KB  ", 39},
      {2621440, 2621440, "  文件大小:2560.00KB  已下载:2560.00KB  ", 10000},
      {3000, 1500, "  文件大小:2.93KB  已下载:1.46KB  ", 5000},
      {0, 51200, "  文件大小:0.00KB  已下载:50.00KB  ", std::nullopt},  // no length: bar left alone
      {std::int64_t{3} << 32, std::int64_t{3} << 31, "  文件大小:12582912.00KB  已下载:6291456.00KB  ", 5000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateProgressText(c.total, c.written), c.text);
    EXPECT_EQ(updateProgressBarValue(c.total, c.written), c.bar) << c.total << " " << c.written;
  }
}

// The temporary directory gives update.ini a folder of its own, with no drives and no databases.
TEST(UpdateHandOffFile, OneGbkLineWithTheFileNameOnly) {
  TempRunDirectory run({.drives = "", .databases = false});
  const fs::path ini = run.file("update.ini");
  writeAll(ini, std::string(500, 'x'));  // an old, longer file is truncated
  ASSERT_TRUE(writeUpdateHandOff(run.path(), "vodmanager"));
  EXPECT_EQ(readAll(ini), "vodmanager\r\n");
  ASSERT_TRUE(writeUpdateHandOff(run.path(), "管理器"));
  // A name outside ASCII is stored as its GBK bytes followed by CR LF.
  EXPECT_EQ(readAll(ini), platform::utf8ToGbk("管理器") + "\r\n");

  // A path or a line break is never written.
  for (const char* name : {"", "..", "bin/vodmanager", "a\r\nb", "C:\\vodmanager.exe", "vod😀"}) {
    // Removing the file first lets the next check prove that a refused name creates nothing at
    // all. It does not just leave the old file in place.
    fs::remove(ini);
    EXPECT_FALSE(writeUpdateHandOff(run.path(), name)) << name;
    EXPECT_FALSE(fs::exists(ini)) << name;
  }
  // A run directory that does not exist cannot hold the file, so the call reports false.
  EXPECT_FALSE(writeUpdateHandOff(run.path() / "missing", "vodmanager"));
}

TEST(UpdateSignature, OnlyThePublishersSignatureOverTheVersionAndTheFilePasses) {
  TempRunDirectory run({.drives = "", .databases = false});
  Publisher publisher, stranger;
  const std::string bytes = programBytes(70000);
  const fs::path file = run.file("vodmanager.tmp");
  writeAll(file, bytes);
  // Before any case, proves that the module's signed text equals the one built here from the bytes
  // in memory.
  ASSERT_EQ(updateSignedText(kNewVersion, file), signedText(kNewVersion, bytes));
  const std::string good = publisher.sign(signedText(kNewVersion, bytes));
  std::string flipped = good;
  // Flips one bit inside the raw 64-byte signature. The Base64 form is not involved.
  flipped[10] ^= 1;
  std::string tail = bytes;
  // A copy of the file with its last byte changed. Its SHA-256 differs, so a signature over it
  // covers other bytes.
  tail.back() ^= 1;

  struct Case {
    const char* what;
    std::string signature, key;
    UpdateCheck result;
  } cases[] = {
      {"raw signature, raw key", good, publisher.rawPublicKey(), UpdateCheck::Passed},
      {"Base64 signature with a line break", platform::base64Encode(good) + "\r\n", publisher.rawPublicKey(), UpdateCheck::Passed},
      {"DER key", good, publisher.derPublicKey(), UpdateCheck::Passed},
      {"key with blanks around", good, "  " + publisher.rawPublicKey() + " ", UpdateCheck::Passed},
      {"another signer", stranger.sign(signedText(kNewVersion, bytes)), publisher.rawPublicKey(), UpdateCheck::Mismatch},
      {"another key", good, stranger.rawPublicKey(), UpdateCheck::Mismatch},
      {"one bit changed", flipped, publisher.rawPublicKey(), UpdateCheck::Mismatch},
      // A build signed as another (older) version cannot pass as the announced one.
      {"signed as another version", publisher.sign(signedText(kOwnVersion, bytes)), publisher.rawPublicKey(), UpdateCheck::Mismatch},
      {"signed with a line end after the digest", publisher.sign(signedText(kNewVersion, bytes) + "\n"), publisher.rawPublicKey(), UpdateCheck::Mismatch},
      {"signature of the bare file", publisher.sign(bytes), publisher.rawPublicKey(), UpdateCheck::Mismatch},
      {"signature of other bytes", publisher.sign(signedText(kNewVersion, tail)), publisher.rawPublicKey(), UpdateCheck::Mismatch},
      {"no key", good, "", UpdateCheck::NoKey},
      {"key not Base64", good, "not a key", UpdateCheck::NoKey},
      {"key of the wrong size", good, platform::base64Encode(std::string(31, 'k')), UpdateCheck::NoKey},
      {"no signature", "", publisher.rawPublicKey(), UpdateCheck::NoSignature},
      {"an error page", "<html>404 not found</html>", publisher.rawPublicKey(), UpdateCheck::NoSignature},
  };
  for (const auto& c : cases) {
    // The cases separate the three ways of failing. An empty or Base64-less key, or one of the
    // wrong length (31 bytes), gives NoKey. Text that cannot be a signature (empty, an HTML page)
    // gives NoSignature. A well-formed signature that fails gives Mismatch. Base64 with a trailing
    // CR LF and a key with blanks around it both pass.
    EXPECT_EQ(checkUpdateSignature(file, kNewVersion, c.signature, c.key), c.result) << c.what;
    // verifyUpdateSignature is expected to be true exactly when checkUpdateSignature says Passed,
    // in every case.
    EXPECT_EQ(verifyUpdateSignature(file, kNewVersion, c.signature, c.key), c.result == UpdateCheck::Passed) << c.what;
  }

  // A file that cannot be read is reported as Mismatch, even with a good signature and key.
  EXPECT_EQ(checkUpdateSignature(run.file("absent.tmp"), kNewVersion, good, publisher.rawPublicKey()), UpdateCheck::Mismatch);
}

// The publisher's commands of the README, run as a publisher would.
TEST(UpdateSignature, ReadmeSigningCommandsMakeASignatureThatPasses) {
  // The shell commands need the openssl program. Without it the test is skipped instead of failed.
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  TempRunDirectory run({.drives = "", .databases = false});
  const fs::path dir = run.path();
  writeAll(dir / "vodmanager", programBytes(50000));
  // Runs the same steps as a publisher. It makes a key, writes the DER public key as one Base64
  // line, and writes "2.1.0", LF and the hex SHA-256 with no final newline (printf adds none). It
  // then signs that text directly, since -rawin uses no digest step.
  const std::string script = "cd '" + dir.string() + "' && " +
      "openssl genpkey -algorithm ed25519 -out publisher.pem 2>/dev/null && "
      "openssl pkey -in publisher.pem -pubout -outform DER | base64 -w0 > publisher.txt && "
      "printf '%s\\n%s' 2.1.0 \"$(sha256sum vodmanager | cut -d' ' -f1)\" > vodmanager.signed && "
      "openssl pkeyutl -sign -rawin -inkey publisher.pem -in vodmanager.signed -out vodmanager.sig";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  const std::string key = readAll(dir / "publisher.txt");
  const std::string sig = readAll(dir / "vodmanager.sig");
  EXPECT_EQ(checkUpdateSignature(dir / "vodmanager", "2.1.0", sig, key), UpdateCheck::Passed);
  // The same signature fails as 2.1.1, because the version is part of the signed text.
  EXPECT_EQ(checkUpdateSignature(dir / "vodmanager", "2.1.1", sig, key), UpdateCheck::Mismatch);
}

// The update service on loopback: locator -> second page -> program and its signature.
class AutoUpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program that runs now. expectNoHandOff compares it afterwards to show that the run never
    // replaces it itself.
    writeAll(run_.file("vodmanager"), kOldProgram);
    // The stand-in updater notes that it ran, and where.
    const fs::path updater = run_.file("update");
    writeAll(updater, "#!/bin/sh\npwd > update-started\n");
    // owner_all makes the script executable, so the default startUpdater can actually start it in
    // the run directory.
    fs::permissions(updater, fs::perms::owner_all);
    // The locator's reply is the bare address of the second page. The second page is GBK-encoded
    // and holds the "文件是: <a href=" marker pointing at /files/vm.bin.
    server_.on("/jyr/1.asp", ScriptedReply::text(server_.url("/jyr/down.asp")));
    server_.on("/jyr/down.asp",
               ScriptedReply::text(platform::utf8ToGbk("<p>最新版本 文件是: <a href=\"" + server_.url("/files/vm.bin") +
                                                       "\">点击下载</a></p>")));
  }

  // The signature is served at the program's address plus ".sig" (kSignatureSuffix), signed for
  // kNewVersion over these bytes. withLength false drops Content-Length, so only the end of the
  // data ends the file.
  void serveProgram(const std::string& bytes, bool withLength = true) {
    ScriptedReply file = ScriptedReply::text(bytes);
    file.contentLength = withLength;
    server_.on("/files/vm.bin", file);
    server_.on("/files/vm.bin.sig", ScriptedReply::text(publisher_.sign(signedText(kNewVersion, bytes))));
  }

  // Every option points at this fixture's server and directory. The injected startUpdater counts
  // and records the path, and starts nothing.
  AutoUpdateOptions options() {
    AutoUpdateOptions o;
    o.locatorAddress = server_.url("/jyr/1.asp");
    o.publicKey = publisher_.rawPublicKey();
    o.announcedVersion = kNewVersion;
    o.programVersion = kOwnVersion;
    o.programFileName = "vodmanager";
    o.runDirectory = run_.path();
    o.startUpdater = [this](const fs::path& updater) {
      ++updaterStarts_;
      started_ = updater;
      return true;
    };
    // The real endProgram ends the process, so this one only counts. It reads update.ini at that
    // moment, which proves the file was written before the program would end.
    o.endProgram = [this] {
      ++ends_;
      iniAtEnd_ = readAll(run_.file("update.ini"));
    };
    return o;
  }

  // Nothing was handed over and the running program is as it was.
  void expectNoHandOff() {
    EXPECT_FALSE(fs::exists(run_.file("vodmanager.tmp")));
    EXPECT_FALSE(fs::exists(run_.file("update.ini")));
    EXPECT_EQ(updaterStarts_, 0);
    EXPECT_EQ(ends_, 0);
    EXPECT_EQ(readAll(run_.file("vodmanager")), kOldProgram);
  }

  static constexpr const char* kOldProgram = "the running program";
  TempRunDirectory run_{{.drives = "", .databases = false}};
  // The fake clock is installed for the fixture's lifetime, so the hand-off delay is recorded in
  // sleptMs and nothing really sleeps.
  platform::FakeClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  HttpTestServer server_;
  Publisher publisher_;
  RecordingView view_;
  int updaterStarts_ = 0;
  int ends_ = 0;
  fs::path started_;
  std::string iniAtEnd_;
};

TEST_F(AutoUpdateFlow, CompleteSignedDownloadIsHandedToARealUpdater) {
  // 2621440 bytes are exactly 256 blocks of 10240; the extra 777 make a short 257th block. The
  // view should therefore see at least 256 progress calls.
  const std::string program = programBytes(2621440 + 777);
  serveProgram(program);
  AutoUpdateOptions o = options();
  // With no startUpdater the default starts runDirectory/update. The script then writes its
  // working directory into update-started.
  o.startUpdater = nullptr;  // the real start: a process in the run directory
  view_.handOffFile = run_.file("update.ini");
  EXPECT_EQ(runAutoUpdate(o, view_), AutoUpdateOutcome::HandedOff);

  EXPECT_EQ(readAll(run_.file("vodmanager.tmp")), program);
  EXPECT_EQ(iniAtEnd_, "vodmanager\r\n");
  EXPECT_EQ(ends_, 1);
  // The run waits kHandOffDelayMs (3000 ms) before the hand-off, and the fake clock records the
  // whole wait.
  EXPECT_EQ(clock_.sleptMs(), kHandOffDelayMs);
  const fs::path marker = run_.file("update-started");
  // The updater runs as a separate process, so its marker is polled for up to 1000 × 10 ms until
  // it is present and not empty.
  for (int i = 0; i < 1000 && (!fs::exists(marker) || readAll(marker).empty()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readAll(marker), run_.path().string() + "\n");
  EXPECT_EQ(readAll(run_.file("vodmanager")), kOldProgram);  // the updater swaps it, not we

  // Block by block up to the whole file; the hand-off came after the last one.
  ASSERT_GE(view_.texts.size(), program.size() / kDownloadBlock);
  EXPECT_EQ(view_.texts.back(), updateProgressText(program.size(), program.size()));
  EXPECT_EQ(view_.bars.back(), 10000);
  // With Content-Length, every bar value is present, so dereferencing is valid. Each value must be
  // no smaller than the one before it.
  for (std::size_t i = 1; i < view_.bars.size(); ++i) ASSERT_LE(*view_.bars[i - 1], *view_.bars[i]);
  // The hand-off followed the last block, not an earlier one.
  for (bool seen : view_.handOffSeen) EXPECT_FALSE(seen);
  EXPECT_TRUE(view_.reasons.empty());
  std::vector<std::string> paths;
  for (const auto& r : server_.requests()) paths.push_back(r.target);
  // The order of requests: locator, second page, program, then its signature. The signature is
  // fetched only after the download is complete.
  EXPECT_EQ(paths, (std::vector<std::string>{"/jyr/1.asp", "/jyr/down.asp", "/files/vm.bin", "/files/vm.bin.sig"}));
}

// update.ini and the download are made anew with the modes of the run directory's files
// (the program's with its execute bits), less the umask; nothing planted at their names
// is followed or written through.
TEST_F(AutoUpdateFlow, TheUpdatersFilesAreMadeAnewWithTheRunDirectorysModes) {
  const std::string program = programBytes(30000);
  serveProgram(program);
  // A file beside the run directory. The planted links point at it, and it must still read
  // "victim" after every run.
  const fs::path victim = run_.path().parent_path() / "victim";
  const struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a second name of a file elsewhere", [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
      {"a file anyone may write", [](const fs::path& p) {
         writeAll(p, "old");
         fs::permissions(p, fs::perms::all);
       }},
  };
  // With umask 022 the expected modes are 0640 for update.ini and 0750 for the download. With 077
  // they become 0600 and 0700: the mode in the table masked by the umask.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
      writeAll(victim, "victim");
      // The same thing is planted at both names before each run.
      for (const char* name : {"update.ini", "vodmanager.tmp"}) c.plant(run_.file(name));
      // Reset per case, because every case ends in a hand-off that increments it.
      ends_ = 0;
      const mode_t before = ::umask(mask);
      const AutoUpdateOutcome outcome = runAutoUpdate(options(), view_);
      ::umask(before);
      EXPECT_EQ(outcome, AutoUpdateOutcome::HandedOff);
      EXPECT_EQ(readAll(victim), "victim");
      const struct {
        const char* name;
        std::string bytes;
        mode_t mode;
      } made[] = {{"update.ini", "vodmanager\r\n", 0640}, {"vodmanager.tmp", program, 0750}};
      for (const auto& m : made) {
        struct stat st {};
        // lstat examines the name itself without following a link. A regular file with one link
        // shows that a fresh file was made, not a symlink or a second name of the victim.
        ASSERT_EQ(::lstat(run_.file(m.name).c_str(), &st), 0) << m.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << m.name;
        EXPECT_EQ(st.st_nlink, 1u) << m.name;
        EXPECT_EQ(st.st_mode & 07777, m.mode & ~mask) << m.name;
        EXPECT_EQ(readAll(run_.file(m.name)), m.bytes) << m.name;
        fs::remove(run_.file(m.name));
      }
      fs::remove(victim);
    }
  }
}

// Without a length, total is 0 in every progress call. The label shows 0.00 KB as the size and the
// bar is never given a value.
TEST_F(AutoUpdateFlow, WithoutALengthTheEndOfDataCompletesTheFile) {
  const std::string program = programBytes(100000);
  serveProgram(program, false);
  EXPECT_EQ(runAutoUpdate(options(), view_), AutoUpdateOutcome::HandedOff);
  EXPECT_EQ(readAll(run_.file("vodmanager.tmp")), program);
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(updaterStarts_, 1);
  EXPECT_EQ(started_, run_.file("update"));
  EXPECT_EQ(iniAtEnd_, "vodmanager\r\n");
  ASSERT_FALSE(view_.texts.empty());
  EXPECT_EQ(view_.texts.back(), updateProgressText(0, program.size()));
  for (const auto& bar : view_.bars) EXPECT_FALSE(bar.has_value());
}

// Whatever keeps the new version from arriving whole and signed, the run ends by itself
// with one reason, and nothing of the download stays.
TEST_F(AutoUpdateFlow, UpdateThatDoesNotComeIsAbandonedWithItsReasonAndLeavesNothing) {
  const std::string program = programBytes(50000);
  const std::string signature = publisher_.sign(signedText(kNewVersion, program));
  // The expected reason for a refused signature or version comes from updateRefusalText itself. A
  // download failure is the routine's message after the fixed prefix.
  const auto refused = [](UpdateCheck c) { return updateRefusalText(c); };
  const auto failed = [](std::string_view message) { return "新版本未安装：" + std::string(message); };
  // A reply given as raw bytes, so the status line and headers can promise more than the body
  // holds, or leave Content-Length out.
  const auto raw = [](std::string bytes) {
    ScriptedReply r;
    r.raw = std::move(bytes);
    return r;
  };
  Publisher stranger;
  struct Case {
    const char* what;
    std::function<void(HttpTestServer&)> serve;
    AutoUpdateOutcome outcome;
    std::string reason;
    std::function<void(AutoUpdateOptions&)> adjust = {};
  } cases[] = {
      {"signed by another key",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text(stranger.sign(signedText(kNewVersion, program))));
       },
       AutoUpdateOutcome::VerificationFailed, refused(UpdateCheck::Mismatch)},
      {"an old build signed as what it is, announced as new",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text(publisher_.sign(signedText("2.0.0", program))));
       },
       AutoUpdateOutcome::VerificationFailed, refused(UpdateCheck::Mismatch)},
      {"no signature published",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", ScriptedReply::text(program)); },
       AutoUpdateOutcome::VerificationFailed, refused(UpdateCheck::NoSignature)},
      {"an error page for the signature",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text("<html>404 Not Found</html>", 404));
       },
       AutoUpdateOutcome::VerificationFailed, refused(UpdateCheck::NoSignature)},
      {"cut short: 10 of 58 bytes",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", raw("HTTP/1.1 200 OK\r\nContent-Length: 58\r\n\r\n0123456789")); },
       AutoUpdateOutcome::Incomplete, "新版本未安装：下载在 10 字节处中断（文件应有 58 字节）。"},
      {"an empty 200 reply",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", ScriptedReply::text("")); },
       AutoUpdateOutcome::Incomplete, "新版本未安装：下载的文件是空的。"},
      {"an empty reply without a length",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")); },
       AutoUpdateOutcome::Incomplete, "新版本未安装：下载的文件是空的。"},
      {"no byte within the stall time",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", {.noAnswer = true}); },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgStalled),
       [](AutoUpdateOptions& o) { o.limits.stall = 300ms; }},
      {"a trickle: one byte every 100 ms",
       [&](HttpTestServer& s) {
         ScriptedReply r = ScriptedReply::text(program.substr(0, 60));
         r.byteInterval = 100ms;
         s.on("/files/vm.bin", r);
         s.on("/files/vm.bin.sig", ScriptedReply::text(publisher_.sign(signedText(kNewVersion, program.substr(0, 60)))));
       },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgTooSlow),
       [](AutoUpdateOptions& o) { o.limits = {.stall = 5s, .grace = 300ms, .minBytesPerSecond = 1000}; }},
      {"longer than the limit, announced",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text(signature));
       },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgTooLarge), [](AutoUpdateOptions& o) { o.limits.maxBytes = 49999; }},
      {"announced longer than the limit and the client's own",
       [&](HttpTestServer& s) {
         // Content-Length is far past both this limit and platform::kHttpTextByteLimit, yet only
         // 10 bytes follow. The refusal is still kMsgTooLarge.
         s.on("/files/vm.bin",
              raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(1000 + platform::kHttpTextByteLimit + 1) +
                  "\r\n\r\n0123456789"));
       },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgTooLarge), [](AutoUpdateOptions& o) { o.limits.maxBytes = 1000; }},
      {"longer than the limit, without a length",
       [&](HttpTestServer& s) {
         ScriptedReply r = ScriptedReply::text(program);
         r.contentLength = false;
         s.on("/files/vm.bin", r);
         s.on("/files/vm.bin.sig", ScriptedReply::text(signature));
       },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgTooLarge), [](AutoUpdateOptions& o) { o.limits.maxBytes = 20000; }},
      {"server error",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", ScriptedReply::text(program, 500)); },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgCannotOpenUrl)},
      {"file not found with an empty body",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", ScriptedReply::text("", 404)); },
       AutoUpdateOutcome::DownloadFailed, failed(kMsgCannotOpenUrl)},
      {"an older version announced",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text(publisher_.sign(signedText("2.0.0", program))));
       },
       AutoUpdateOutcome::NotNewer, refused(UpdateCheck::NotNewer), [](AutoUpdateOptions& o) { o.announcedVersion = "2.0.0"; }},
      {"our own version announced",
       [&](HttpTestServer& s) { s.on("/files/vm.bin", ScriptedReply::text(program)); },
       AutoUpdateOutcome::NotNewer, refused(UpdateCheck::NotNewer), [](AutoUpdateOptions& o) { o.announcedVersion = kOwnVersion; }},
      {"a pre-release of our own version, signed as what it is",
       [&](HttpTestServer& s) {
         s.on("/files/vm.bin", ScriptedReply::text(program));
         s.on("/files/vm.bin.sig", ScriptedReply::text(publisher_.sign(signedText("2.0.1-rc1", program))));
       },
       AutoUpdateOutcome::NotNewer, refused(UpdateCheck::NotAReleaseVersion),
       [](AutoUpdateOptions& o) { o.announcedVersion = "2.0.1-rc1"; }},
      {"a version with a build part", [](HttpTestServer&) {}, AutoUpdateOutcome::NotNewer,
       refused(UpdateCheck::NotAReleaseVersion), [](AutoUpdateOptions& o) { o.announcedVersion = "2.0.2+1"; }},
      {"a version of 33 digits", [](HttpTestServer&) {}, AutoUpdateOutcome::NotNewer,
       refused(UpdateCheck::VersionTooLong), [](AutoUpdateOptions& o) { o.announcedVersion = std::string(33, '9'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server for each case, so earlier routes and request counts do not carry over.
    HttpTestServer server;
    server.on("/jyr/1.asp", ScriptedReply::text(server.url("/jyr/down.asp")));
    server.on("/jyr/down.asp",
              ScriptedReply::text(platform::utf8ToGbk("文件是: <a href=\"" + server.url("/files/vm.bin") + "\">")));
    c.serve(server);
    // A leftover download from an earlier start. expectNoHandOff then shows that every failing run
    // removes it as well.
    writeAll(run_.file("vodmanager.tmp"), "left by an earlier start");
    RecordingView view;
    AutoUpdateOptions o = options();
    o.locatorAddress = server.url("/jyr/1.asp");
    if (c.adjust) c.adjust(o);
    EXPECT_EQ(runAutoUpdate(o, view), c.outcome);
    // Exactly one reason per run, never none and never two.
    EXPECT_EQ(view.reasons, std::vector<std::string>{c.reason});
    expectNoHandOff();
    // A version that is not newer is not even looked for.
    if (c.outcome == AutoUpdateOutcome::NotNewer) EXPECT_EQ(server.requestCount(), 0u);
  }
}

TEST(UpdateVersion, OnlyALaterVersionIsNewer) {
  struct Case {
    const char* candidate;
    const char* own;
    bool newer;
  } cases[] = {
      {"2.1.0", "2.0.1", true},      {"2.0.10", "2.0.9", true},    {"3", "2.9.9", true},
      {"2.0.1.1", "2.0.1", true},    {"2.0.1", "2.0.1", false},    {"2.0.0", "2.0.1", false},
      {"2.0.9", "2.0.10", false},    {"2.1", "2.1.0", false},      {"02.0.1", "2.0.1", false},
      {"", "2.0.1", false},          {"9.9 9", "2.0.1", false},    {"<html>", "2.0.1", false},
      // Only digits and dots: a pre-release is never taken over a release.
      {"2.0.1-rc1", "2.0.1", false}, {"2.0.2-rc1", "2.0.1", false}, {"2.0.1b", "2.0.1a", false},
      {"2.0.1a", "2.0.1", false},    {"v2.1.0", "2.0.1", false},   {"2..1", "2.0.1", false},
      {"3.", "2.0.1", false},        {".3", "2.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNewerVersion(c.candidate, c.own), c.newer) << c.candidate << " " << c.own;
  for (const char* v : {"2.0.1", "10.0.0.12", "3"}) EXPECT_TRUE(isReleaseVersion(v)) << v;
  // Empty text, doubled or trailing dots, letters, and 33 characters are all refused as release
  // versions.
  for (const std::string& v : std::vector<std::string>{"2.0.1-rc1", "2.0.1a", "", "2..1", "3.", std::string(33, '1')})
    EXPECT_FALSE(isReleaseVersion(v)) << v;
}

TEST_F(AutoUpdateFlow, NoKeySetRefusesEvenAGoodDownload) {
  serveProgram(programBytes(20000));
  AutoUpdateOptions o = options();
  o.publicKey.clear();
  // The program and signature are good and are downloaded, but an empty key still refuses the
  // hand-off, and the downloaded file is removed.
  EXPECT_EQ(runAutoUpdate(o, view_), AutoUpdateOutcome::VerificationFailed);
  EXPECT_EQ(view_.reasons, std::vector<std::string>{updateRefusalText(UpdateCheck::NoKey)});
  expectNoHandOff();
}

TEST_F(AutoUpdateFlow, UpdaterThatDoesNotStartKeepsTheProgramRunning) {
  serveProgram(programBytes(20000));
  AutoUpdateOptions o = options();
  o.startUpdater = nullptr;
  // With the default start and no update file, the updater cannot start. The run must end with
  // HandOffFailed and remove update.ini and the download it had made.
  fs::remove(run_.file("update"));
  EXPECT_EQ(runAutoUpdate(o, view_), AutoUpdateOutcome::HandOffFailed);
  EXPECT_EQ(view_.reasons, std::vector<std::string>{"新版本未安装：更新程序 update 无法启动。"});
  expectNoHandOff();
}

// update would look for "vod?": the hand-off is refused with its reason, vodmanager goes on.
TEST_F(AutoUpdateFlow, AProgramNameGbkCannotHoldIsNotHandedOver) {
  serveProgram(programBytes(20000));
  AutoUpdateOptions o = options();
  o.programFileName = "vod😀";
  EXPECT_EQ(runAutoUpdate(o, view_), AutoUpdateOutcome::HandOffFailed);
  ASSERT_EQ(view_.reasons.size(), 1u);
  EXPECT_NE(view_.reasons[0].find("vod😀"), std::string::npos) << view_.reasons[0];
  EXPECT_NE(view_.reasons[0].find("GBK"), std::string::npos) << view_.reasons[0];
  // expectNoHandOff checks only vodmanager.tmp. The download for this name would be "vod😀.tmp", so
  // its absence is checked separately.
  EXPECT_FALSE(fs::exists(run_.file("vod😀.tmp")));
  expectNoHandOff();
}

TEST_F(AutoUpdateFlow, LocatorFailuresDownloadNothing) {
  struct Case {
    const char* what;
    // A locator of "@" is answered with the second page's real address. Any other value is sent as
    // GBK text.
    std::string locator;  // "@" stands for the second page's address
    std::string second;
    AutoUpdateOutcome outcome;
  } cases[] = {
      {"locator empty", "", "文件是: <a href=\"x\">", AutoUpdateOutcome::NoLocatorReply},
      {"locator reply not an address", "请稍后再试", "文件是: <a href=\"x\">", AutoUpdateOutcome::NoSecondPage},
      {"second page empty", "@", "", AutoUpdateOutcome::NoSecondPage},
      {"second page without the marker", "@", "<html>维护中</html>", AutoUpdateOutcome::NoDownloadAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestServer server;
    server.on("/jyr/1.asp", ScriptedReply::text(c.locator == "@" ? server.url("/down.asp") : platform::utf8ToGbk(c.locator)));
    server.on("/down.asp", ScriptedReply::text(platform::utf8ToGbk(c.second)));
    server.on("/x", ScriptedReply::text("program"));
    RecordingView view;
    AutoUpdateOptions o = options();
    o.locatorAddress = server.url("/jyr/1.asp");
    EXPECT_EQ(runAutoUpdate(o, view), c.outcome);
    // The marker's address "x" would be /x, which the server does serve. No request for it proves
    // that no download began.
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/x");
    EXPECT_TRUE(view.texts.empty());
    EXPECT_EQ(view.reasons.size(), 1u);
    expectNoHandOff();
  }
}

TEST_F(AutoUpdateFlow, DownloadRoutineHeadersResumeAndLocalFailures) {
  const std::string body = programBytes(25000);
  server_.on("/f", ScriptedReply::text(body));
  const fs::path target = run_.file("part.tmp");
  std::vector<std::string> messages;
  std::vector<Progress> calls;
  auto progress = [&](std::int64_t t, std::int64_t w, std::int64_t e, std::int64_t n) { calls.push_back({t, w, e, n}); };
  auto message = [&](std::string_view m) { messages.emplace_back(m); };

  // Resume: appended after what is there, ranged from the offset.
  writeAll(target, "12345");
  // Resume from offset 5 appends to "12345" and asks for the rest. The raw request is searched
  // because the header has no space after its colon.
  ASSERT_EQ(httpDownloadToFile(server_.url("/f"), target, progress, 5, true, message), 0);
  EXPECT_EQ(readAll(target), "12345" + body);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_NE(request.raw.find("\r\nRange:bytes=5-\r\n"), std::string::npos) << request.raw;
  EXPECT_EQ(request.header("Accept-Language"), "zh-cn");
  // Accept-Encoding is absent, so the server sends the body unencoded, and it is stored exactly as
  // received.
  EXPECT_EQ(request.header("Accept-Encoding"), "");  // the stored body must not be encoded
  EXPECT_EQ(request.header("User-Agent"), "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
  // 25000 bytes in blocks of at most 10240 make three blocks: 10240, 10240 and 4520. written
  // includes the offset (5 + 10240 = 10245) and thisCall does not (25000 at the end).
  ASSERT_EQ(calls.size(), 3u);  // blocks of at most 10240 bytes
  EXPECT_EQ(calls[0].total, 25000);
  EXPECT_EQ(calls[0].written, 5 + 10240);
  EXPECT_EQ(calls[0].thisCall, 10240);
  EXPECT_EQ(calls[2].written, 5 + 25000);
  EXPECT_EQ(calls[2].thisCall, 25000);
  for (const auto& c : calls) EXPECT_GT(c.elapsed, 0);

  // Without resume the file is emptied first, even by an empty body.
  server_.on("/empty", ScriptedReply::text(""));
  calls.clear();
  // Without resume the target is truncated before any data arrives. An empty body therefore leaves
  // a file of 0 bytes and no progress call.
  ASSERT_EQ(httpDownloadToFile(server_.url("/empty"), target, progress, 0, false, message), 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(messages.empty());

  struct Case {
    const char* what;
    std::string address;
    fs::path target;
    std::string_view message;
  } cases[] = {
      {"target folder missing", server_.url("/f"), run_.file("no/such/file.tmp"), kMsgCannotOpenFile},
      {"nobody listening", "http://127.0.0.1:1/f", target, kMsgCannotOpenUrl},
      {"not a web address", "ftp://127.0.0.1/f", target, kMsgCannotOpenUrl},
  };
  for (const auto& c : cases) {
    messages.clear();
    EXPECT_EQ(httpDownloadToFile(c.address, c.target, progress, 0, false, message), -1) << c.what;
    EXPECT_EQ(messages, std::vector<std::string>{std::string(c.message)}) << c.what;
  }
}

// The window: the same run through its worker, shown on its controls.
class AutoUpdateWindowTest : public AutoUpdateFlow {
 protected:
  void SetUp() override {
    // The Qt application must exist before the fixture's setup and before any window is built.
    platform::testing::app();
    AutoUpdateFlow::SetUp();
  }
  // Collects every message box instead of showing it, so a test can prove that no box waited for a
  // click.
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
};

TEST_F(AutoUpdateWindowTest, ShowsTheProgressAndHandsOver) {
  const std::string program = programBytes(40000);
  serveProgram(program);
  AutoUpdateWindow w(options());
  EXPECT_EQ(w.windowTitle(), "autoupdate");
  // The bar's range is 10000, the same scale as updateProgressBarValue.
  EXPECT_EQ(w.进度条1->maximum(), 10000);
  EXPECT_EQ(w.waitForWorker(), AutoUpdateOutcome::HandedOff);
  // Lets pending events run before the label and bar are read, so the worker's last update is
  // visible.
  QCoreApplication::processEvents();
  EXPECT_EQ(w.标签1升级进度->text().toStdString(), updateProgressText(40000, 40000));
  EXPECT_EQ(w.进度条1->value(), 10000);
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(readAll(run_.file("vodmanager.tmp")), program);
}

// An update that does not come is no dead end and holds nothing: no box waits for a
// click, the label names the reason and the window closes itself.
TEST_F(AutoUpdateWindowTest, UpdateThatDoesNotComeClosesTheWindowWithoutABox) {
  const std::string program = programBytes(30000);
  Publisher stranger;
  const struct Case {
    const char* what;
    ScriptedReply file;
    bool withKey;
    std::optional<std::string> signature;
    std::string reason;
  } cases[] = {
      {"not found", ScriptedReply::text("gone", 404), true, std::nullopt, "新版本未安装：" + std::string(kMsgCannotOpenUrl)},
      {"cut short", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 58\r\n\r\n0123456789"}, true, std::nullopt,
       "新版本未安装：下载在 10 字节处中断（文件应有 58 字节）。"},
      {"no key set", ScriptedReply::text(program), false, publisher_.sign(signedText(kNewVersion, program)),
       updateRefusalText(UpdateCheck::NoKey)},
      {"signature missing", ScriptedReply::text(program), true, std::nullopt, updateRefusalText(UpdateCheck::NoSignature)},
      {"signature does not match", ScriptedReply::text(program), true, stranger.sign(signedText(kNewVersion, program)),
       updateRefusalText(UpdateCheck::Mismatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestServer server;
    server.on("/jyr/1.asp", ScriptedReply::text(server.url("/down.asp")));
    server.on("/down.asp", ScriptedReply::text(platform::utf8ToGbk("文件是: <a href=\"" + server.url("/vm") + "\">")));
    server.on("/vm", c.file);
    // The signature is served only when a case supplies one. Without it, the .sig request finds
    // nothing.
    if (c.signature) server.on("/vm.sig", ScriptedReply::text(*c.signature));
    AutoUpdateOptions o = options();
    o.locatorAddress = server.url("/jyr/1.asp");
    if (!c.withKey) o.publicKey.clear();
    AutoUpdateWindow w(o);
    w.show();
    EXPECT_TRUE(w.waitForWorker().has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes_.calls().size(), 0u);
    EXPECT_TRUE(w.abandoned());
    EXPECT_EQ(w.reason().toStdString(), c.reason);
    EXPECT_EQ(w.标签1升级进度->text().toStdString(), c.reason);
    // Plain text, so a reason is shown literally and never read as markup.
    EXPECT_EQ(w.标签1升级进度->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.result(), AutoUpdateWindow::Abandoned);
    // The window closed itself after the reason was shown.
    EXPECT_FALSE(w.isVisible());
    expectNoHandOff();
  }
  // The reasons read differently.
  EXPECT_NE(updateRefusalText(UpdateCheck::NoKey), updateRefusalText(UpdateCheck::NoSignature));
  EXPECT_NE(updateRefusalText(UpdateCheck::NoSignature), updateRefusalText(UpdateCheck::Mismatch));
  EXPECT_NE(updateRefusalText(UpdateCheck::Mismatch), updateRefusalText(UpdateCheck::NotNewer));
}

TEST_F(AutoUpdateWindowTest, SettingsNameTheLocatorAndKey) {
  writeSetting(keys::更新定位地址, server_.url("/jyr/1.asp"));
  const AutoUpdateOptions o = autoUpdateOptionsFromSettings("2.3.4");
  EXPECT_EQ(o.locatorAddress, server_.url("/jyr/1.asp"));
  // With no key in the settings, the public key is empty, and any downloaded update would be
  // refused with NoKey.
  EXPECT_EQ(o.publicKey, "");
  EXPECT_EQ(o.announcedVersion, "2.3.4");
  EXPECT_EQ(o.programVersion, PROGRAM_VERSION);
  EXPECT_EQ(o.programFileName, ownProgramFileName());
  EXPECT_EQ(o.runDirectory, run_.path());
  writeSetting(keys::更新公钥, publisher_.rawPublicKey());
  EXPECT_EQ(autoUpdateOptionsFromSettings("2.3.4").publicKey, publisher_.rawPublicKey());
}

TEST_F(AutoUpdateWindowTest, ClosingTheWindowStopsAHangingDownload) {
  ScriptedReply mute;
  mute.noAnswer = true;
  server_.on("/files/vm.bin", mute);
  auto w = std::make_unique<AutoUpdateWindow>(options());
  // Three requests have arrived (locator, second page, program) before the window is destroyed.
  // The program request is never answered.
  ASSERT_TRUE(server_.waitForRequests(3));
  const auto start = std::chrono::steady_clock::now();
  w.reset();
  // Destroying the window must stop the hanging download in well under the 30 s default stall
  // time. The stop request ends it, not the limit, and no box is shown.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes_.calls().size(), 0u);
  expectNoHandOff();
}

}  // namespace
