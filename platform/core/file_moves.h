#pragma once
// Moving and copying a file without losing it: never over another file, and across file
// systems only by a copy that is whole on disk before the source goes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/core/files.h"

namespace platform {

enum class MoveOutcome {
  Renamed,        // same file system: renamed into place
  Copied,         // other file system: copied, flushed, renamed into place, source removed
  AlreadyThere,   // an identical target was left by an interrupted move; the source is gone now
  TargetExists,   // another file holds the target's name: nothing changed
  SourceMissing,  // no regular file at the source
  Failed,         // nothing changed (the source is whole where it was)
};
struct MoveResult {
  MoveOutcome outcome = MoveOutcome::Failed;
  std::string error;  // for the log
  int errorCode = 0;  // errno of the step that failed, when there was one
  bool moved() const {
    return outcome == MoveOutcome::Renamed || outcome == MoveOutcome::Copied || outcome == MoveOutcome::AlreadyThere;
  }
};

// The bytes copied so far and the source's size.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct MoveOptions {
  bool forceCopy = false;  // take the copy path on one file system too
  // Removes the source once the target is in place; default unlink. When it fails the
  // new target is removed again, so one whole file stays, at the source.
  std::function<bool(const std::filesystem::path&)> removeSource{};
  CopyProgress progress{};  // called after each chunk of a copy
};

// Copies a regular file (never a link) to `to` under the temporary name beside it
// (copyTemporaryPath), with its permission bits, flushed to disk while it runs and
// fsynced at the end, then renamed into place without replacing a file there, and the
// folder synced. The source stays. A stop request or any failure leaves nothing at
// either name of the target. Outcome Copied, TargetExists, SourceMissing or Failed.
MoveResult copyAcrossFileSystems(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopyProgress& progress = {}, std::stop_token stop = {});

// Moves a regular file (never a link) to `to`, never replacing a file there. A rename
// when both lie on one file system; otherwise copyAcrossFileSystems, and only then the
// source deleted. A crash at any step leaves one whole file at the source or the target
// (or both identical, which the next call finishes). A stop request abandons a copy.
MoveResult moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                const MoveOptions& options = {}, std::stop_token stop = {});

// The temporary name a copy is made under, in the target's folder: ".<name>.moving".
std::filesystem::path copyTemporaryPath(const std::filesystem::path& to);
// Whether a file name is such a temporary name.
bool isCopyLeftoverName(std::string_view name);
// Removes a regular file (not a link) with a temporary copy's name, left by a copy that
// a crash cut short. True when one was removed.
bool removeCopyLeftover(const std::filesystem::path& file);

}  // namespace platform
