// What a run promises at every instant, also when it is cut short: the records written so far are
// a prefix of the qualifying records in file order, every record on disk holds wholly its old or
// wholly its new bytes, the screen never shows as changed a record whose bytes have not been
// handed to the file system, and a remainder shorter than a record is never touched.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/program_end.h"
#include "flags/replace_flags.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/record_check.h"
#include "tests/support/reference_run.h"
#include "tests/support/scripted_device.h"
#include "tests/support/user_base_fixture.h"
#include "tests/support/watched_file_system.h"
#include "userbase/user_record.h"

namespace tagsmith {
namespace {

using testing::Bytes;
using testing::MakeUser;
using testing::MemoryFileSystem;
using testing::ScreenDump;
using testing::ScriptedDevice;
using testing::WatchedFileSystem;

constexpr char kUsers[] = "C:\\EZY\\USERS.BBS";
constexpr char kUsersExt[] = "C:\\EZY\\USERSEXT.BBS";
constexpr int kQualifying = 1000;
constexpr int kOther = 10;
constexpr size_t kRemainder = 50;

// Around three and a half blocks of the run, so that cuts fall at every block boundary.
constexpr size_t kRecords = 1800;

// Lengths of the stretches of records that do not qualify, in turn, each followed by a stretch of
// qualifying records: neighbours, short gaps and long gaps, some crossing a block boundary.
const size_t kGaps[] = {0, 1, 5, 31, 32, 33, 40, 200, 2, 0, 64};
const size_t kRuns[] = {1, 3, 1, 2, 7, 1};

// The records of USERS.BBS and which of them qualify for a security level of 500, then a
// remainder of kRemainder bytes.
struct Base {
  Bytes users;
  std::vector<bool> qualifies;
};

Base MakeBase(bool everyRecord) {
  Base base;
  size_t gap = 0, run = 0;
  while (base.qualifies.size() < kRecords) {
    const size_t gapLength = everyRecord ? 0 : kGaps[gap++ % std::size(kGaps)];
    const size_t runLength = kRuns[run++ % std::size(kRuns)];
    base.qualifies.insert(base.qualifies.end(), gapLength, false);
    base.qualifies.insert(base.qualifies.end(), runLength, true);
  }
  base.qualifies.resize(kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    const int n = static_cast<int>(i);
    const UserRecord user = MakeUser(base.qualifies[i] ? kQualifying : kOther,
                                     {0, 0, static_cast<uint8_t>(n * 11), 0}, n);
    base.users.insert(base.users.end(), user.bytes.begin(), user.bytes.end());
  }
  for (size_t i = 0; i < kRemainder; ++i) base.users.push_back(static_cast<uint8_t>(0xA0 + i));
  return base;
}

FlagRequest InvertFlag5OfSetC(bool everyRecord) {
  FlagRequest request = MakeFlagRequest('C', 5, Operation::kInvert, everyRecord ? 0 : 1);
  request.minSecurity = 500;
  return request;
}

// The number N of "Record # N  changed" on row 19, 0 when the row shows none.
size_t ShownAsChanged(const ScreenImage& image) {
  const std::string row(image.cells[18].begin(), image.cells[18].end());
  if (row.rfind("Record # ", 0) != 0 || row.find(" changed") == std::string::npos) return 0;
  return std::stoul(row.substr(9));
}

// How a run is cut short.
struct Cut {
  std::string name;
  bool everyRecord;
  int atShowing;        // the run ends at this showing of the progress rows; 0 for never
  size_t faultRecord;   // a write that covers this record fails part way; SIZE_MAX for none
  size_t faultByte;     // at this byte of the record
  bool shared = false;  // a board has the file open: each qualifying record alone, locked
};

void PrintTo(const Cut& cut, std::ostream* out) {
  *out << cut.name;
}

class RunPromiseTest : public ::testing::TestWithParam<Cut> {
 protected:
  // Checks the promise on the bytes of USERS.BBS as they are now; `when` says at which instant.
  void CheckFile(const std::string& when) {
    const testing::RecordCheck check =
        testing::CheckWholeRecords(base_.users, wholeRun_, memory_.Find(kUsers)->bytes);
    ASSERT_EQ(check.problem, "") << when;
    writtenPrefix_ = check.newRecords;
  }

  // Checks that what `image` shows as changed is on disk.
  void CheckShown(const ScreenImage& image, const std::string& when) {
    const size_t shown = ShownAsChanged(image);
    if (shown == 0) return;
    ASSERT_TRUE(base_.qualifies[shown - 1]) << when << ": shows a record that does not qualify";
    CheckFile(when);
    ASSERT_LE(shown, writtenPrefix_)
        << when << ": shows record " << shown << " as changed before its bytes were written"
        << ScreenDump(image);
  }

  Base base_;
  Bytes wholeRun_;  // USERS.BBS after the whole run
  MemoryFileSystem memory_;
  size_t writtenPrefix_ = 0;
};

TEST_P(RunPromiseTest, HoldsAtEveryInstantOfARunCutShort) {
  const Cut& cut = GetParam();
  base_ = MakeBase(cut.everyRecord);
  const FlagRequest request = InvertFlag5OfSetC(cut.everyRecord);
  std::vector<size_t> qualifying;
  wholeRun_ = testing::ReferenceRun(request, base_.users, {}, &qualifying);
  for (size_t i = 0; i < kRecords; ++i)
    ASSERT_EQ(base_.qualifies[i], std::binary_search(qualifying.begin(), qualifying.end(), i));
  memory_.Add(kUsers, base_.users);
  memory_.Add(kUsersExt, {});
  memory_.Find(kUsers)->locks.boardThere = cut.shared;
  if (cut.faultRecord != SIZE_MAX) {
    memory_.faultOffset = cut.faultRecord * kUserRecordSize + cut.faultByte;
    memory_.faultError = kDiskFull;
  }

  int writes = 0;
  WatchedFileSystem::Hooks hooks;
  hooks.afterWrite = [&](const std::string&, uint64_t offset, size_t size, int) {
    const std::string when = "after write " + std::to_string(++writes);
    EXPECT_LE(offset + size, kRecords * kUserRecordSize) << when << " reaches the remainder";
    CheckFile(when);
  };
  WatchedFileSystem files(memory_, hooks);
  ScriptedDevice device;
  int showings = 0;
  device.OnProgress([&](const ScreenImage& image) {
    ++showings;
    CheckShown(image, "at showing " + std::to_string(showings));
    if (showings == cut.atShowing) throw ProgramEnd{0, {}};
  });
  Console console(device);
  ErrorTrap trap;
  UserBasePaths paths{kUsers, kUsersExt};
  RunCounters counters;
  RunContext run{console, files, trap, request, paths, counters};

  bool ended = false;
  try {
    ReplaceFlags(run);
  } catch (const ProgramEnd&) {
    ended = true;
  }
  // What the screen is left showing at the end is shown too.
  CheckShown(console.image(), "at the end");
  CheckFile("at the end");

  // How far the run got: the whole base, the blocks before the cut, or the records before the
  // failed write.
  size_t reached = kRecords;
  const bool faulted = cut.faultRecord != SIZE_MAX && memory_.faultOffset == UINT64_MAX;
  if (cut.atShowing > 0) reached = std::min(kRecords, static_cast<size_t>(cut.atShowing) * 512);
  if (faulted) reached = std::min(reached, cut.faultRecord);
  EXPECT_EQ(ended, reached < kRecords || faulted);
  size_t qualifyingBefore = 0;
  size_t lastQualifying = 0;
  for (size_t i = 0; i < reached; ++i) {
    if (!base_.qualifies[i]) continue;
    ++qualifyingBefore;
    lastQualifying = i + 1;
  }
  size_t nextQualifying = reached;  // the next record not written, from 0
  while (nextQualifying < kRecords && !base_.qualifies[nextQualifying]) ++nextQualifying;
  EXPECT_EQ(writtenPrefix_, nextQualifying) << "every qualifying record before the cut is written";
  EXPECT_EQ(counters.changed, static_cast<float>(qualifyingBefore));
  EXPECT_EQ(ShownAsChanged(console.image()), lastQualifying) << ScreenDump(console.image());
  if (cut.shared) {
    // Each fault of these cases lies in a qualifying record; each write is one qualifying
    // record, under its lock.
    EXPECT_EQ(faulted, cut.faultRecord != SIZE_MAX) << "the fault never came";
    EXPECT_EQ(memory_.Find(kUsers)->locks.unlockedWrites, 0);
    for (const auto& [offset, size] : memory_.writes) {
      ASSERT_EQ(offset % kUserRecordSize, 0u);
      ASSERT_LE(size, kUserRecordSize);
      ASSERT_TRUE(base_.qualifies[offset / kUserRecordSize]) << "a record between was written";
    }
  }
  if (faulted) {
    // The failed write is that of the first qualifying record not stored.
    EXPECT_EQ(trap.LastErrorCode, kDiskFull);
    EXPECT_EQ(counters.processed, static_cast<float>(nextQualifying + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RunPromiseTest,
    ::testing::Values(Cut{"EveryRecordToTheEnd", true, 0, SIZE_MAX, 0},
                      Cut{"EveryRecordCutAtFirstShowing", true, 1, SIZE_MAX, 0},
                      Cut{"EveryRecordCutAtThirdShowing", true, 3, SIZE_MAX, 0},
                      Cut{"GapsToTheEnd", false, 0, SIZE_MAX, 0},
                      Cut{"GapsCutAtFirstShowing", false, 1, SIZE_MAX, 0},
                      Cut{"GapsCutAtSecondShowing", false, 2, SIZE_MAX, 0},
                      Cut{"GapsCutAtThirdShowing", false, 3, SIZE_MAX, 0},
                      // The records 0 to 20: Q . Q Q Q . . . . . Q . Q Q ... (kGaps and kRuns).
                      Cut{"GapsDiskFullInAQualifyingRecordBeforeItsFlag", false, 0, 2, 50},
                      Cut{"GapsDiskFullInAQualifyingRecordAfterItsFlag", false, 0, 3, 100},
                      Cut{"GapsDiskFullInARecordBetweenTwoThatQualify", false, 0, 1, 60},
                      Cut{"GapsDiskFullInAShortGap", false, 0, 7, 0},
                      Cut{"GapsDiskFullInTheThirdBlock", false, 0, 1100, 96},
                      Cut{"EveryRecordDiskFullInTheSecondBlock", true, 0, 700, 97},
                      // The same shared with a board: each qualifying record alone under its
                      // lock, the promise checked after every record.
                      Cut{"SharedEveryRecordToTheEnd", true, 0, SIZE_MAX, 0, true},
                      Cut{"SharedEveryRecordCutAtThirdShowing", true, 3, SIZE_MAX, 0, true},
                      Cut{"SharedGapsToTheEnd", false, 0, SIZE_MAX, 0, true},
                      Cut{"SharedGapsCutAtFirstShowing", false, 1, SIZE_MAX, 0, true},
                      Cut{"SharedGapsCutAtSecondShowing", false, 2, SIZE_MAX, 0, true},
                      Cut{"SharedGapsDiskFullAtAFlagByte", false, 0, 3, 96, true},
                      Cut{"SharedGapsDiskFullInTheThirdBlock", false, 0, 1235, 96, true},
                      Cut{"SharedEveryRecordDiskFullInTheSecondBlock", true, 0, 700, 96, true}),
    [](const ::testing::TestParamInfo<Cut>& info) { return info.param.name; });

}  // namespace
}  // namespace tagsmith
