#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/core/text.h"

namespace platform {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasWebScheme(std::string_view url) {
  auto startsWithNoCase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// Loopback is never sent through a proxy; the environment's no_proxy list still counts.
std::string noProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpClient::DataSink* sink = nullptr;  // null: collect into reply.body
  HttpReply reply;
  bool headKnown = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->sink) {
    t->reply.body.append(data, n);
    return n;
  }
  if (!t->headKnown) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->reply.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->reply.contentLength = length;
    t->headKnown = true;
  }
  return (*t->sink)(std::string_view(data, n), t->reply) ? n : 0;
}

// libcurl calls this at least once a second, also while no byte arrives.
int onProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpReply get(const HttpRequest& request) override { return perform(request, nullptr); }
  HttpReply stream(const HttpRequest& request, const DataSink& onData) override {
    return perform(request, &onData);
  }

 private:
  static HttpReply perform(const HttpRequest& request, const DataSink* sink) {
    if (!hasWebScheme(request.url)) return {};
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    Transfer t;
    t.curl = curl;
    t.sink = sink;
    const std::string url = encodeAddress(request.url);
    const std::string noProxy = noProxyList();
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kHttpConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(0, request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.stop.stop_possible()) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    HttpReply reply;
    if (rc == CURLE_OK) {
      reply = std::move(t.reply);
      reply.ok = true;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      reply.contentLength = length;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }
};

CurlHttpClient& curlClient() {
  static CurlHttpClient client;
  return client;
}

std::atomic<HttpClient*> current{nullptr};

}  // namespace

HttpReply HttpClient::stream(const HttpRequest& request, const DataSink& onData) {
  HttpReply reply = get(request);
  if (!reply.ok) return {};
  std::string body = std::move(reply.body);
  reply.body.clear();
  constexpr std::size_t kBlock = 10240;
  for (std::size_t at = 0; at < body.size(); at += kBlock) {
    if (!onData(std::string_view(body).substr(at, kBlock), reply)) return {};
  }
  return reply;
}

HttpClient& httpClient() {
  HttpClient* c = current.load();
  return c ? *c : curlClient();
}

void setHttpClient(HttpClient* client) { current.store(client); }

std::string httpGet(std::string_view url, std::chrono::milliseconds timeout, std::stop_token stop) {
  HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  request.stop = std::move(stop);
  HttpReply reply = httpClient().get(request);
  return reply.ok ? std::move(reply.body) : std::string();
}

std::string httpGetGbkText(std::string_view url, std::chrono::milliseconds timeout,
                           std::stop_token stop) {
  const std::string body = httpGet(url, timeout, std::move(stop));
  return body.empty() ? std::string() : gbkToUtf8(body);
}

std::string encodeAddress(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F || b == '#') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace platform
