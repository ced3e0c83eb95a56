/*
 * Parses a play list text into entries and derives from each the names and size used when queuing
 * and storing its file. readPlayList removes every 期, splits at # when one is present and hands
 * each piece to readPlayListEntry. That function fills fields step by step and sets check to the
 * first rule that fails, so fields after that step stay empty. sizeInMb, paddedEntryNumber,
 * dubClassOf and episodeLabel turn the parsed values into display and file names.
 */
#include "catalogue/play_list.h"

#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace catalogue {

std::string PlayListEntry::finishedFileName() const { return hash + "." + extension; }

std::string PlayListEntry::downloaderCopyName() const {
  return hash + "." + extension + "_" + hash + ".exe";
}

PlayList readPlayList(std::string_view playList) {
  // Removed before the # test and the split, so every entry and its label are read without it.
  const std::string text = platform::replaceAll(playList, "期", "");
  PlayList list;
  list.multiEntry = text.find('#') != std::string::npos;
  // Without # the whole text is one entry numbered 001; with a trailing # the split yields an
  // empty last entry that fails as NoDollar.
  if (!list.multiEntry) {
    list.entries.push_back(readPlayListEntry(text, 1, false));
    return list;
  }
  const std::vector<std::string> parts = platform::split(text, "#");
  list.entries.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i)
    list.entries.push_back(readPlayListEntry(parts[i], static_cast<int>(i + 1), true));
  return list;
}

namespace {

// Digits only, above 0, within 64 bits.
bool readSizeBytes(std::string_view text, std::int64_t& bytes) {
  // More than 19 digits cannot fit int64. At exactly 19 digits, comparing strings of equal length
  // compares the numbers, so anything above 9223372036854775807 is refused before toInt.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  if (text.size() == 19 && text > std::string_view("9223372036854775807")) return false;
  bytes = platform::toInt(text);
  // Zero is refused here as well.
  return bytes > 0;
}

}  // namespace

PlayListEntry readPlayListEntry(std::string_view entry, int position, bool multiEntry) {
  PlayListEntry e;
  e.position = position;
  // In a list with # the number is the 1-based position padded, e.g. position 3 gives 003.
  e.entryNumber = multiEntry ? paddedEntryNumber(position) : "001";
  if (entry.find('$') == std::string_view::npos) {
    e.check = EntryCheck::NoDollar;
    return e;
  }
  std::vector<std::string> pieces = platform::split(entry, "$");
  // A well-formed entry splits into label, address and source; an address without | cannot hold
  // size, hash and name.
  if (pieces.size() != 3 || pieces[1].find('|') == std::string::npos) {
    e.check = EntryCheck::PieceCount;
    return e;
  }
  e.label = std::move(pieces[0]);
  e.address = std::move(pieces[1]);
  e.source = std::move(pieces[2]);

  std::vector<std::string> parts = platform::split(e.address, "|");
  if (parts.size() != 3 || parts[0].find('/') == std::string::npos) {
    e.check = EntryCheck::AddressParts;
    return e;
  }
  const std::vector<std::string> sizePieces = platform::split(parts[0], "/");
  if (sizePieces.size() != 3) {
    e.check = EntryCheck::SizePieces;
    return e;
  }
  e.hash = std::move(parts[1]);
  e.fileName = std::move(parts[2]);
  e.sizeText = sizePieces[2];
  if (!readSizeBytes(e.sizeText, e.sizeBytes)) {
    e.check = EntryCheck::BadSize;
    return e;
  }
  e.sizeMb = sizeInMb(e.sizeBytes);

  // rfind takes the last point: a.b.c.mkv gives extension mkv and base name a.b.c.
  const std::size_t point = e.fileName.rfind('.');
  if (point == std::string::npos) {
    e.check = EntryCheck::NoPointInName;
    return e;
  }
  e.extension = e.fileName.substr(point + 1);
  e.baseName = e.fileName.substr(0, point);
  e.dub = dubClassOf(e.baseName);
  // The dub class is already set here, so an entry that fails this check still carries it.
  if (e.baseName.empty() || e.address.empty() || e.label.empty() || e.sizeMb.empty()) {
    e.check = EntryCheck::EmptyValue;
    return e;
  }
  // The hash and the extension name files in the download folder.
  if (!platform::isSafeName(e.finishedFileName()) || !platform::isSafeName(e.downloaderCopyName())) {
    e.check = EntryCheck::UnsafeName;
    return e;
  }
  e.check = EntryCheck::Usable;
  return e;
}

std::string episodeFileName(std::string_view episodeLabel, std::string_view extension) {
  std::string name(episodeLabel);
  name.append(".").append(extension);
  return platform::isSafeName(name) ? name : std::string();
}

std::string sizeInMb(std::int64_t bytes) {
  // Hundredths of a MB, half up: floor((bytes * 100 + 2^19) / 2^20), in 128 bits.
  const __int128 scaled = static_cast<__int128>(bytes) * 100 + 524288;
  __int128 hundredths = scaled / 1048576;
  if (scaled % 1048576 != 0 && scaled < 0) --hundredths;  // floor for negative values
  const bool negative = hundredths < 0;
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-hundredths) : static_cast<unsigned __int128>(hundredths);
  const auto whole = static_cast<std::uint64_t>(magnitude / 100);
  const auto frac = static_cast<unsigned>(magnitude % 100);
  std::string s = negative ? "-" : "";
  s += std::to_string(whole);
  // Trailing zeros are dropped: 150 hundredths gives 1.5 and 100 gives 1.
  if (frac != 0) {
    s += '.';
    s += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) s += static_cast<char>('0' + frac % 10);
  }
  return s;
}

std::string paddedEntryNumber(std::int64_t n) {
  // Zero and negative numbers also take this branch: -2 gives 00-2.
  if (n <= 9) return "00" + std::to_string(n);
  if (n >= 10 && n <= 99) return "0" + std::to_string(n);
  return std::to_string(n);
}

DubClass dubClassOf(std::string_view baseName) {
  if (platform::contains(baseName, "国语")) return DubClass::Mandarin;
  if (platform::contains(baseName, "粤语")) return DubClass::Cantonese;
  return DubClass::Plain;
}

bool isMovieCategory(std::string_view category) {
  return platform::contains("动作片喜剧片爱情片恐怖片科幻片战争片剧情片720P高清", category);
}

bool isCanonicalNumber(std::string_view label) {
  // Only text that toInt reads back to the same digits passes, so 01 or text with spaces fails.
  return std::to_string(platform::toInt(label)) == label;
}

std::string episodeLabel(const PlayListEntry& entry, std::string_view category, bool multiEntry) {
  // Variety shows keep the site's label as it stands.
  if (category == "综艺片") return entry.label;
  const std::string& number = multiEntry ? entry.entryNumber : std::string("001");
  // A label that is no canonical number falls back to the entry number, or to 001 for a single
  // entry.
  if (!isCanonicalNumber(entry.label)) return number;
  const std::int64_t n = platform::toInt(entry.label);
  // In a movie category with several entries, a label of 100 or more is replaced by the entry
  // number: label 123 at position 5 gives 005.
  if (n >= 100 && multiEntry && isMovieCategory(category)) return number;
  return paddedEntryNumber(n);
}

}  // namespace catalogue
