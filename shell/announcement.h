#pragma once
// Client of the announcement and version service.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// Part numbers of the announcement record (0-based here).
inline constexpr int kNewestVersionPart = 0;
inline constexpr int kAnnouncementTextPart = 7;
inline constexpr int kAnnouncementParts = 8;

// Keeps the three texts and asks the service; true when it answers.
bool probeAnnouncementService(std::string_view baseAddress, std::string_view page,
                              std::string_view productCode);
// The kept base address followed directly by the kept page.
std::string announcementServiceAddress();
// The eight-text record of the announcement request.
std::vector<std::string> fetchAnnouncement();

// The replies' rules, without the network.
bool probeReplyAnswers(std::string_view replyBytes);                 // < 5 bytes and holds "-1"
std::vector<std::string> parseAnnouncementReply(std::string_view replyText);  // eight texts

// A newest-version text that can stand for a version: not empty, at most 32
// characters of letters, digits, ".", "-" and "_". Anything else means no update.
bool isReadableVersion(std::string_view version);

// What start-up does after asking the announcement service.
struct AnnouncementOutcome {
  bool answered = false;            // the probe said the service answers
  std::vector<std::string> record;  // the eight texts (empty when not answered)
  std::string notice;               // the text for 标签澜岳影视系统公告
  bool openUpdateWindow = false;    // a readable newest version other than ours
  bool startStartupThread = false;  // the service answered and no update is due
};
AnnouncementOutcome checkAnnouncement(std::string_view baseAddress, std::string_view page,
                                      std::string_view productCode, std::string_view programVersion);

// Bound of each request (default 15 s); tests shorten it.
void setAnnouncementTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds announcementTimeout();
