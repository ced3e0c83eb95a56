/*
 * Asks the announcement service in two requests. probeAnnouncementService stores the base address,
 * page and product code under keptMutex and asks base + page; fetchAnnouncement adds the query
 * with the kept code and splits the reply at "|" into eight parts. checkAnnouncement runs them in
 * that order, since the fetch reads what the probe stored. The version helpers serve the update
 * step.
 */
#include "shell/announcement.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/core/text.h"
#include "platform/http/http.h"
#include "config/program_info.h"

namespace {
// Guards the three kept texts, which each probe writes and later requests read.
std::mutex keptMutex;
std::string keptBase, keptPage, keptCode;
std::atomic<long long> timeoutMs{15000};
}  // namespace

namespace {
// The service is asked, redirects included, only at the address and port 服务地址 names.
platform::HttpTargets serviceTargets() {
  std::lock_guard lock(keptMutex);
  return platform::siteOnly(platform::utf8ToGbk(keptBase));
}
}  // namespace

void setAnnouncementTimeout(std::chrono::milliseconds timeout) { timeoutMs = timeout.count(); }
std::chrono::milliseconds announcementTimeout() { return std::chrono::milliseconds(timeoutMs.load()); }

bool probeReplyAnswers(std::string_view replyBytes) {
  // Example: "-1" and "x-1" answer; "-1abc" (five bytes) and an HTML page holding -1 do not.
  return replyBytes.size() < 5 && replyBytes.find("-1") != std::string_view::npos;
}

std::vector<std::string> parseAnnouncementReply(std::string_view replyText) {
  std::vector<std::string> record(kAnnouncementParts);
  // The marker anywhere in the reply, even inside a full record, gives the link-failure text with
  // every other part empty.
  if (replyText.find("wzdcrj") != std::string_view::npos) {
    record[kAnnouncementTextPart] = "公告信息链接失败！";
    return record;
  }
  std::vector<std::string> parts = platform::split(replyText, "|");
  // Fewer than eight parts, an empty reply included, leave parts 0 to 6 empty; parts past the
  // eighth are dropped.
  if (parts.size() < static_cast<std::size_t>(kAnnouncementParts)) {
    record[kAnnouncementTextPart] = "公告信息！";
    return record;
  }
  for (int i = 0; i < kAnnouncementParts; ++i) record[i] = parts[i];
  return record;
}

namespace {

// One part of a version: its leading digits (without leading zeros) and the rest.
struct VersionPart {
  std::string_view number, rest;
};

// Example: "007b" gives number "7" and rest "b"; "000" gives an empty number.
VersionPart versionPart(std::string_view part) {
  std::size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  std::string_view number = part.substr(0, digits);
  while (!number.empty() && number.front() == '0') number.remove_prefix(1);
  return {number, part.substr(digits)};
}

int compareParts(std::string_view a, std::string_view b) {
  const VersionPart x = versionPart(a), y = versionPart(b);
  // Numbers without leading zeros compare by length first, so 10 beats 9, then digit by digit;
  // equal numbers fall back to comparing the rest.
  if (x.number.size() != y.number.size()) return x.number.size() < y.number.size() ? -1 : 1;
  if (const int c = x.number.compare(y.number); c != 0) return c;
  return x.rest.compare(y.rest);
}

}  // namespace

bool isReleaseVersion(std::string_view version) {
  if (version.empty() || version.size() > 32 || version.front() == '.' || version.back() == '.') return false;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const char c = version[i];
    // The trailing dot refused above keeps version[i + 1] in range; two dots in a row or any other
    // non-digit refuse, so "2..1" and "2.0-rc" fail.
    if (c == '.' ? version[i + 1] == '.' : c < '0' || c > '9') return false;
  }
  return true;
}

bool isNewerVersion(std::string_view candidate, std::string_view own) {
  if (!isReleaseVersion(candidate)) return false;
  const std::vector<std::string> a = platform::split(candidate, "."), b = platform::split(own, ".");
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing part compares as "0", so 2.1 and 2.1.0 are equal; only the candidate is checked,
    // the own version is compared as it stands.
    const int c = compareParts(i < a.size() ? a[i] : "0", i < b.size() ? b[i] : "0");
    if (c != 0) return c > 0;
  }
  return false;
}

bool probeAnnouncementService(std::string_view baseAddress, std::string_view page,
                              std::string_view productCode, std::stop_token stop) {
  {
    std::lock_guard lock(keptMutex);
    keptBase = baseAddress;
    keptPage = page;
    keptCode = productCode;
  }
  // An empty base and page make no request, and the service counts as absent.
  const std::string address = announcementServiceAddress();
  if (address.empty()) return false;
  // The service speaks GBK; the reply's length counts its bytes.
  const std::string reply =
      platform::httpGet(platform::utf8ToGbk(address), serviceTargets(), announcementTimeout(), std::move(stop));
  return probeReplyAnswers(reply);
}

std::string announcementServiceAddress() {
  std::lock_guard lock(keptMutex);
  return keptBase + keptPage;
}

std::vector<std::string> fetchAnnouncement(std::stop_token stop) {
  std::string code;
  {
    std::lock_guard lock(keptMutex);
    code = keptCode;
  }
  const std::string address = announcementServiceAddress() + "?caozuo=gg&sbm=" + code;
  const std::string reply =
      platform::httpGetGbkText(platform::utf8ToGbk(address), serviceTargets(), announcementTimeout(), std::move(stop));
  return parseAnnouncementReply(reply);
}

AnnouncementOutcome checkAnnouncement(std::string_view baseAddress, std::string_view page,
                                      std::string_view productCode, std::string_view programVersion,
                                      std::stop_token stop) {
  AnnouncementOutcome out;
  out.answered = probeAnnouncementService(baseAddress, page, productCode, stop);
  // A stop after a successful probe also counts as not answered, so neither the fetch nor the
  // start-up thread follows.
  if (!out.answered || stop.stop_requested()) {
    out.answered = false;
    out.notice = kOfflineNotice;
    return out;
  }
  out.record = fetchAnnouncement(stop);
  out.notice = out.record[kAnnouncementTextPart];
  // Blanks round the field are no part of the version. An empty one means no update; any
  // other than ours goes to the update, which refuses what it cannot take with its reason.
  std::string& newest = out.record[kNewestVersionPart];
  newest = platform::trimBlanks(newest);
  // Example: a field " 2.0.2 " trims to "2.0.2" and opens the update window whenever ours differs;
  // whether it is newer is left to the update.
  out.openUpdateWindow = !newest.empty() && newest != programVersion;
  out.startStartupThread = true;  // an update window does not hold it
  return out;
}
