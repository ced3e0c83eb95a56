// An update handed over while downloads run, with the real programs: vodmanager in
// full-automatic mode collects the road's two episodes and starts their downloader
// copies; the announced update comes signed, vodmanager hands it to update and ends;
// the update step swaps the new program in and starts it. The copies of the first run
// go on, no second set starts, and both files end whole in storage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/keys.h"
#include "config/program_info.h"
#include "config/settings.h"
#include "e2e/road.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_directory.h"
#include "shell/auto_update.h"
#include "update/updater.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedReply;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program of the run directory in it, stdin and stdout on /dev/null, stderr
// into `log`; it ends with the test.
pid_t startProgram(const fs::path& program, const fs::path& log) {
  platform::testing::ChildOptions options;
  options.dir = program.parent_path();
  options.stdinFile = options.stdoutFile = "/dev/null";
  options.stderrFile = log;
  return platform::testing::startChild(program, {}, options);
}

// Live processes whose executable is this very file.
std::vector<pid_t> processesRunning(const fs::path& file) {
  std::vector<pid_t> pids;
  struct stat want {};
  if (::stat(file.c_str(), &want) != 0) return pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat running {};
    if (::stat(("/proc/" + name + "/exe").c_str(), &running) == 0 && running.st_dev == want.st_dev &&
        running.st_ino == want.st_ino)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Held answers wait here until the test opens it (or a long while has passed).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

constexpr const char* kNewVersion = "9.9.9";

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "openssl"})
      ASSERT_TRUE(e2e::haveProgram(tool)) << tool << " is needed (scripts/bootstrap installs it)";
    for (const char* file : {"vodmanager", "update", "plus3.vkx", "无图.jpg"})
      ASSERT_TRUE(run.copyFromBuild(file)) << file << " is not in the build's run directory";
    fs::create_directories(run.file("网站目录"));
    work = run.path().parent_path();
    fs::create_directories(work / "temp");
    fs::permissions(work / "temp", fs::perms::owner_all, fs::perm_options::replace);
    // What the programs and their children inherit: this run's own folders, no display.
    ::setenv("TEMP", (work / "temp").c_str(), 1);
    ::setenv("VOD_WINDOW_DIR", (work / "windows").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("VOD_DOWNLOADER_LANG");
    // Orphans of the ended program (its copies, update) become ours to reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    road = e2e::makeRoad("handoff " + std::to_string(::getpid()), work / "source");
    // Each file comes in two parts: the first half, then the rest on the resumed
    // request, once the test opens the gate.
    site = std::make_unique<e2e::RoadSite>(road, [this](std::size_t index, std::int64_t offset) -> std::int64_t {
      if (offset == 0) return static_cast<std::int64_t>(road.files[index].bytes.size() / 2);
      filesGate.wait(600s);
      return 0;
    });
    site->writeSettings(true);
    ::setenv("VOD_DOWNLOAD_SOURCE", site->fileSource().c_str(), 1);

    // The publisher's key and the signed new program (the same build, announced newer).
    const std::string keyFile = (work / "publisher.pem").string();
    int rc = -1;
    e2e::runCapture({"openssl", "genpkey", "-algorithm", "ed25519", "-out", keyFile}, &rc);
    ASSERT_EQ(rc, 0);
    const std::string key =
        e2e::runCapture({"sh", "-c", "openssl pkey -in \"$0\" -pubout -outform DER | base64 -w0", keyFile}, &rc);
    ASSERT_EQ(rc, 0);
    program = readFile(run.file("vodmanager"));
    const std::optional<std::string> signedText = updateSignedText(kNewVersion, run.file("vodmanager"));
    ASSERT_TRUE(signedText);
    std::ofstream(work / "signed", std::ios::binary) << *signedText;
    e2e::runCapture({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", keyFile, "-in", (work / "signed").string(),
                     "-out", (work / "signature").string()},
                    &rc);
    ASSERT_EQ(rc, 0);
    signature = readFile(work / "signature");
    writeSetting(keys::更新定位地址, site->server().url("/jyr/1.asp"));
    writeSetting(keys::更新公钥, key);

    site->server().setHandler([this](const RecordedRequest& r) { return answer(r); });
  }

  void TearDown() override {
    filesGate.open();
    // Whatever a failed stage left running: ended by pid (the copies' names are this
    // run's own, the programs this run directory's).
    std::vector<pid_t> left;
    for (const e2e::RoadFile& f : road.files)
      for (pid_t pid : platform::findProcessesByName(f.copyName())) left.push_back(pid);
    for (const char* program : {"vodmanager", "update"})
      for (pid_t pid : processesRunning(run.file(program))) left.push_back(pid);
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    for (pid_t pid : left) ::waitpid(pid, nullptr, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The site's server threads answer through site until they are joined, which its
    // destructor does; reset() would empty the pointer first.
    delete site.get();
    (void)site.release();
    for (const char* name : {"TEMP", "VOD_WINDOW_DIR", "VOD_DOWNLOAD_SOURCE"}) ::unsetenv(name);
  }

  // The announcement names the new version until the hand-off, then the program's own;
  // the update's pages wait until both downloads run with their first halves.
  ScriptedReply answer(const RecordedRequest& r) {
    if (r.path == "/service.asp" && r.target.find('?') != std::string::npos) {
      std::vector<std::string> parts(8);
      parts[0] = handedOver ? PROGRAM_VERSION : kNewVersion;
      parts[7] = "有新版本";
      return ScriptedReply::text(platform::utf8ToGbk(platform::join(parts, "|")));
    }
    if (r.path.starts_with("/jyr/") || r.path.starts_with("/update/")) {
      // Each request bounded well within the update's own waits.
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!bothDownloading() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    }
    if (r.path == "/jyr/1.asp") return ScriptedReply::text(site->server().url("/jyr/down.asp"));
    if (r.path == "/jyr/down.asp")
      return ScriptedReply::text(
          platform::utf8ToGbk("文件是: <a href=\"" + site->server().url("/update/vodmanager") + "\">下载</a>"));
    if (r.path == "/update/vodmanager") return ScriptedReply::text(program);
    if (r.path == "/update/vodmanager.sig") return ScriptedReply::text(signature);
    return site->answer(r);
  }

  // Both copies have their first half and ask for the rest.
  bool bothDownloading() const {
    for (std::size_t i = 0; i < road.files.size(); ++i)
      if (site->fileRequests(i).size() < 2) return false;
    return true;
  }

  // Notes the most copies seen at once for each file.
  void sample() {
    for (std::size_t i = 0; i < road.files.size(); ++i)
      mostCopies[i] = std::max(mostCopies[i], platform::findProcessesByName(road.files[i].copyName()).size());
  }
  // Samples until `done` holds or the limit has passed.
  bool sampleUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      sample();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  fs::path tmpFolder() const { return run.drive('D') / "tmpmedia"; }
  fs::path storedFile(std::size_t i) const {
    return run.drive('D') / "Movie" / platform::u8path(road.category) / platform::u8path(road.title) /
           ("00" + road.files[i].label + ".mp4");
  }

  platform::testing::TempRunDirectory run;
  fs::path work;
  e2e::Road road;
  std::unique_ptr<e2e::RoadSite> site;
  Gate filesGate;
  std::string program, signature;
  std::atomic<bool> handedOver{false};
  std::map<std::size_t, std::size_t> mostCopies;
};

TEST_F(HandOffTest, DownloadsRunningAtTheHandOffKeepTheirOneCopyAndEndWhole) {
  const pid_t first = startProgram(run.file("vodmanager"), work / "first.log");
  ASSERT_GT(first, 0);
  // The first run ends only by the hand-off, downloads running.
  int status = -1;
  ASSERT_TRUE(sampleUntil([&] { return ::waitpid(first, &status, WNOHANG) == first; }, 240s))
      << "no hand-off; the first run wrote:\n" << readFile(work / "first.log");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(run.file("update.ini")), "vodmanager\r\n");
  EXPECT_EQ(readFile(run.file("vodmanager.tmp")), program);
  for (std::size_t i = 0; i < road.files.size(); ++i) {
    SCOPED_TRACE(road.files[i].copyName());
    EXPECT_EQ(platform::findProcessesByName(road.files[i].copyName()).size(), 1u);
    EXPECT_EQ(fs::file_size(tmpFolder() / (road.files[i].finishedName() + ".!qd")), road.files[i].bytes.size() / 2);
  }

  // update waits for the administrator's click; as that click, its step runs here once
  // its window is gone.
  const std::vector<pid_t> updaters = processesRunning(run.file("update"));
  ASSERT_EQ(updaters.size(), 1u);
  ::kill(updaters[0], SIGTERM);
  ::waitpid(updaters[0], nullptr, 0);
  // The new program's start tick looks at each row's copy (where it would start a twin).
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tmpFolder().c_str(), IN_OPEN), 0);
  handedOver = true;
  const pid_t second = updater::performUpdate(run.path());
  ASSERT_GT(second, 0);
  EXPECT_FALSE(fs::exists(run.file("vodmanager.tmp")));
  EXPECT_FALSE(fs::exists(run.file("update.ini")));

  std::set<std::string> lookedAt;
  const bool looked = sampleUntil(
      [&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
          for (char* at = buffer; at < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len > 0) lookedAt.insert(e->name);
            at += sizeof(inotify_event) + e->len;
          }
        return std::all_of(road.files.begin(), road.files.end(),
                           [&](const e2e::RoadFile& f) { return lookedAt.count(f.copyName()) > 0; });
      },
      120s);
  ::close(watch);
  ASSERT_TRUE(looked) << "the new program did not reach its downloading rows";

  // The rest of each file; the new program stores both.
  filesGate.open();
  ASSERT_TRUE(sampleUntil(
      [&] {
        for (std::size_t i = 0; i < road.files.size(); ++i)
          if (readFile(storedFile(i)).size() != road.files[i].bytes.size()) return false;
        return true;
      },
      240s))
      << "the files were not stored";
  for (std::size_t i = 0; i < road.files.size(); ++i) {
    SCOPED_TRACE(road.files[i].copyName());
    EXPECT_EQ(readFile(storedFile(i)), road.files[i].bytes);
    EXPECT_FALSE(fs::exists(tmpFolder() / (road.files[i].finishedName() + ".!qd")));
    EXPECT_EQ(mostCopies[i], 1u);  // never a twin, before or after the hand-off
  }

  ::kill(second, SIGTERM);
  EXPECT_TRUE(sampleUntil([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 60s));
  for (const e2e::RoadFile& f : road.files) EXPECT_TRUE(platform::findProcessesByName(f.copyName()).empty());
  for (std::size_t i = 0; i < road.files.size(); ++i) EXPECT_EQ(mostCopies[i], 1u);
}

}  // namespace
