#include "platform/testing/scripted_http_client.h"

namespace platform::testing {

ScriptedHttpClient::ScriptedHttpClient() { platform::setHttpClient(this); }

ScriptedHttpClient::~ScriptedHttpClient() { platform::setHttpClient(nullptr); }

void ScriptedHttpClient::reply(std::string url, std::string body, long status) {
  platform::HttpReply r;
  r.ok = true;
  r.status = status;
  r.contentLength = static_cast<std::int64_t>(body.size());
  r.body = std::move(body);
  std::lock_guard lock(mutex_);
  replies_[std::move(url)] = std::move(r);
}

std::vector<std::string> ScriptedHttpClient::urls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.url);
  return out;
}

std::vector<platform::HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

platform::HttpReply ScriptedHttpClient::get(const platform::HttpRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  const auto it = replies_.find(request.url);
  return it == replies_.end() ? platform::HttpReply{} : it->second;
}

}  // namespace platform::testing
