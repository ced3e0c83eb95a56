#pragma once
// Small routines shared by the transfer server: the log writer, integer and text
// helpers, file handles, the run directory and the GBK boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vodstream {

// ---- run directory, text boundary

// The folder of the executable; tests running in-process point it elsewhere.
std::string RunDirectory();
void SetRunDirectory(const std::string& Dir);  // empty: back to the executable's folder

// GBK (code page 936) bytes of a UTF-8 text; characters without a GBK form become "?".
std::string Ansi(std::string_view Utf8);
// UTF-8 of GBK bytes; none when the bytes are not valid GBK. Raises the system error
// when no converter can be had (no descriptors left).
std::optional<std::string> Utf8FromAnsi(std::string_view Gbk);

// ---- log

// Appends one line to movie.log beside the program: the message (GBK bytes), two
// blanks, the date and the time. Lines from several threads stay whole. Control bytes
// in the message are written as %XX so that a line is always one line.
// The log never grows past LogSizeLimit: the line that would take it there starts a
// new movie.log, and the old one becomes movie.log.1 (one old log is kept). A new log
// is made with mode 0640 less the umask.
void WriteLog(const std::string& Message);
inline constexpr int64_t LogSizeLimit = 16 * 1024 * 1024;
// The stamp text of a log line, "2026-1-5 9:03:01".
std::string LogStamp();

// ---- integers and texts (positions count from 1)

inline int IfThen(bool Condition, int A, int B) { return Condition ? A : B; }
inline int Max(int A, int B) { return IfThen(B < A, A, B); }

int PosCharFrom(char Ch, std::string_view Text, int Start);
bool SameTextAt(std::string_view Sub, std::string_view Text, int Index);
inline bool StartsText(std::string_view Sub, std::string_view Text) { return SameTextAt(Sub, Text, 1); }

// A decimal number with an optional sign and nothing else; none otherwise.
std::optional<int64_t> TryStrToInt64(std::string_view Text);

// ---- file handles

struct FileHandleRecord {
  int Handle = -1;
  uint8_t Mode = 0;
  // Size and last-write time as read once when the file was opened (when HasStat).
  bool HasStat = false;
  int64_t Size = 0;
  int64_t WriteTimeSec = 0;
  int32_t WriteTimeNsec = 0;
};

bool FileHandleValid(int Handle);
// Mode 0: read and write, created when missing, write-through; mode 1: read, existing
// only. Share 0/1/2 become an exclusive, a shared or no advisory lock. Raises the
// system error on failure.
void FileOpenEx(FileHandleRecord& Record, const std::string& FileName, int Mode, int Flag, int Share);
void FileCloseEx(FileHandleRecord& Record);
// Reads size and last-write time of the open file into the record; false when it cannot.
bool FileReadStat(FileHandleRecord& Record);
// The advisory lock of a share mode (0 exclusive, 1 shared, 2 none); raises when it is taken.
void FileLockShare(int Handle, int Share);
void FileSeekEx(FileHandleRecord& Record, int64_t Position);
int64_t FileSizeEx(FileHandleRecord& Record);
int FileReadEx(FileHandleRecord& Record, void* Buffer, int Count);
void FileReadBufferEx(FileHandleRecord& Record, void* Buffer, int Count);

}  // namespace vodstream
