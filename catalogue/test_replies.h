#pragma once
// Test helper: resource-site replies as the site sends them (GBK bytes).
#include <string>
#include <vector>

#include "platform/core/text.h"

namespace catalogue::testing {

// Thirteen fields of one title; change what a test needs.
struct TitleFields {
  std::string id = "1001";
  std::string title = "夜航";
  std::string category = "动作片";
  std::string serial = "完结";
  std::string actors = "张三";
  std::string director = "李四";
  std::string year = "2011";
  std::string region = "香港";
  std::string state = "高清";
  std::string synopsis = "简介";
  std::string poster = "/pic/1001.jpg";
  std::string playList = "1$qvod://655360|H1|yh01.rmvb$qvod";
  std::string added = "2011-9-18 13:05:07";

  std::vector<std::string> fields() const {
    return {id, title, category, serial, actors, director, year, region, state, synopsis, poster, playList, added};
  }
};

// Records joined by "$$$$###", fields by "$$$$", then the total; UTF-8.
inline std::string replyText(const std::vector<std::vector<std::string>>& records, const std::string& total) {
  std::string s;
  for (const auto& r : records) s += platform::join(r, "$$$$") + "$$$$###";
  return s + total;
}

inline std::string replyText(const std::vector<TitleFields>& titles, const std::string& total) {
  std::vector<std::vector<std::string>> records;
  for (const auto& t : titles) records.push_back(t.fields());
  return replyText(records, total);
}

// The same as the site's GBK bytes.
inline std::string gbkReply(const std::vector<TitleFields>& titles, const std::string& total) {
  return platform::utf8ToGbk(replyText(titles, total));
}
inline std::string gbkReply(const std::vector<std::vector<std::string>>& records, const std::string& total) {
  return platform::utf8ToGbk(replyText(records, total));
}

}  // namespace catalogue::testing
