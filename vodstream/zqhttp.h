#pragma once
// HTTP/1.1 messages: a base with the general headers and the raw lines, the request read
// from a connection stream, the response written to one; the date texts and the
// content-type table.
#include <cstdint>
#include <string>

#include "vodstream/vcl.h"
#include "vodstream/zqcommon.h"
#include "vodstream/zqsocket.h"

namespace vodstream {

// Days since 30 December 1899; the time of day is the fraction.
using TDateTime = double;

struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// False when the fields do not form a valid date and time.
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MSec, TDateTime& Result);
TDateTime SystemTimeToDateTime(const TSystemTime& Time);

class TZqHTTPBase : public vcl::TObject {
 public:
  TZqHTTPBase() { Headers.NameValueSeparator = ':'; }
  std::string GetHeader(const std::string& Name) const;
  void Clear();
  // Reads header lines until the empty line. HeadBytes: what the head held before them;
  // a head of more than 32 KiB (every line with its CR LF) fails with "请求头太大".
  void ReadHeaders(TZqTCPCacheStream& Stream, size_t HeadBytes = 0);
  void ParseCommonHeaders();
  void WriteHeaders(vcl::TStream& Stream);

  std::string ContentType;
  int64_t ContentLength = 0;
  std::string Connection;
  std::string Pragma;
  std::string CacheControl;
  vcl::TStringList Headers;
};

class TZqHTTPRequest : public TZqHTTPBase {
 public:
  void Clear();
  void ReadFrom(TZqTCPCacheStream& Stream);

  std::string Method;
  std::string URL;
  std::string Version;
  std::string Accept;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  std::string IfModifiedSince;
  std::string Host;
  std::string Referer;
  std::string UserAgent;
};

class TZqHTTPResponse : public TZqHTTPBase {
 public:
  void Clear();
  void WriteHeader(vcl::TStream& Stream);
  void SendStatus(uint16_t Code, const std::string& Reason, vcl::TStream& Stream);
  void SendText(const std::string& Text, vcl::TStream& Stream);
  // Status, headers and bytes of one file. A negative Offset means from the start, a
  // negative Count to the end. Over a connection stream the bytes go by sendfile.
  void SendFile(const std::string& FileName, const std::string& IfModifiedSince, int64_t Offset, int64_t Count,
                vcl::TStream& Stream);
  // The same for a file already open for reading (FileName gives the content type).
  void SendOpenFile(FileHandleRecord& File, const std::string& FileName, const std::string& IfModifiedSince,
                    int64_t Offset, int64_t Count, vcl::TStream& Stream);

  std::string Version;
  uint16_t StatusCode = 0;
  std::string Reason;
  std::string AcceptRanges;
  int64_t ContentRangeStart = 0;
  int64_t ContentRangeEnd = 0;
  int64_t ContentRangeTotal = 0;
  std::string LastModified;
  std::string Location;
  std::string Server;
};

// Local offset from UTC in minutes, positive east of UTC.
int GetLocalTimeBias();
std::string FormatHTTPDate(const TSystemTime& Time);
TDateTime ParseHTTPDate(const std::string& Text);
bool DateTimesDiffer(TDateTime A, TDateTime B);
std::string GetMimeType(const std::string& FileName);

// The open file's last-write time in local time.
bool GetFileLocalTime(FileHandleRecord& File, TSystemTime& Time);
std::string GetFileLastModified(FileHandleRecord& File);
bool FileModifiedSince(FileHandleRecord& File, const std::string& IfModifiedSince);

}  // namespace vodstream
