#pragma once
// Duration, overall bit rate and picture class of a movie file, read with MediaInfo.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct MediaValues {
  std::string duration = "0:00:00";
  std::int64_t bitRate = 0;      // kb/s
  std::string quality = "gq";    // QualityCode
};

// "mh" < 300 <= "bq" < 480 <= "gq" < 720 <= "cq" < 1080 <= "lg".
std::string qualityCode(std::int64_t height);

// Reads the values out of MediaInfo's standard text report. Each value keeps its
// default (from `defaults`) when its line is missing.
MediaValues parseMediaReport(std::string_view report, const MediaValues& defaults = {});

// MediaInfo's text report of the file (UTF-8); nullopt when MediaInfo cannot open it.
std::optional<std::string> mediaReport(const std::filesystem::path& file);

// The three values of a file on disk; the defaults when it cannot be opened.
MediaValues readMediaInfoFile(const std::filesystem::path& file);
// The same for a path in the system's form (L:\Movie\...).
MediaValues readMediaInfo(std::string_view systemPath);
