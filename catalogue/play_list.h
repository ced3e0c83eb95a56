#pragma once
// Play lists of the resource site: entries "label$address$source" joined by "#", the
// address "size part|hash|file name", and the names derived from an entry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

enum class DubClass { Plain, Mandarin, Cantonese };

// Where reading an entry stopped.
enum class EntryCheck {
  Usable,
  NoDollar,         // the entry holds no "$"
  PieceCount,       // not exactly three "$" pieces, or the address holds no "|"
  AddressParts,     // not exactly three "|" parts, or the size part holds no "/"
  SizePieces,       // the size part does not split into exactly three "/" pieces
  BadSize,          // the size is no decimal number of bytes above 0 that fits 64 bits
  NoPointInName,    // the file name holds no "."
  EmptyValue,       // file base name, address, label or size in MB empty
  UnsafeName,       // hash or extension would make the task's file names no safe names
};

struct PlayListEntry {
  int position = 0;          // 1-based place among all entries of the list
  std::string entryNumber;   // "001" in a single-entry list, else the padded position
  EntryCheck check = EntryCheck::NoDollar;
  std::string label;         // piece 1, "期" already removed
  std::string address;       // piece 2
  std::string source;        // piece 3
  std::string sizeText;      // the size piece as the site gives it
  std::int64_t sizeBytes = 0;
  std::string sizeMb;        // half up to two decimals: "0.63", "1.5", "1"
  std::string hash;          // address part 2
  std::string fileName;      // address part 3
  std::string extension;     // after the last "."
  std::string baseName;      // before the last "."
  DubClass dub = DubClass::Plain;

  bool usable() const { return check == EntryCheck::Usable; }
  std::string finishedFileName() const;    // hash + "." + extension
  std::string downloaderCopyName() const;  // hash + "." + ext + "_" + hash + ".exe"
};

struct PlayList {
  bool multiEntry = false;             // the text held "#"
  std::vector<PlayListEntry> entries;  // every entry, usable or not, in order
};

// Removes every "期", splits at "#" and reads each entry.
PlayList readPlayList(std::string_view playList);
// Reads one entry (its "期" already removed).
PlayListEntry readPlayListEntry(std::string_view entry, int position, bool multiEntry);

// The stored file of an episode: episode label + "." + extension; empty when that is
// no safe file name (a variety-show label is the site's text as it stands).
std::string episodeFileName(std::string_view episodeLabel, std::string_view extension);

// Bytes / 1048576, half up to two decimals, without trailing zeros.
std::string sizeInMb(std::int64_t bytes);
// The three-digit form of entry numbers and numeric episode labels: 9 or less "00n"
// (0 gives "000"), 10..99 "0n", 100 on plain.
std::string paddedEntryNumber(std::int64_t n);
// Mandarin when the name holds "国语", else Cantonese when it holds "粤语".
DubClass dubClassOf(std::string_view baseName);
// The category's name occurs inside "动作片喜剧片爱情片恐怖片科幻片战争片剧情片720P高清".
bool isMovieCategory(std::string_view category);
// Integer to decimal text and back gives the label itself.
bool isCanonicalNumber(std::string_view label);

// The name under which the collection queues and stores an entry's file.
// category is field 3 with "MTV" read as "音乐MV".
std::string episodeLabel(const PlayListEntry& entry, std::string_view category, bool multiEntry);

}  // namespace catalogue
