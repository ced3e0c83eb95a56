#pragma once
// The road of one movie, as the end-to-end test and the demo drive it: one series title
// with two episodes, real movie files made with ffmpeg, and one loopback server that is
// the resource site (collection list, announcement service) and the downloader's file
// source at once.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/http_test_server.h"

namespace e2e {

// One episode as the site lists it.
struct RoadFile {
  std::string label;     // the site's episode label: "1", "2"
  std::string hash;      // ASCII letters and digits
  std::string fileName;  // "星海漫游01.mp4"
  std::string bytes;     // the movie file itself

  std::string baseName() const;      // the file name without its extension
  std::string extension() const;     // "mp4"
  std::string finishedName() const;  // hash + "." + extension
  std::string copyName() const;      // hash + "." + extension + "_" + hash + ".exe"
  std::string sizeMb() const;        // bytes / 1048576, half up to two decimals, no trailing zeros
  std::string playListEntry() const;  // label$qvod://<bytes>|<hash>|<file name>$qvod
};

// One title of the series category with its record fields as the site sends them.
struct Road {
  std::string id = "7001";
  std::string publishedTitle = "星海漫游/Star Voyage";
  std::string title = "星海漫游";  // as the system names it (the part before "/")
  std::string category = "连续剧";
  std::string categoryId = "36";
  std::string serial = "连载中";
  std::string actors = "林青 王朗";
  std::string director = "陈远";
  std::string year = "2011";
  std::string region = "香港";
  std::string regionGroup = "港台";
  std::string state = "更新至2集";
  std::string synopsis = "一艘旧飞船穿过星海。\n船员们各有心事。";
  std::string poster;  // none: the title folder gets the placeholder poster
  std::string added = "2011-9-18 13:05:07";
  std::vector<RoadFile> files;

  std::string playList() const;           // the entries joined by "#"
  std::vector<std::string> fields() const;  // the thirteen fields of the record
};

// Runs a program (searched in PATH) with stdin on /dev/null; returns what it wrote to
// stdout. *exitCode gets its exit status (-1 when it did not run or was killed).
std::string runCapture(const std::vector<std::string>& argv, int* exitCode = nullptr);
bool haveProgram(const std::string& name);

// A small movie made with ffmpeg: test picture (with noise, so it does not shrink to
// nothing) and tone, `seconds` long, 640x360,
// MPEG-4 video and AAC audio in MP4 with its index at the end. Empty on failure
// (the reason in *error).
std::string makeMovie(const std::filesystem::path& file, int seconds, std::string* error = nullptr);

// The road with its two episodes; `tag` makes the hashes (and so the downloader copies'
// process names) unique to this run. The movie files are made in `workFolder`.
// Throws std::runtime_error when ffmpeg fails.
Road makeRoad(const std::string& tag, const std::filesystem::path& workFolder);

// The collection list's reply for the road's category: one record and the total 1,
// in GBK as the site sends it.
std::string collectionReply(const Road& road);

// The loopback server of the road:
//   /collect.asp?tid=<id>&id=<digest>&page=1   the road's record for its category id, "0" otherwise
//   /service.asp                               the announcement service ("-1", and an
//                                              announcement without a newer version)
//   /files/<hash>.<ext>                        the movie files, whole or from a Range start
// and, with browsing, the lists that the main window browses (40 records a page):
//   /list.asp?tid=<27..38>&id=<digest>&page=<n>     a category's titles
//   /area.asp?tid=<100..106>&id=<digest>&page=<n>   a region's titles
//   /search.asp?key=<GBK keyword>&flcx=<0|1|2>&page=<n>  titles whose name, actors or
//                                                   director hold the keyword
//   /posters/<id>.jpg                               one picture for every browsing title
class RoadSite {
 public:
  // How many bytes of a file to send for a request that starts at `offset`; fewer than
  // the rest make the connection close early (the downloader asks again from where it
  // got to). Runs on the connection's thread and may wait there. Default: all.
  using SendLimit = std::function<std::int64_t(std::size_t fileIndex, std::int64_t offset)>;

  // With a browsing folder the site also lists the browsing titles beside the road's own:
  // every category holds a few (动作片 45, more than a page), spread over the seven regions;
  // each plays the road's movies under hashes of its own, so a title queued from the
  // detail window downloads too. The poster is made with ffmpeg in that folder (none when
  // that fails). The collection list stays the road's one title. Everything the server
  // answers from is in place before it starts, and stays as it is.
  explicit RoadSite(Road road, SendLimit limit = {}, const std::filesystem::path& browsingFolder = {});
  ~RoadSite();
  RoadSite(const RoadSite&) = delete;
  RoadSite& operator=(const RoadSite&) = delete;

  const Road& road() const { return road_; }
  std::string siteAddress() const;  // http://127.0.0.1:<port>
  std::string fileSource() const;   // the downloader's VOD_DOWNLOAD_SOURCE
  platform::testing::HttpTestServer& server() { return *server_; }

  // Requests so far whose path is /collect.asp, and whose target names a file.
  std::vector<platform::testing::RecordedRequest> collectionRequests() const;
  std::vector<platform::testing::RecordedRequest> fileRequests(std::size_t fileIndex) const;

  // Points the settings of the current run directory at this site: resource site,
  // collection, category, region and search paths, announcement service, drive D, the
  // temporary download folder D:\tmpmedia, three slots, no time window. With
  // fullAutomatic, global downloading starts at launch and queues on its own.
  void writeSettings(bool fullAutomatic) const;

  // The records the site lists (the road's first), thirteen fields each, in UTF-8; empty
  // without browsing.
  const std::vector<std::vector<std::string>>& browsingRecords() const { return records_; }

  // The site's answer to a request, for a handler of its own that serves more.
  platform::testing::ScriptedReply answer(const platform::testing::RecordedRequest& request);

 private:

  platform::testing::ScriptedReply listReply(const platform::testing::RecordedRequest& request) const;
  void fillBrowsing(const std::filesystem::path& workFolder);

  Road road_;
  SendLimit limit_;
  std::vector<std::vector<std::string>> records_;   // browsing: the road's record first
  std::vector<std::pair<std::string, std::size_t>> extraFiles_;  // finished name, road file
  std::string poster_;                              // JPEG bytes
  std::unique_ptr<platform::testing::HttpTestServer> server_;
};

// The Range start of a request ("bytes=N-"), 0 when there is none.
std::int64_t rangeStart(const platform::testing::RecordedRequest& request);

}  // namespace e2e
