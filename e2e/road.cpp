/*
 * Builds the end-to-end "road" and serves it. makeRoad generates two short movies with ffmpeg and
 * gives each an upper-case hex hash, a file name and a play-list entry. RoadSite puts an
 * HttpTestServer in front of that data: the collection reply for the road's category, the
 * announcement service, optional browsing lists with posters, and ranged file downloads cut short
 * by a per-request send limit. The browsing records, the extra files and the poster are filled in
 * before the server starts, and the server's threads only read them afterwards. writeSettings then
 * points Config.ini at the server's loopback address.
 */
#include "e2e/road.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
  // With no dot the whole name is the base, e.g. "abc01.mp4" gives "abc01" and "abc" gives "abc".
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string RoadFile::extension() const {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

// The downloader's finished name is the hash plus the extension, e.g. "<HASH>.mp4"; the copy name
// appends "_<HASH>.exe" to that.
std::string RoadFile::finishedName() const { return hash + "." + extension(); }
std::string RoadFile::copyName() const { return finishedName() + "_" + hash + ".exe"; }

std::string RoadFile::sizeMb() const {
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // Rounds to hundredths of a MiB, half up: 1572864 bytes gives (314572800 + 1048576) / 2097152 =
  // 150 cents, which is printed as "1.5".
  const std::int64_t cents = (size * 200 + 1048576) / (2 * 1048576);  // half up
  std::string text = std::to_string(cents / 100);
  const std::int64_t frac = cents % 100;
  // Trailing zeros are dropped, so 105 cents prints "1.05", 150 prints "1.5" and 200 prints "2".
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
  // The order matters because listReply filters by position: 1 is the title, 2 the category, 4 the
  // actors, 5 the director and 7 the region. fillBrowsing's records use the same order.
  return {id,     publishedTitle, category, serial,  actors,     director, year,
          region, state,          synopsis, poster,  playList(), added};
}

std::string collectionReply(const Road& road) {
  // Thirteen fields joined by "$$$$", then the "$$$$###" terminator and a count of 1, converted to
  // GBK.
  return platform::utf8ToGbk(platform::join(road.fields(), "$$$$") + "$$$$###1");
}

// ---------------------------------------------------------------------------------
// Outside programs.

std::string runCapture(const std::vector<std::string>& argv, int* exitCode) {
  // Stays -1 for every failure that happens before the child has been waited for.
  if (exitCode) *exitCode = -1;
  if (argv.empty()) return {};
  int out[2];
  // Both ends are close-on-exec, so the child keeps only its dup2'd stdout, which dup2 leaves open
  // across exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null so the tool cannot wait for input; stderr is inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The read below reaches end of file only because the parent's own write end was closed above.
  std::string text;
  if (rc == 0) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      // An interrupted read is retried; any other error ends the output like end of file.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  // When the spawn failed there is no child to reap, so the result is empty and the exit code
  // stays -1.
  if (rc != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

bool haveProgram(const std::string& name) {
  int rc = -1;
  // The name is passed as $0, a separate argument, so the shell never parses it; command -v exits
  // 0 only when the name resolves.
  runCapture({"sh", "-c", "command -v \"$0\" >/dev/null", name}, &rc);
  return rc == 0;
}

std::string makeMovie(const fs::path& file, int seconds, std::string* error) {
  const std::string d = std::to_string(seconds);
  int rc = -1;
  // Video and sine audio of the same length; -shortest ends the output at the shorter stream.
  runCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=duration=" + d + ":size=640x360:rate=10,noise=alls=20:allf=t", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-b:v", "1000k", "-c:a", "aac", "-shortest",
              file.string()},
             &rc);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A non-zero exit or an empty file counts as failure and returns empty bytes with the message.
  if (rc != 0 || bytes.empty()) {
    if (error) *error = "ffmpeg exit " + std::to_string(rc) + " for " + file.string();
    return {};
  }
  return bytes;
}

Road makeRoad(const std::string& tag, const fs::path& workFolder) {
  Road road;
  fs::create_directories(workFolder);
  // The episodes last 2 and 3 seconds, so the two files differ in size.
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
    // makeRoad throws instead of returning a road with an empty episode; serve catches this and
    // exits 1.
    if (f.bytes.empty()) throw std::runtime_error(error);
    road.files.push_back(std::move(f));
  }
  return road;
}

// ---------------------------------------------------------------------------------
// The site and file source.

std::int64_t rangeStart(const RecordedRequest& request) {
  // Reads the number after '=' in a header such as "bytes=49152-"; with no Range header, or no
  // '=', the request starts at 0.
  const std::string range = request.header("Range");
  const auto eq = range.find('=');
  if (eq == std::string::npos) return 0;
  return platform::toInt(std::string_view(range).substr(eq + 1));
}

RoadSite::RoadSite(Road road, SendLimit limit, const fs::path& browsingFolder)
    : road_(std::move(road)), limit_(std::move(limit)) {
  // Browsing data must exist before the server starts, because its threads read records_,
  // extraFiles_ and poster_ without a lock.
  if (!browsingFolder.empty()) fillBrowsing(browsingFolder);
  // The server's threads read what is above; it starts only now.
  server_ = std::make_unique<HttpTestServer>();
  server_->setHandler([this](const RecordedRequest& r) { return answer(r); });
}

RoadSite::~RoadSite() {
  // The server first, while its threads can still read server_; reset() would empty the
  // pointer before it joins them.
  delete server_.get();
  (void)server_.release();
}

std::string RoadSite::siteAddress() const { return server_->url(""); }
std::string RoadSite::fileSource() const { return server_->url("/files"); }

ScriptedReply RoadSite::answer(const RecordedRequest& request) {
  // The tid value goes through toInt and back to a string before it is compared with categoryId;
  // any other category gets "0".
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
  // Lists and posters are served only when browsing was filled; otherwise those paths fall through
  // to 404.
  if (!records_.empty() && (request.path == "/list.asp" || request.path == "/area.asp" || request.path == "/search.asp"))
    return listReply(request);
  if (!records_.empty() && request.path.rfind("/posters/", 0) == 0 && !poster_.empty()) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "image/jpeg"}};
    reply.body = poster_;
    return reply;
  }
  // The indexes cover the road's own files first, then extraFiles_, whose second member picks the
  // road file whose bytes are served.
  for (std::size_t i = 0; i < road_.files.size() + extraFiles_.size(); ++i) {
    const bool own = i < road_.files.size();
    const std::size_t fileIndex = own ? i : extraFiles_[i - road_.files.size()].second;
    const RoadFile& f = road_.files[fileIndex];
    if (request.path != "/files/" + (own ? f.finishedName() : extraFiles_[i - road_.files.size()].first)) continue;
    const std::int64_t size = static_cast<std::int64_t>(f.bytes.size());
    const std::int64_t offset = rangeStart(request);
    // An offset at or past the end is answered 416.
    if (offset >= size) return {.status = 416, .reason = "Range Not Satisfiable"};
    const std::int64_t rest = size - offset;
    // Content-Length still announces the whole rest. With a 48 KB limit, a 100000-byte file goes
    // out as 49152 bytes at offset 0, 49152 at 49152, then the last 1696, because the limit
    // exceeds the rest.
    std::int64_t send = limit_ ? limit_(fileIndex, offset) : rest;
    // A limit of zero or less, or one larger than the rest, sends the whole rest.
    if (send <= 0 || send > rest) send = rest;
    ScriptedReply reply;
    // Resumed requests get 206 and a Content-Range covering the rest of the file.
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

namespace {

// The decimal number after "<name>=" in a target, 0 when there is none.
std::int64_t queryNumber(std::string_view target, std::string_view name) {
  // Only a key directly after '?' or '&' counts, so "tid=" inside "xtid=" is skipped; the first
  // such match wins and none gives 0.
  const std::string key = std::string(name) + "=";
  for (std::size_t at = target.find(key); at != std::string_view::npos; at = target.find(key, at + 1))
    if (at > 0 && (target[at - 1] == '?' || target[at - 1] == '&')) return platform::toInt(target.substr(at + key.size()));
  return 0;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a complete %XX is decoded; a stray or truncated '%' is kept as it is, and '+' is not
    // turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

ScriptedReply RoadSite::listReply(const RecordedRequest& request) const {
  static const char* const kRegions[] = {"大陆", "香港", "台湾", "日本", "韩国", "美国", "意大利"};
  const std::string_view target = request.target;
  std::function<bool(const std::vector<std::string>&)> wanted;
  if (request.path == "/search.asp") {
    // The keyword runs from "key=" to the last "&flcx=", as the program appends it unescaped.
    const auto from = target.find("key="), to = target.rfind("&flcx=");
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) return ScriptedReply::text("0");
    // The decoded bytes are GBK and are converted to UTF-8 before they are compared with the
    // records.
    const std::string keyword = platform::gbkToUtf8(percentDecoded(target.substr(from + 4, to - from - 4)));
    const std::int64_t field = queryNumber(target, "flcx");
    // flcx=1 searches column 4, flcx=2 column 5, and any other value column 1.
    const std::size_t column = field == 1 ? 4 : field == 2 ? 5 : 1;  // actors, director, else the title
    wanted = [keyword, column](const std::vector<std::string>& r) { return platform::contains(r[column], keyword); };
  } else if (request.path == "/area.asp") {
    const std::int64_t id = queryNumber(target, "tid");
    // Region ids 100..106 index kRegions 0..6; anything else gets "0".
    if (id < 100 || id > 106) return ScriptedReply::text("0");
    const std::string region = kRegions[id - 100];
    wanted = [region](const std::vector<std::string>& r) { return r[7] == region; };
  } else {
    const std::int64_t id = queryNumber(target, "tid");
    // Category ids 27..38 index the twelve names in order.
    if (id < 27 || id > 38) return ScriptedReply::text("0");
    static const char* const kCategories[] = {"动作片", "喜剧片", "动画片", "爱情片", "恐怖片", "科幻片",
                                              "战争片", "剧情片", "综艺片", "连续剧", "MTV",   "720P高清"};
    const std::string category = kCategories[id - 27];
    wanted = [category](const std::vector<std::string>& r) { return r[2] == category; };
  }
  std::vector<const std::vector<std::string>*> hits;
  for (const auto& r : records_)
    if (wanted(r)) hits.push_back(&r);
  // Pages hold 40 records and a page below 1 counts as 1; with 45 hits, page 2 covers indexes
  // 40..44.
  const std::int64_t page = std::max<std::int64_t>(1, queryNumber(target, "page"));
  std::string reply;
  for (std::size_t i = static_cast<std::size_t>((page - 1) * 40); i < hits.size() && i < static_cast<std::size_t>(page * 40); ++i)
    reply += platform::join(*hits[i], "$$$$") + "$$$$###";
  // Each record ends in "$$$$###" and the total follows, e.g. five records then "45". A page past
  // the end sends only "$$$$###45", and no hits send "$$$$###0".
  if (hits.empty()) return ScriptedReply::text(platform::utf8ToGbk("$$$$###0"));
  reply = reply.empty() ? "$$$$###" + std::to_string(hits.size()) : reply + std::to_string(hits.size());
  return ScriptedReply::text(platform::utf8ToGbk(reply));
}

void RoadSite::fillBrowsing(const fs::path& workFolder) {
  // Names made of a word and a category's ending; actors and directors from short lists,
  // so that a search by either finds several titles.
  static const char* const kWords[] = {"星河", "长风", "白鹭", "青山", "寒江", "北城", "夜雨", "云海", "晨光", "远山", "海港", "古道"};
  static const char* const kActors[] = {"林青", "王朗", "苏晴", "赵川", "陈默"};
  static const char* const kDirectors[] = {"陈远", "周野", "许岚"};
  static const char* const kRegions[] = {"大陆", "香港", "台湾", "日本", "韩国", "美国", "意大利"};
  struct Kind {
    const char* category;  // as the site names it ("MTV" for 音乐MV)
    const char* ending;
    int titles;
    bool series;
  };
  static const Kind kKinds[] = {
      {"动作片", "行动", 45, false}, {"喜剧片", "笑传", 3, false},  {"爱情片", "恋曲", 3, false},
      {"动画片", "奇遇", 3, true},   {"恐怖片", "惊魂", 3, false},  {"科幻片", "边界", 3, false},
      {"战争片", "战线", 3, false},  {"剧情片", "往事", 3, false},  {"综艺片", "之夜", 3, true},
      {"连续剧", "人家", 3, true},   {"MTV", "之歌", 3, false},     {"720P高清", "纪行", 3, false},
  };
  std::string error;
  const fs::path posterFile = workFolder / "poster.jpg";
  int rc = -1;
  runCapture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=150x200", "-frames:v", "1",
              posterFile.string()},
             &rc);
  // If ffmpeg fails, poster_ stays empty, the records get an empty poster field and /posters/
  // requests fall through to 404.
  if (rc == 0) {
    std::ifstream in(posterFile, std::ios::binary);
    poster_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The road's own record comes first; generated ids start at 8000.
  records_ = {road_.fields()};
  int id = 8000;
  int n = 0;
  for (const Kind& k : kKinds) {
    // n runs across all kinds, so actors (n and n+2 mod 5), director (n mod 3), year (2005 + n mod
    // 7) and region (n mod 7) keep rotating from one category into the next.
    for (int i = 0; i < k.titles; ++i, ++n, ++id) {
      std::string title = std::string(kWords[i % 12]) + k.ending;
      if (i >= 12) title += std::to_string(i / 12 + 1);
      std::vector<std::string> entries;
      // Series get two episodes and the others one; episode e reuses the bytes of road file e mod
      // the number of road files.
      for (int e = 0; e < (k.series ? 2 : 1); ++e) {
        const RoadFile& f = road_.files[static_cast<std::size_t>(e) % road_.files.size()];
        // The hash is unique per id and episode and is upper-cased like makeRoad's hashes.
        std::string hash = platform::md5HexGbk(f.hash + " " + std::to_string(id) + " " + std::to_string(e));
        for (char& c : hash)
          if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        const std::string fileName = title + (k.series ? "0" + std::to_string(e + 1) : std::string()) + ".mp4";
        entries.push_back(std::to_string(e + 1) + "$qvod://" + std::to_string(f.bytes.size()) + "|" + hash + "|" +
                          fileName + "$qvod");
        // Each entry lets answer serve "/files/<hash>.mp4" with the bytes of the matching road
        // file.
        extraFiles_.emplace_back(hash + ".mp4", static_cast<std::size_t>(e) % road_.files.size());
      }
      const std::string actors = std::string(kActors[n % 5]) + " " + kActors[(n + 2) % 5];
      records_.push_back({std::to_string(id), title, k.category, "完结", actors, kDirectors[n % 3],
                          std::to_string(2005 + n % 7), kRegions[n % 7], k.series ? "全2集" : "高清",
                          "演示用的影片，" + title + "。\n文件由演示站点提供。", poster_.empty() ? "" : "/posters/" + std::to_string(id) + ".jpg",
                          platform::join(entries, "#"), "2011-9-" + std::to_string(1 + n % 28) + " 10:00:00"});
    }
  }
}

std::vector<RecordedRequest> RoadSite::collectionRequests() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : server_->requests())
    if (r.path == "/collect.asp") out.push_back(std::move(r));
  return out;
}

std::vector<RecordedRequest> RoadSite::fileRequests(std::size_t fileIndex) const {
  std::vector<RecordedRequest> out;
  // at() throws for an index outside the road's own files; requests for extra files are never
  // counted here.
  const std::string path = "/files/" + road_.files.at(fileIndex).finishedName();
  for (RecordedRequest& r : server_->requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

void RoadSite::writeSettings(bool fullAutomatic) const {
  writeSetting(keys::资源站地址, siteAddress());
  writeSetting(keys::采集列表路径, "/collect.asp?tid=");
  writeSetting(keys::分类列表路径, "/list.asp?tid=");
  writeSetting(keys::地区列表路径, "/area.asp?tid=");
  writeSetting(keys::搜索路径, "/search.asp?key=");
  // The service address ends in '/', so the page name is appended directly to it.
  writeSetting(keys::服务地址, siteAddress() + "/");
  writeSetting(keys::服务页面, "service.asp");
  writeSetting(keys::产品识别码, "demo");
  writeSetting(keys::ACC或SQL, "ACCESS");
  writeSetting(keys::电影存储盘符, "D");
  writeSetting(keys::每个存储磁盘保留的空间, "1");
  writeSetting(keys::临时下载目录, "D:\\tmpmedia");
  writeSetting(keys::同时下载数, "3");
  writeSetting(keys::启用时间控制, kOff);
  // Browse-only mode turns off both automatic downloading with storage and automatic queueing.
  writeSetting(keys::启用自动下载和入库, fullAutomatic ? kOn : kOff);
  writeSetting(keys::自动加队列任务, fullAutomatic ? kOn : kOff);
  writeSetting(keys::自动加队列任务周期, "25");
}

}  // namespace e2e
