/*
 * Builds the response heads the server sends: fixed status heads, the fixed page and its head, and
 * the head of a file answer together with the slice of the file its body carries. fileAnswer
 * chooses 304, 200, 206 or 416 from the If-Modified-Since text and from an offset and count such
 * as rangeCount derives from the request's range. It names the content type through mimeType.
 * Every head ends with kEnd, so each answer closes the connection.
 */
#include "vodstream/response.h"

#include "vodstream/http_date.h"
#include "vodstream/run_log.h"

#ifndef VODSTREAM_MAKER_URL
#define VODSTREAM_MAKER_URL "http://www.example.com/"
#endif

namespace vodstream {

namespace {
constexpr std::string_view kEnd = "Connection: close\r\n\r\n";
}  // namespace

std::string statusHead(int code, std::string_view reason) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " ";
  h.append(reason);
  h += "\r\n";
  h.append(kEnd);
  return h;
}

const std::string& defaultPage() {
  // Converted to GBK once, on the first call; if no converter opens, gbk leaves the UTF-8 bytes as
  // they are.
  static const std::string page = gbk(
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">"
      "<title>vuzodi</title></head><body><h1>jyR</h1><hr><a href=\"" VODSTREAM_MAKER_URL
      "\">jyr影视系统2010</a><br>这是电影传输程序(1.3)，您不能直接访问!</body></html>");
  return page;
}

std::string pageHead() {
  // The length is that of the converted bytes, as sent.
  std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(defaultPage().size()) + "\r\n";
  h.append(kEnd);
  return h;
}

std::string_view mimeType(std::string_view fileName) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry table[] = {
      {".txt", "text/plain"}, {".htm", "text/html"},   {".html", "text/html"},  {".xml", "text/xml"},
      {".xsl", "text/xml"},   {".css", "text/css"},    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".jpe", "image/jpeg"}, {".gif", "image/gif"},   {".png", "image/png"},   {".bmp", "image/bmp"},
      {".wav", "audio/wav"},  {".mid", "audio/mid"},   {".mp3", "audio/mpeg"},  {".avi", "video/avi"},
      {".mpg", "video/mpeg"}, {".mpeg", "video/mpeg"}, {".mpe", "video/mpeg"},
  };
  const size_t dot = fileName.rfind('.');
  // A dot counts only after the last folder separator of either kind or a drive colon: "D:x.gif"
  // gives ".gif", while "D:\a.b\file" gives none.
  const size_t sep = fileName.find_last_of("\\:/");
  std::string_view ext;
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) ext = fileName.substr(dot);
  for (const Entry& e : table)
    if (ext == e.ext) return e.type;
  return "application/octet-stream";
}

int64_t rangeCount(int64_t rangeStart, int64_t rangeEnd) {
  if (rangeStart < 0 || rangeEnd < 0) return -1;
  const int64_t span = rangeEnd - rangeStart;  // both are 0 or more: no overflow
  // 0 to INT64_MAX spans INT64_MAX, and adding 1 would overflow, so the count is held there.
  return span == INT64_MAX ? INT64_MAX : span + 1;
}

FileAnswer fileAnswer(int64_t size, const timespec& mtime, std::string_view name, std::string_view ifModifiedSince,
                      int64_t offset, int64_t count) {
  FileAnswer a;
  if (!modifiedSince(mtime, ifModifiedSince)) {
    a.head = statusHead(304, "Not Changed");
    return a;
  }
  if (offset < 0) offset = 0;
  // A negative count, including a reversed range's (500 to 100 gives -399), means to the end.
  if (count < 0) count = size;
  std::string status = "200 OK";
  std::string range;
  // Exactly the whole file is 200; an empty file with no range lands here too.
  if (offset == 0 && count == size) {
  } else if (offset < size) {
    // Here offset < size, so size - offset is positive and offset + count - 1 cannot overflow:
    // offset 900 and count 4101 of 1000 bytes give 100, bytes 900-999.
    if (count > size - offset) count = size - offset;
    status = "206 Partial Content";
    // A zero count stays 206 but sends no Content-Range and, below, no length.
    if (count > 0)
      range = "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(offset + count - 1) + "/" +
              std::to_string(size) + "\r\n";
  } else {
    status = "416 Range Error";
    count = 0;
  }
  a.head = "HTTP/1.1 " + status + "\r\nAccept-Ranges: bytes\r\n" + range;
  if (count > 0) {
    const std::string modified = lastModifiedText(mtime);
    if (!modified.empty()) a.head += "Last-Modified: " + modified + "\r\n";
    a.head += "Content-Type: ";
    a.head.append(mimeType(name));
    a.head += "\r\nContent-Length: " + std::to_string(count) + "\r\n";
  }
  a.head.append(kEnd);
  a.offset = offset;
  a.count = count;
  return a;
}

}  // namespace vodstream
