#pragma once
// Client of the announcement and version service.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Part numbers of the announcement record (0-based here).
inline constexpr int kNewestVersionPart = 0;
inline constexpr int kAnnouncementTextPart = 7;
inline constexpr int kAnnouncementParts = 8;

// Keeps the three texts and asks the service; true when it answers.
bool probeAnnouncementService(std::string_view baseAddress, std::string_view page,
                              std::string_view productCode, std::stop_token stop = {});
// The kept base address followed directly by the kept page.
std::string announcementServiceAddress();
// The eight-text record of the announcement request.
std::vector<std::string> fetchAnnouncement(std::stop_token stop = {});

// The replies' rules, without the network.
bool probeReplyAnswers(std::string_view replyBytes);                 // < 5 bytes and holds "-1"
std::vector<std::string> parseAnnouncementReply(std::string_view replyText);  // eight texts

// A version that an update may carry (and the publisher signs): at most 32 characters,
// numbers joined by "." ("2.1.0"), nothing else.
bool isReleaseVersion(std::string_view version);
// Whether `candidate` is a release version later than `own`. Versions are compared part
// by part at ".", numbers as numbers; a missing part counts as 0 (so 2.1 and 2.1.0 are
// the same version). A candidate with anything beside digits and dots ("2.0.1-rc1") is
// never newer.
bool isNewerVersion(std::string_view candidate, std::string_view own);

// What start-up does after asking the announcement service.
struct AnnouncementOutcome {
  bool answered = false;            // the probe said the service answers
  std::vector<std::string> record;  // the eight texts (empty when not answered)
  std::string notice;               // the text for 标签澜岳影视系统公告
  bool openUpdateWindow = false;    // a newest version (record[0], blanks trimmed) other than ours
  bool startStartupThread = false;  // the service answered (whether or not an update is due)
};
// Both requests; a stop request ends them early (the outcome then says not answered).
AnnouncementOutcome checkAnnouncement(std::string_view baseAddress, std::string_view page,
                                      std::string_view productCode, std::string_view programVersion,
                                      std::stop_token stop = {});

// Bound of each request (default 15 s); tests shorten it.
void setAnnouncementTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds announcementTimeout();
