/*
 * Drives moveWithoutReplacing and copyAcrossFileSystems on real files in a fresh folder under
 * /tmp, with forceCopy taking the copy path on one file system. Each case checks both names
 * afterwards: the result, the source, the target and the temporary ".moving" name beside it.
 * Leftovers of a crash are set up by writing the files that crash would leave, then one more call
 * is made. /dev/shm serves as a second file system when it is one.
 */
#include "platform/core/file_moves.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class MoveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's with a unique name, so parallel runs never share a folder.
    char tmpl[] = "/tmp/vodmove-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "from");
    fs::create_directories(root / "to");
    from = root / "from" / "h.mp4";
    // A non-ASCII target name, so paths pass through byte for byte.
    to = root / "to" / "第01集.mp4";
    // Three MiB plus four bytes, so the end of the file is not on a round size and a short copy
    // shows in the comparison.
    content = std::string(3 << 20, 'x') + "tail";
    writeFile(from, content);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, from, to;
  std::string content;
};

TEST_F(MoveFile, RenameOrCopyLeavesOneWholeFileAtTheTarget) {
  // The first round moves the source away, so each round writes it again and clears the target.
  for (bool forceCopy : {false, true}) {
    SCOPED_TRACE(forceCopy ? "copy" : "rename");
    writeFile(from, content);
    fs::remove(to);
    const MoveResult r = moveWithoutReplacing(from, to, {.forceCopy = forceCopy});
    EXPECT_EQ(r.outcome, forceCopy ? MoveOutcome::Copied : MoveOutcome::Renamed) << r.error;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readFile(to), content);
    EXPECT_FALSE(fs::exists(copyTemporaryPath(to)));
  }
}

// Both the rename and the copy path must refuse, leaving both files as they were.
TEST_F(MoveFile, NeverReplacesAnotherFile) {
  writeFile(to, "other movie");
  for (bool forceCopy : {false, true}) {
    const MoveResult r = moveWithoutReplacing(from, to, {.forceCopy = forceCopy});
    EXPECT_EQ(r.outcome, MoveOutcome::TargetExists);
    EXPECT_FALSE(r.moved());
    EXPECT_EQ(readFile(from), content);
    EXPECT_EQ(readFile(to), "other movie");
  }
}

TEST_F(MoveFile, FailingSourceDeleteKeepsTheSourceOnlyAndTheNextMoveFinishes) {
  int attempts = 0;
  // This removeSource always fails, so the copy already renamed into place has to be removed
  // again.
  MoveOptions failing{.forceCopy = true, .removeSource = [&](const fs::path&) {
                        ++attempts;
                        return false;
                      }};
  const MoveResult r = moveWithoutReplacing(from, to, failing);
  EXPECT_EQ(r.outcome, MoveOutcome::Failed);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(readFile(from), content);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_FALSE(fs::exists(copyTemporaryPath(to)));

  // Without the failing hook the same move completes, which shows nothing was left in its way.
  const MoveResult again = moveWithoutReplacing(from, to, {.forceCopy = true});
  EXPECT_EQ(again.outcome, MoveOutcome::Copied);
  EXPECT_EQ(readFile(to), content);
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(MoveFile, LeftoversOfACrashAreFinished) {
  // A crash after the copy was renamed into place, before the source went.
  writeFile(to, content);
  // An identical target is taken as a whole earlier copy: only the source is deleted.
  const MoveResult r = moveWithoutReplacing(from, to);
  EXPECT_EQ(r.outcome, MoveOutcome::AlreadyThere);
  EXPECT_TRUE(r.moved());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(readFile(to), content);

  // A crash in the middle of the copy leaves a part under the temporary name.
  writeFile(from, content);
  fs::remove(to);
  // A partial copy under the temporary name is unlinked before the new copy starts.
  writeFile(copyTemporaryPath(to), "half");
  EXPECT_EQ(moveWithoutReplacing(from, to, {.forceCopy = true}).outcome, MoveOutcome::Copied);
  EXPECT_EQ(readFile(to), content);
  EXPECT_FALSE(fs::exists(copyTemporaryPath(to)));
}

// A leftover that cannot go is the failure, with the system's own reason for it.
TEST_F(MoveFile, ALeftoverThatCannotBeRemovedGivesItsOwnError) {
  // A non-empty folder at the temporary name makes unlink fail with EISDIR, and that errno and its
  // text become the result's.
  fs::create_directories(copyTemporaryPath(to) / "in the way");
  const MoveResult r = moveWithoutReplacing(from, to, {.forceCopy = true});
  EXPECT_EQ(r.outcome, MoveOutcome::Failed);
  EXPECT_EQ(r.errorCode, EISDIR) << r.error;
  EXPECT_NE(r.error.find(std::strerror(EISDIR)), std::string::npos) << r.error;
  EXPECT_EQ(readFile(from), content);
  EXPECT_FALSE(fs::exists(to));
}

TEST_F(MoveFile, OnlyRegularFilesMove) {
  fs::remove(from);
  EXPECT_EQ(moveWithoutReplacing(from, to).outcome, MoveOutcome::SourceMissing);
  writeFile(root / "secret", "not a movie");
  // lstat sees the link itself, not a regular file, so the linked file is never moved or copied.
  fs::create_symlink(root / "secret", from);
  for (bool forceCopy : {false, true}) EXPECT_EQ(moveWithoutReplacing(from, to, {.forceCopy = forceCopy}).outcome,
                                                 MoveOutcome::SourceMissing);
  EXPECT_FALSE(fs::exists(to));
}

TEST_F(MoveFile, StopRequestAbandonsACopy) {
  std::stop_source stop;
  // Stopped before the call: forceCopy skips the rename and the first check of the copy loop gives
  // up, so the temporary file is removed.
  stop.request_stop();
  EXPECT_EQ(moveWithoutReplacing(from, to, {.forceCopy = true}, stop.get_token()).outcome, MoveOutcome::Failed);
  EXPECT_EQ(readFile(from), content);
  EXPECT_FALSE(fs::exists(to));
  EXPECT_FALSE(fs::exists(copyTemporaryPath(to)));
}

TEST_F(MoveFile, AcrossTwoFileSystems) {
  struct stat shm {}, here {};
  char tmpl[] = "/dev/shm/vodmove-XXXXXX";
  // Skipped unless /dev/shm exists on another device and a folder can be made there.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      !mkdtemp(tmpl))
    GTEST_SKIP() << "no second file system";
  const fs::path shmFile = fs::path(tmpl) / "h.mp4";
  writeFile(shmFile, content);
  // No forceCopy here: the rename fails with EXDEV and the copy path takes over.
  const MoveResult r = moveWithoutReplacing(shmFile, to);
  EXPECT_EQ(r.outcome, MoveOutcome::Copied) << r.error;
  EXPECT_EQ(readFile(to), content);
  EXPECT_FALSE(fs::exists(shmFile));
  fs::remove_all(tmpl);
}


TEST_F(MoveFile, ACopyLeavesTheSourceAndTellsItsProgress) {
  std::vector<std::uint64_t> done;
  std::uint64_t total = 0;
  const MoveResult r = copyAcrossFileSystems(from, to, [&](std::uint64_t d, std::uint64_t t) {
    done.push_back(d);
    total = t;
  });
  EXPECT_EQ(r.outcome, MoveOutcome::Copied) << r.error;
  EXPECT_EQ(readFile(from), content);
  EXPECT_EQ(readFile(to), content);
  EXPECT_FALSE(fs::exists(copyTemporaryPath(to)));
  ASSERT_FALSE(done.empty());
  // Progress reports the end offset of each chunk written, so it only grows and ends at the file's
  // size.
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), content.size());
  EXPECT_EQ(total, content.size());
  // Never over another file.
  writeFile(from, "other");
  // The new copy is made and then refused at the rename, since that never replaces; the temporary
  // copy goes and the old target stays.
  EXPECT_EQ(copyAcrossFileSystems(from, to).outcome, MoveOutcome::TargetExists);
  EXPECT_EQ(readFile(to), content);
}

TEST_F(MoveFile, OnlyTemporaryCopiesCountAsLeftovers) {
  const fs::path half = copyTemporaryPath(to);
  writeFile(half, "half");
  // ".moving" has seven characters, one short of the more than eight a leftover name needs.
  writeFile(root / "to" / ".moving", "too short a name");
  writeFile(root / "to" / "a.moving", "not hidden");
  // A link with a leftover's name: lstat shows it is not a regular file, so neither it nor the
  // file it points to is touched.
  fs::create_symlink(from, root / "to" / ".link.mp4.moving");
  EXPECT_TRUE(removeCopyLeftover(half));
  EXPECT_FALSE(fs::exists(half));
  for (const char* name : {".moving", "a.moving", ".link.mp4.moving"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(removeCopyLeftover(root / "to" / name));
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "to" / name)));
  }
  EXPECT_EQ(readFile(from), content);
}

}  // namespace
