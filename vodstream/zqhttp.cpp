/*
 * Reads and writes HTTP/1.x heads and serves files, plus date conversion between HTTP texts, file
 * times and day-count TDateTime values. A request is parsed by ReadFrom from a TZqTCPCacheStream:
 * request line, raw header lines, then named fields and the byte range. A response is filled in
 * and written by WriteHeader, which puts its own fields first and then the common TZqHTTPBase
 * headers. SendFile opens with a shared lock and picks 304, 200, 206 or 416 in SendOpenFile before
 * the body is sent. FormatHTTPDate writes local time with the zone offset, ParseHTTPDate maps such
 * a text back to local time, and FileModifiedSince compares them to the second.
 */
#include "vodstream/zqhttp.h"


#include <cmath>
#include <cstdio>
#include <ctime>

namespace vodstream {

namespace {

// Each weekday carries its comma, so a match on "Mon," leaves p at 4. The order follows tm_wday
// and wDayOfWeek, with Sunday as 0.
const char* const kWeekdays[7] = {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kCRLF = "\r\n";
constexpr int kMaxLine = 2048;
constexpr int kMaxHeaderLines = 128;
constexpr size_t kMaxHead = 32768;  // the whole head, with every CR LF

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls last. For 1970-01-01 the year becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Adding this moves the count so that 1970-01-01 becomes 25569.
// TryEncodeDateTime(1970,1,2,12,0,0,0) gives 25570.5.
constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a day count

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// SameTextAt refuses an empty Sub, so two empty names are handled here as equal.
bool sameText(const std::string& a, const std::string& b) { return a.size() == b.size() && (a.empty() || SameTextAt(a, b, 1)); }

// The digits of Text at positions From..To (from 1, inclusive) as a number.
bool piece(const std::string& Text, int From, int To, int64_t& Value) {
  // To = From-1 gives an empty range, which TryStrToInt64 rejects. A leading sign is accepted, so
  // "+5" reads as 5.
  if (From < 1 || To < From - 1 || static_cast<size_t>(To) > Text.size()) return false;
  auto v = TryStrToInt64(std::string_view(Text).substr(static_cast<size_t>(From) - 1, static_cast<size_t>(To - From + 1)));
  if (!v) return false;
  Value = *v;
  return true;
}

// Pads to two digits: 5 gives "05" and 30 gives "30".
std::string two(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%.2u", v);
  return b;
}

}  // namespace

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MSec, TDateTime& Result) {
  // Checks the day against the month, leap years included, so 29 February passes only in a leap
  // year.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > daysInMonth(Year, Month)) return false;
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 || MSec > 999)
    return false;
  int64_t days = daysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + kUnixEpochDay;
  int64_t ms = ((static_cast<int64_t>(Hour) * 60 + Minute) * 60 + Second) * 1000 + MSec;
  // Whole days plus the time as a fraction of 86400000 ms; 12:00:00.000 adds 0.5.
  Result = static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
  return true;
}

TDateTime SystemTimeToDateTime(const TSystemTime& Time) {
  TDateTime r = 0;
  // Invalid fields leave r at 0; wDayOfWeek plays no part.
  TryEncodeDateTime(Time.wYear, Time.wMonth, Time.wDay, Time.wHour, Time.wMinute, Time.wSecond, Time.wMilliseconds, r);
  return r;
}

// ---- TZqHTTPBase

std::string TZqHTTPBase::GetHeader(const std::string& Name) const {
  // Takes the first line whose name, split at Headers.NameValueSeparator, matches
  // case-insensitively. One blank after the separator is dropped, lines without a separator are
  // skipped, and a missing header gives "".
  for (const std::string& line : Headers.Lines) {
    size_t colon = line.find(Headers.NameValueSeparator);
    if (colon == std::string::npos) continue;
    if (!sameText(line.substr(0, colon), Name)) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}

void TZqHTTPBase::Clear() {
  ContentType.clear();
  // -1 means no length: WriteHeaders then sends no Content-Length, and SendOpenFile leaves it at
  // -1 for 304, 416 and empty bodies.
  ContentLength = -1;
  Connection = "close";
  Pragma.clear();
  CacheControl.clear();
  Headers.Clear();
}

// HeadBytes starts with the bytes already read, such as the request line. The check against
// kMaxHead comes first, so even the closing blank line's 2 bytes count.
void TZqHTTPBase::ReadHeaders(TZqTCPCacheStream& Stream, size_t HeadBytes) {
  for (;;) {
    std::string line = Stream.ReadLn(kCRLF, kMaxLine);
    HeadBytes += line.size() + 2;
    if (HeadBytes > kMaxHead) throw vcl::Exception("请求头太大");
    if (line.empty()) return;
    if (Headers.Count() >= kMaxHeaderLines) throw vcl::Exception("头行数太多");
    Headers.Add(std::move(line));
  }
}

void TZqHTTPBase::ParseCommonHeaders() {
  ContentType = GetHeader("Content-Type");
  // A missing or non-numeric Content-Length keeps the -1 set by Clear.
  if (auto n = TryStrToInt64(GetHeader("Content-Length"))) ContentLength = *n;
  // A missing header gives "", so after ReadFrom the "close" default stays only when the client
  // sent it.
  Connection = GetHeader("Connection");
  Pragma = GetHeader("Pragma");
  CacheControl = GetHeader("Cache-Control");
}

void TZqHTTPBase::WriteHeaders(vcl::TStream& Stream) {
  // Content-Type only goes out with a body of at least one byte; Content-Length goes out for 0
  // too. The raw Headers lines follow unchanged.
  if (ContentLength > 0 && !ContentType.empty()) StreamWriteLine(Stream, "Content-Type: " + ContentType, kCRLF);
  if (ContentLength >= 0) StreamWriteLine(Stream, "Content-Length: " + std::to_string(ContentLength), kCRLF);
  if (!Connection.empty()) StreamWriteLine(Stream, "Connection: " + Connection, kCRLF);
  if (!Pragma.empty()) StreamWriteLine(Stream, "Pragma: " + Pragma, kCRLF);
  if (!CacheControl.empty()) StreamWriteLine(Stream, "Cache-Control: " + CacheControl, kCRLF);
  for (const std::string& line : Headers.Lines) StreamWriteLine(Stream, line, kCRLF);
}

// ---- TZqHTTPRequest

void TZqHTTPRequest::Clear() {
  TZqHTTPBase::Clear();
  Method.clear();
  URL.clear();
  // Defaults used when a request object is written without being read; ReadFrom overwrites all of
  // them.
  Version = "HTTP/1.1";
  Accept = "*/*";
  RangeStart = -1;
  RangeEnd = -1;
  IfModifiedSince.clear();
  Host.clear();
  Referer.clear();
  UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
}

// The request line splits at its first two blanks: "GET /a.mpg HTTP/1.1" gives method GET, URL
// "/a.mpg" and version "HTTP/1.1". Everything after the second blank is taken as the version.
void TZqHTTPRequest::ReadFrom(TZqTCPCacheStream& Stream) {
  Clear();
  std::string line = Stream.ReadLn(kCRLF, kMaxLine);
  // Seeds ReadHeaders' byte count so the request line counts toward kMaxHead.
  const size_t lineBytes = line.size() + 2;  // the request line and its CR LF
  size_t blank = line.find(' ');
  if (blank == std::string::npos) throw vcl::Exception("分析失败，数据不正确");
  Method = line.substr(0, blank);
  line.erase(0, blank + 1);
  blank = line.find(' ');
  if (blank == std::string::npos) throw vcl::Exception("分析失败，数据不正确");
  URL = line.substr(0, blank);
  Version = line.substr(blank + 1);

  ReadHeaders(Stream, lineBytes);
  Accept = GetHeader("Accept");
  std::string range = GetHeader("Range");
  // "bytes=100-" gives 100 and -1, and "bytes=-500" gives -1 and 500. In "bytes=0-99,200-299" the
  // text after the first dash is not a number, so the end stays -1.
  if (StartsText("bytes=", range)) {
    std::string rest = range.substr(6);
    size_t dash = rest.find('-');
    if (dash != std::string::npos) {
      RangeStart = TryStrToInt64(std::string_view(rest).substr(0, dash)).value_or(-1);
      RangeEnd = TryStrToInt64(std::string_view(rest).substr(dash + 1)).value_or(-1);
    }
  }
  IfModifiedSince = GetHeader("If-Modified-Since");
  Host = GetHeader("Host");
  Referer = GetHeader("Referer");
  // Replaced by the client's value, or by "" when it sent none.
  UserAgent = GetHeader("User-Agent");
  ParseCommonHeaders();
}

// ---- TZqHTTPResponse

void TZqHTTPResponse::Clear() {
  TZqHTTPBase::Clear();
  Version = "HTTP/1.1";
  // A response written without a status reads as a 500.
  StatusCode = 500;
  Reason = "Server Error";
  AcceptRanges.clear();
  ContentRangeStart = -1;
  ContentRangeEnd = -1;
  ContentRangeTotal = -1;
  LastModified.clear();
  Location.clear();
}

void TZqHTTPResponse::WriteHeader(vcl::TStream& Stream) {
  StreamWriteLine(Stream, Version + " " + std::to_string(StatusCode) + " " + Reason, kCRLF);
  if (!AcceptRanges.empty()) StreamWriteLine(Stream, "Accept-Ranges: " + AcceptRanges, kCRLF);
  // Written only when 0 <= start <= end < total, as in "bytes 100-999/1000"; the -1 defaults from
  // Clear keep it out.
  if (0 <= ContentRangeStart && ContentRangeStart <= ContentRangeEnd && ContentRangeEnd < ContentRangeTotal)
    StreamWriteLine(Stream,
                    "Content-Range: bytes " + std::to_string(ContentRangeStart) + "-" +
                        std::to_string(ContentRangeEnd) + "/" + std::to_string(ContentRangeTotal),
                    kCRLF);
  if (!LastModified.empty()) StreamWriteLine(Stream, "Last-Modified: " + LastModified, kCRLF);
  if (!Location.empty()) StreamWriteLine(Stream, "Location: " + Location, kCRLF);
  if (!Server.empty()) StreamWriteLine(Stream, "Server: " + Server, kCRLF);
  WriteHeaders(Stream);
  // The empty line ends the head.
  StreamWriteLine(Stream, "", kCRLF);
}

void TZqHTTPResponse::SendStatus(uint16_t Code, const std::string& Reason, vcl::TStream& Stream) {
  StatusCode = Code;
  this->Reason = Reason;
  WriteHeader(Stream);
}

void TZqHTTPResponse::SendText(const std::string& Text, vcl::TStream& Stream) {
  // The length is set before the status line so that the head carries it; ContentType is whatever
  // the caller set.
  ContentLength = static_cast<int64_t>(Text.size());
  SendStatus(200, "OK", Stream);
  StreamWriteString(Stream, Text);
}

void TZqHTTPResponse::SendFile(const std::string& FileName, const std::string& IfModifiedSince, int64_t Offset,
                               int64_t Count, vcl::TStream& Stream) {
  FileHandleRecord file;
  FileOpenEx(file, FileName, 1, 0, 1);
  // Closes the file on a normal return and when sending raises.
  struct Closer {
    FileHandleRecord& f;
    ~Closer() { FileCloseEx(f); }
  } closer{file};
  SendOpenFile(file, FileName, IfModifiedSince, Offset, Count, Stream);
}

void TZqHTTPResponse::SendOpenFile(FileHandleRecord& file, const std::string& FileName,
                                   const std::string& IfModifiedSince, int64_t Offset, int64_t Count,
                                   vcl::TStream& Stream) {
  // A file unchanged since the client's date gets a bare 304 head with no body.
  if (!FileModifiedSince(file, IfModifiedSince)) {
    SendStatus(304, "Not Changed", Stream);
    return;
  }
  AcceptRanges = "bytes";
  const int64_t size = FileSizeEx(file);
  if (Offset < 0) Offset = 0;
  // A negative Count means to the end of the file. With a size of 1000, offset 100 and count -1,
  // Count becomes 1000 and is clipped to 900, giving 206 with range 100-999/1000. Offset 0 with
  // count -1 gives 200, and offset 1000 gives 416.
  if (Count < 0) Count = size;
  if (Offset == 0 && Count == size) {
    StatusCode = 200;
    Reason = "OK";
  } else if (Offset < size) {
    if (Count > size - Offset) Count = size - Offset;  // no overflow: both are below 2^63
    StatusCode = 206;
    Reason = "Partial Content";
    ContentRangeStart = Offset;
    ContentRangeEnd = Offset + Count - 1;
    ContentRangeTotal = size;
  } else {
    StatusCode = 416;
    Reason = "Range Error";
    Count = 0;
  }
  // Content headers are filled only when bytes will follow, so 416 and empty files send none.
  if (Count > 0) {
    ContentType = GetMimeType(FileName);
    ContentLength = Count;
    LastModified = GetFileLastModified(file);
  }
  WriteHeader(Stream);
  if (Count <= 0) return;

  // When the stream is the connection itself, the descriptor, offset and count go to its WriteFile
  // and the copy loop below is skipped.
  if (auto* connection = dynamic_cast<TZqTCPCacheStream*>(&Stream)) {
    connection->WriteFile(file.Handle, Offset, Count);
    return;
  }
  if (Offset > 0) FileSeekEx(file, Offset);
  char buffer[1024];
  // Copies in pieces of up to 1024 bytes. FileReadBufferEx raises if the file turns out shorter
  // than the Count already promised in the head.
  while (Count > 0) {
    int n = static_cast<int>(std::min<int64_t>(1024, Count));
    FileReadBufferEx(file, buffer, n);
    Stream.WriteBuffer(buffer, n);
    Count -= n;
  }
}

// ---- routines

int GetLocalTimeBias() {
  time_t now = ::time(nullptr);
  tm t{};
  if (!::localtime_r(&now, &t)) return 0;
  // Minutes east of UTC, from tm_gmtoff: UTC+8 gives 480. A failed localtime_r gives 0.
  return static_cast<int>(t.tm_gmtoff / 60);
}

std::string FormatHTTPDate(const TSystemTime& Time) {
  int bias = GetLocalTimeBias();
  std::string zone = "GMT";
  if (bias != 0) {
    unsigned a = static_cast<unsigned>(bias < 0 ? -bias : bias);
    // A bias of 480 writes "+0800", -330 writes "-0530", and 0 writes "GMT".
    zone = std::string(bias > 0 ? "+" : "-") + two(a / 60) + two(a % 60);
  }
  // Out-of-range weekday or month fields print as question marks instead of indexing past the
  // tables.
  const char* day = Time.wDayOfWeek < 7 ? kWeekdays[Time.wDayOfWeek] : "???,";
  const char* month = Time.wMonth >= 1 && Time.wMonth <= 12 ? kMonths[Time.wMonth - 1] : "???";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %d %s %d %.2d:%.2d:%.2d %s", day, Time.wDay, month, Time.wYear, Time.wHour,
                Time.wMinute, Time.wSecond, zone.c_str());
  return buf;
}

// Expects weekday, day, month name, year, h:m:s and a zone, each field bounded by the next
// separator. Any mismatch returns 0, which callers treat as a date.
TDateTime ParseHTTPDate(const std::string& Text) {
  int p = 0;
  for (const char* name : kWeekdays)
    if (StartsText(name, Text)) {
      p = 4;
      break;
    }
  if (p == 0) return 0;
  // The blank after the weekday comma is optional.
  if (Text.size() > static_cast<size_t>(p) && Text[static_cast<size_t>(p)] == ' ') ++p;

  int64_t day, month = 0, year, hour, minute, second, zone;
  int q = PosCharFrom(' ', Text, p + 1);
  // q - p > 3 limits a field to the at most two characters between p and q; day, hour, minute and
  // second share this rule.
  if (q == 0 || q - p > 3 || !piece(Text, p + 1, q - 1, day)) return 0;
  for (int m = 0; m < 12; ++m)
    if (SameTextAt(kMonths[m], Text, q + 1)) {
      month = m + 1;
      break;
    }
  if (month == 0) return 0;
  // q is the blank before the month: q+1 to q+3 hold the name and q+4 the blank after it.
  p = q + 4;  // the name and one more character
  q = PosCharFrom(' ', Text, p + 1);
  // Up to four characters between blanks for the year.
  if (q == 0 || q - p > 5 || !piece(Text, p + 1, q - 1, year)) return 0;
  p = q;
  q = PosCharFrom(':', Text, p + 1);
  if (q == 0 || q - p > 3 || !piece(Text, p + 1, q - 1, hour)) return 0;
  p = q;
  q = PosCharFrom(':', Text, p + 1);
  if (q == 0 || q - p > 3 || !piece(Text, p + 1, q - 1, minute)) return 0;
  p = q;
  q = PosCharFrom(' ', Text, p + 1);
  if (q == 0 || q - p > 3 || !piece(Text, p + 1, q - 1, second)) return 0;
  if (SameTextAt("GMT", Text, q + 1)) {
    zone = 0;
  } else {
    int64_t g;
    if (!piece(Text, q + 1, static_cast<int>(Text.size()), g)) return 0;
    if (g > 100000000 || g < -100000000) return 0;  // no zone lies that far off
    // Reads the zone as signed hhmm: "+0530" gives 530, or 5*60+30 = 330 minutes, and "-0800"
    // gives -480.
    zone = g % 100 + (g / 100) * 60;
  }
  // Hours up to 99 pass this check, but TryEncodeDateTime still refuses any over 23.
  if (year > 9999 || day > 31 || hour > 99 || minute > 99 || second > 99) return 0;
  TDateTime stated;
  if (!TryEncodeDateTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                         static_cast<int>(minute), static_cast<int>(second), 0, stated))
    return 0;
  // In minutes: subtracting the stated zone gives UTC, and adding the local bias gives local time,
  // the same basis as GetFileLocalTime.
  return (stated * 1440 - static_cast<double>(zone) + GetLocalTimeBias()) / 1440;
}

// The gap is rounded to milliseconds, and only 1000 ms or more counts as different. A file time
// with 900 ms left over still equals its HTTP stamp, which has whole seconds.
bool DateTimesDiffer(TDateTime A, TDateTime B) { return std::llround(std::fabs(A - B) * 86400000.0) >= 1000; }

std::string GetMimeType(const std::string& FileName) {
  struct Entry {
    const char* ext;
    const char* type;
  };
  static const Entry table[] = {
      {".txt", "text/plain"}, {".htm", "text/html"},   {".html", "text/html"},  {".xml", "text/xml"},
      {".xsl", "text/xml"},   {".css", "text/css"},    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".jpe", "image/jpeg"}, {".gif", "image/gif"},   {".png", "image/png"},   {".bmp", "image/bmp"},
      {".wav", "audio/wav"},  {".mid", "audio/mid"},   {".mp3", "audio/mpeg"},  {".avi", "video/avi"},
      {".mpg", "video/mpeg"}, {".mpeg", "video/mpeg"}, {".mpe", "video/mpeg"},
  };
  // The extension is taken only from the last dot that follows the last '\', ':' or '/'.
  // "a.d/file" has none, and the match is case-sensitive, so ".JPG" falls back to octet-stream.
  size_t dot = FileName.rfind('.');
  size_t sep = FileName.find_last_of("\\:/");
  std::string ext;
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ext = FileName.substr(dot);
  for (const Entry& e : table)
    if (ext == e.ext) return e.type;
  return "application/octet-stream";
}

bool GetFileLocalTime(FileHandleRecord& File, TSystemTime& Time) {
  // Uses the size and time cached in the record by its first stat.
  if (!File.HasStat && !FileReadStat(File)) return false;
  // Local file time is the UTC time moved by the zone's present offset.
  time_t local = static_cast<time_t>(File.WriteTimeSec) + static_cast<time_t>(GetLocalTimeBias()) * 60;
  tm t{};
  if (!::gmtime_r(&local, &t)) return false;
  int year = t.tm_year + 1900;
  // Years outside 1601 to 30827 count as no time.
  if (year < 1601 || year > 30827) return false;
  Time.wYear = static_cast<uint16_t>(year);
  Time.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  Time.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  Time.wDay = static_cast<uint16_t>(t.tm_mday);
  Time.wHour = static_cast<uint16_t>(t.tm_hour);
  Time.wMinute = static_cast<uint16_t>(t.tm_min);
  Time.wSecond = static_cast<uint16_t>(t.tm_sec);
  Time.wMilliseconds = static_cast<uint16_t>(File.WriteTimeNsec / 1000000);
  return true;
}

std::string GetFileLastModified(FileHandleRecord& File) {
  TSystemTime t;
  // An empty result keeps Last-Modified out of the head.
  if (!GetFileLocalTime(File, t)) return {};
  return FormatHTTPDate(t);
}

bool FileModifiedSince(FileHandleRecord& File, const std::string& IfModifiedSince) {
  if (IfModifiedSince.empty()) return true;
  TSystemTime t;
  // No client date or no file time means the file is sent. An unparsable date gives 0, which
  // differs from any real file time, so it is sent too; an older file also counts as changed.
  if (!GetFileLocalTime(File, t)) return true;
  return DateTimesDiffer(ParseHTTPDate(IfModifiedSince), SystemTimeToDateTime(t));
}

}  // namespace vodstream
