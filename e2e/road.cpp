#include "e2e/road.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/core/text.h"
#include "config/keys.h"
#include "config/settings.h"

extern char** environ;

namespace fs = std::filesystem;
using platform::testing::HttpTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedReply;

namespace e2e {

// ---------------------------------------------------------------------------------
// Files of the road.

std::string RoadFile::baseName() const {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string RoadFile::extension() const {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string RoadFile::finishedName() const { return hash + "." + extension(); }
std::string RoadFile::copyName() const { return finishedName() + "_" + hash + ".exe"; }

std::string RoadFile::sizeMb() const {
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  const std::int64_t cents = (size * 200 + 1048576) / (2 * 1048576);  // half up
  std::string text = std::to_string(cents / 100);
  const std::int64_t frac = cents % 100;
  if (frac % 10 != 0) {
    text += "." + std::to_string(frac / 10) + std::to_string(frac % 10);
  } else if (frac != 0) {
    text += "." + std::to_string(frac / 10);
  }
  return text;
}

std::string RoadFile::playListEntry() const {
  return label + "$qvod://" + std::to_string(bytes.size()) + "|" + hash + "|" + fileName + "$qvod";
}

std::string Road::playList() const {
  std::vector<std::string> entries;
  for (const RoadFile& f : files) entries.push_back(f.playListEntry());
  return platform::join(entries, "#");
}

std::vector<std::string> Road::fields() const {
  return {id,     publishedTitle, category, serial,  actors,     director, year,
          region, state,          synopsis, poster,  playList(), added};
}

std::string collectionReply(const Road& road) {
  return platform::utf8ToGbk(platform::join(road.fields(), "$$$$") + "$$$$###1");
}

// ---------------------------------------------------------------------------------
// Outside programs.

std::string runCapture(const std::vector<std::string>& argv, int* exitCode) {
  if (exitCode) *exitCode = -1;
  if (argv.empty()) return {};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (rc != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

bool haveProgram(const std::string& name) {
  int rc = -1;
  runCapture({"sh", "-c", "command -v \"$0\" >/dev/null", name}, &rc);
  return rc == 0;
}

std::string makeMovie(const fs::path& file, int seconds, std::string* error) {
  const std::string d = std::to_string(seconds);
  int rc = -1;
  runCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=duration=" + d + ":size=640x360:rate=10,noise=alls=20:allf=t", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-b:v", "1000k", "-c:a", "aac", "-shortest",
              file.string()},
             &rc);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (rc != 0 || bytes.empty()) {
    if (error) *error = "ffmpeg exit " + std::to_string(rc) + " for " + file.string();
    return {};
  }
  return bytes;
}

Road makeRoad(const std::string& tag, const fs::path& workFolder) {
  Road road;
  fs::create_directories(workFolder);
  const int seconds[] = {2, 3};
  for (int i = 0; i < 2; ++i) {
    RoadFile f;
    f.label = std::to_string(i + 1);
    // QVOD-like upper-case hex, unique per tag and episode.
    f.hash = platform::md5HexGbk("road " + tag + " " + f.label);
    for (char& c : f.hash)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    f.fileName = road.title + "0" + f.label + ".mp4";
    std::string error;
    f.bytes = makeMovie(workFolder / ("episode" + f.label + ".mp4"), seconds[i], &error);
    if (f.bytes.empty()) throw std::runtime_error(error);
    road.files.push_back(std::move(f));
  }
  return road;
}

// ---------------------------------------------------------------------------------
// The site and file source.

std::int64_t rangeStart(const RecordedRequest& request) {
  const std::string range = request.header("Range");
  const auto eq = range.find('=');
  if (eq == std::string::npos) return 0;
  return platform::toInt(std::string_view(range).substr(eq + 1));
}

RoadSite::RoadSite(Road road, SendLimit limit)
    : road_(std::move(road)), limit_(std::move(limit)), server_(std::make_unique<HttpTestServer>()) {
  server_->setHandler([this](const RecordedRequest& r) { return answer(r); });
}

RoadSite::~RoadSite() { server_.reset(); }

std::string RoadSite::siteAddress() const { return server_->url(""); }
std::string RoadSite::fileSource() const { return server_->url("/files"); }

ScriptedReply RoadSite::answer(const RecordedRequest& request) {
  if (request.path == "/collect.asp") {
    const auto at = request.target.find("tid=");
    const std::string id =
        at == std::string::npos ? std::string() : std::to_string(platform::toInt(request.target.substr(at + 4)));
    return ScriptedReply::text(id == road_.categoryId ? collectionReply(road_) : "0");
  }
  if (request.path == "/service.asp") {
    // The probe has no query and is answered "-1"; the announcement names no newer version.
    if (request.target.find('?') == std::string::npos) return ScriptedReply::text("-1");
    std::vector<std::string> parts(8);
    parts[7] = "演示：资源站和文件源都在本机 127.0.0.1";
    return ScriptedReply::text(platform::utf8ToGbk(platform::join(parts, "|")));
  }
  for (std::size_t i = 0; i < road_.files.size(); ++i) {
    const RoadFile& f = road_.files[i];
    if (request.path != "/files/" + f.finishedName()) continue;
    const std::int64_t size = static_cast<std::int64_t>(f.bytes.size());
    const std::int64_t offset = rangeStart(request);
    if (offset >= size) return {.status = 416, .reason = "Range Not Satisfiable"};
    const std::int64_t rest = size - offset;
    std::int64_t send = limit_ ? limit_(i, offset) : rest;
    if (send <= 0 || send > rest) send = rest;
    ScriptedReply reply;
    reply.status = offset > 0 ? 206 : 200;
    reply.headers = {{"Content-Length", std::to_string(rest)}, {"Content-Type", "video/mp4"}};
    if (offset > 0)
      reply.headers.push_back(
          {"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" +
                                std::to_string(size)});
    // Fewer bytes than announced: the connection closes and the downloader asks again.
    reply.body = f.bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(send));
    return reply;
  }
  return ScriptedReply::text("not found", 404);
}

std::vector<RecordedRequest> RoadSite::collectionRequests() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : server_->requests())
    if (r.path == "/collect.asp") out.push_back(std::move(r));
  return out;
}

std::vector<RecordedRequest> RoadSite::fileRequests(std::size_t fileIndex) const {
  std::vector<RecordedRequest> out;
  const std::string path = "/files/" + road_.files.at(fileIndex).finishedName();
  for (RecordedRequest& r : server_->requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

void RoadSite::writeSettings(bool fullAutomatic) const {
  writeSetting(keys::资源站地址, siteAddress());
  writeSetting(keys::采集列表路径, "/collect.asp?tid=");
  writeSetting(keys::服务地址, siteAddress() + "/");
  writeSetting(keys::服务页面, "service.asp");
  writeSetting(keys::产品识别码, "demo");
  writeSetting(keys::ACC或SQL, "ACCESS");
  writeSetting(keys::电影存储盘符, "D");
  writeSetting(keys::每个存储磁盘保留的空间, "1");
  writeSetting(keys::临时下载目录, "D:\\tmpmedia");
  writeSetting(keys::同时下载数, "3");
  writeSetting(keys::启用时间控制, kOff);
  writeSetting(keys::启用自动下载和入库, fullAutomatic ? kOn : kOff);
  writeSetting(keys::自动加队列任务, fullAutomatic ? kOn : kOff);
  writeSetting(keys::自动加队列任务周期, "25");
}

}  // namespace e2e
