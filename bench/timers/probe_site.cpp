// The helper of window_probe.sh, which measures the window's thread of the real program.
//
//   window_probe_site prepare <run dir> <site address> <downloading rows> <waiting rows> <slots>
//       Points the run directory's Config.ini at the site (full-automatic mode with automatic
//       queuing, no time window, drive D, D:\tmpmedia, the given slots) and fills its queue:
//       the downloading rows (files of 500 MB that never finish in the run) and the waiting
//       rows behind them.
//   window_probe_site serve <port file>
//       Serves on a free loopback port, written to <port file>, until SIGTERM: the
//       announcement service (/service.asp), a resource site that takes every other .asp
//       request and never answers it (so that a collection runs the whole time and holds
//       the move of waiting rows), and the downloaders' file source, which sends every
//       file 16 KB every 250 ms (so that each copy's status changes every second).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "intake/queue_lists.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace {

constexpr std::int64_t kFileBytes = 500LL * 1024 * 1024;
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::int64_t kChunkIntervalMs = 250;

std::string hashOf(const char* kind, int i) { return std::string(kind) + std::to_string(100000 + i); }

int prepare(const std::string& runDir, const std::string& site, int downloading, int waiting, int slots) {
  platform::setRunDirectory(runDir);
  writeSetting(keys::资源站地址, site);
  writeSetting(keys::采集列表路径, "/collect.asp?tid=");
  writeSetting(keys::分类列表路径, "/list.asp?tid=");
  writeSetting(keys::地区列表路径, "/area.asp?tid=");
  writeSetting(keys::搜索路径, "/search.asp?key=");
  writeSetting(keys::服务地址, site + "/");
  writeSetting(keys::服务页面, "service.asp");
  writeSetting(keys::产品识别码, "probe");
  writeSetting(keys::ACC或SQL, "ACCESS");
  writeSetting(keys::电影存储盘符, "D");
  writeSetting(keys::每个存储磁盘保留的空间, "1");
  writeSetting(keys::临时下载目录, "D:\\tmpmedia");
  writeSetting(keys::同时下载数, std::to_string(slots));
  writeSetting(keys::启用时间控制, "假");
  writeSetting(keys::启用自动下载和入库, "真");
  writeSetting(keys::自动加队列任务, "真");
  writeSetting(keys::自动加队列任务周期, "25");

  auto queue = openQueueDatabase();
  if (!queue || !queue->isOpen()) {
    std::cerr << "window_probe_site: the queue database does not open\n";
    return 1;
  }
  platform::db::Transaction rows(*queue);
  bool ok = rows.open();
  for (int i = 0; ok && i < downloading; ++i) {
    const std::string h = hashOf("d", i);
    ok = insertDownloadingTableRow(*queue, {"下载中" + std::to_string(i), h, "1", "动作片", "大陆", "完结", "2024", "",
                                            "", "500", "", "", "第1集", h + ".mp4_" + h + ".exe", h + ".mp4", "mp4"});
  }
  for (int i = 0; ok && i < waiting; ++i) {
    const std::string h = hashOf("w", i);
    ok = insertWaitingTableRow(*queue, {"等待" + std::to_string(i), h, "1", "动作片", "大陆", "完结", "2024", "500",
                                        "第1集", h + ".mp4_" + h + ".exe", h + ".mp4", "mp4"});
  }
  ok = ok && rows.commit();
  closeDatabase(queue);
  if (!ok) std::cerr << "window_probe_site: the queue rows were not stored\n";
  return ok ? 0 : 1;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Connection {
  std::string in;
  enum { Reading, Holding, Sending } state = Reading;
  std::string out;          // bytes due now
  std::int64_t left = 0;    // file bytes still to send
  std::int64_t nextAt = 0;  // when the next chunk is due
};

// Sets up the reply to a complete request head.
void answer(Connection& c) {
  const std::size_t sp1 = c.in.find(' ');
  const std::size_t sp2 = c.in.find(' ', sp1 + 1);
  const std::string target = sp1 == std::string::npos ? "/" : c.in.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  auto reply = [&](const std::string& body) {
    c.out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    c.left = 0;
    c.state = Connection::Sending;
  };
  if (path == "/service.asp") {
    // The probe has no query and is answered "-1"; the announcement names no newer version.
    if (target.find('?') == std::string::npos) return reply("-1");
    std::vector<std::string> parts(8);
    parts[7] = "窗口线程测量";
    return reply(platform::utf8ToGbk(platform::join(parts, "|")));
  }
  if (path.size() > 4 && path.substr(path.size() - 4) == ".asp") {
    c.state = Connection::Holding;
    return;
  }
  std::int64_t from = 0;
  if (const std::size_t r = c.in.find("\r\nRange: bytes="); r != std::string::npos)
    from = std::atoll(c.in.c_str() + r + std::strlen("\r\nRange: bytes="));
  if (from > kFileBytes) from = kFileBytes;
  std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
  head += "Content-Length: " + std::to_string(kFileBytes - from) + "\r\n";
  if (from > 0)
    head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(kFileBytes - 1) + "/" +
            std::to_string(kFileBytes) + "\r\n";
  head += "Connection: close\r\n\r\n";
  c.out = head;
  c.left = kFileBytes - from;
  c.nextAt = nowMs() + kChunkIntervalMs;
  c.state = Connection::Sending;
}

int serve(const std::string& portFile) {
  signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::cerr << "window_probe_site: cannot listen: " << std::strerror(errno) << "\n";
    return 1;
  }
  {
    std::ofstream out(portFile + ".tmp");
    out << ntohs(a.sin_port) << "\n";
  }
  std::rename((portFile + ".tmp").c_str(), portFile.c_str());

  std::map<int, Connection> connections;
  const std::string chunk(kChunk, 'v');
  while (true) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::int64_t wait = 1000;
    const std::int64_t now = nowMs();
    for (auto& [fd, c] : connections) {
      short events = POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      else if (c.state == Connection::Sending && c.left > 0) wait = std::min(wait, std::max<std::int64_t>(0, c.nextAt - now));
      fds.push_back({fd, events, 0});
    }
    ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (fds[0].revents & POLLIN) {
      for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
        connections[fd] = Connection{};
    }
    const std::int64_t t = nowMs();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      Connection& c = connections[fd];
      bool gone = false;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone = true;
        if (n > 0 && c.state == Connection::Reading) {
          c.in.append(buf, static_cast<std::size_t>(n));
          if (c.in.find("\r\n\r\n") != std::string::npos) answer(c);
          else if (c.in.size() > 65536) gone = true;
        }
      }
      if (!gone && c.state == Connection::Sending && c.out.empty() && c.left > 0 && t >= c.nextAt) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(c.left, kChunk));
        c.out.assign(chunk, 0, n);
        c.left -= static_cast<std::int64_t>(n);
        c.nextAt = t + kChunkIntervalMs;
      }
      if (!gone && !c.out.empty()) {
        const ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) gone = true;
        if (c.out.empty() && c.left == 0 && c.state == Connection::Sending) gone = true;  // all sent
      }
      if (gone) {
        ::close(fd);
        connections.erase(fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "prepare" && argc == 7)
    return prepare(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "serve" && argc == 3) return serve(argv[2]);
  std::cerr << "usage: window_probe_site prepare <run dir> <site address> <downloading> <waiting> <slots>\n"
               "       window_probe_site serve <port file>\n";
  return 2;
}
