// The history of the journal folder: one line a pass with its state, and how the records a pass
// wrote stand in USERS.BBS now.
#include "journal/pass_history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "journal/undo.h"
#include "tests/journal/journal_fixture.h"

namespace tagsmith::testing {
namespace {

class PassHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    files_.Add(kUsersPath, PatternedUsers(10));
  }
  MemoryFileSystem files_;
};

TEST_F(PassHistoryTest, OneLineEachWithItsState) {
  JournaledPass(files_, Operation::kAdd, 1, [](uint64_t r) { return r < 6; });
  JournaledPass(
      files_, Operation::kInvert, 2, [](uint64_t) { return true; }, 4,
      /*finish=*/false);
  files_.Add(std::string(kJournalFolder) + "/000003.journal", {});
  std::vector<PassRecord> passes = Passes(files_);
  ASSERT_EQ(passes.size(), 3u);
  ASSERT_EQ(UndoPass(files_, kJournalFolder, passes[0], {}).result, UndoOutcome::Result::kDone);
  passes = Passes(files_);
  ASSERT_EQ(passes.size(), 4u);

  struct Expected {
    const char* state;
    std::string counts;
  };
  const Expected expected[] = {
      {"  undone by 4  ", "  10 processed, 6 qualifying, 3 changed  "},
      {"  cut short  ", "  at most 10 qualifying, end not recorded  "},
      {"  unreadable: no readable header", ""},
      {"  complete  ", ""},
  };
  for (size_t i = 0; i < passes.size(); ++i) {
    const std::string line = HistoryLine(passes[i], false);
    EXPECT_TRUE(line.starts_with("   " + std::to_string(i + 1) + "  ")) << line;
    EXPECT_NE(line.find(expected[i].state), std::string::npos) << line;
    if (!expected[i].counts.empty()) {
      EXPECT_NE(line.find(expected[i].counts), std::string::npos) << line;
    }
    // The line fits 100 columns; USERS.BBS is named once, by the heading above the passes.
    EXPECT_LE(line.size(), kHistoryColumns) << line;
    if (passes[i].hasHeader) {
      EXPECT_NE(line.find(FormatTime(passes[i].header.startSeconds).substr(0, 16) + "  "),
                std::string::npos)
          << line;
      EXPECT_EQ(line.find(kUsersPath), std::string::npos) << line;
      EXPECT_NE(HistoryHeading(passes[i], false).find(kUsersPath), std::string::npos);
    }
  }
  EXPECT_NE(HistoryLine(passes[3], false).find("  undo of pass 1 "), std::string::npos);
}

// Only journals of one's own are read: a file or a folder of another is listed as not trusted,
// with the reason, and undoes nothing; names that are no journal's are listed once, as ignored.
TEST_F(PassHistoryTest, JournalsOfAnotherAndOtherNamesAreNotRead) {
  JournaledPass(files_, Operation::kAdd, 1, [](uint64_t) { return true; });
  JournaledPass(files_, Operation::kAdd, 2, [](uint64_t) { return true; });
  const std::string folder = kJournalFolder;
  files_.Add(folder + "/notes.txt", {});
  files_.Add(folder + "/1234567.journal", {});
  // Pass 1's undo, but in a file another may write: it undoes nothing.
  std::vector<PassRecord> passes = Passes(files_);
  ASSERT_EQ(UndoPass(files_, kJournalFolder, passes[0], {}).result, UndoOutcome::Result::kDone);
  files_.notOurs[folder + "/000003.journal"] = folder + "/000003.journal may be written by others";

  FolderListing listing;
  ASSERT_EQ(ListJournalFolder(files_, folder, &listing), 0);
  EXPECT_EQ(listing.ignored, (std::vector<std::string>{"1234567.journal", "notes.txt"}));
  ASSERT_EQ(listing.passes.size(), 3u);
  EXPECT_EQ(StateOf(listing.passes[0]), PassState::kComplete);
  EXPECT_EQ(StateText(listing.passes[2]),
            "not trusted: " + folder + "/000003.journal may be written by others");
  EXPECT_FALSE(listing.passes[2].hasHeader);  // not read at all
  EXPECT_EQ(DefaultUndoTarget(listing.passes), &listing.passes[1]);
  EXPECT_NE(UndoPass(files_, folder, listing.passes[2], {}).message.find("is not trusted"),
            std::string::npos);

  // The folder of another: nothing in it is read.
  files_.notOurs[folder] = folder + " belongs to user 1000";
  ASSERT_EQ(ListJournalFolder(files_, folder, &listing), 0);
  EXPECT_EQ(listing.notOurs, folder + " belongs to user 1000");
  for (const PassRecord& pass : listing.passes)
    EXPECT_EQ(StateText(pass), "not trusted: its folder: " + folder + " belongs to user 1000");
  EXPECT_EQ(DefaultUndoTarget(listing.passes), nullptr);
}

TEST_F(PassHistoryTest, TimesAreLocal) {
  EXPECT_EQ(FormatTime(0), "1970-01-01 00:00:00");
  setenv("TZ", "UTC-2", 1);
  tzset();
  EXPECT_EQ(FormatTime(86399), "1970-01-02 01:59:59");
}

TEST_F(PassHistoryTest, RecordsNowHoldingTheValueLeftChangedSinceOrBeyondTheEnd) {
  JournaledPass(files_, Operation::kRemove, 8, [](uint64_t r) { return r % 2 == 0; });
  Bytes& users = UsersBytes(files_);
  users[2 * kUserRecordSize + 94] |= 8;   // the board gave user 2 its flag back
  users[4 * kUserRecordSize + 94] ^= 1;   // another flag of user 4: still holds what was left
  users.resize(9 * kUserRecordSize);      // user 9 is gone; user 8 is the last
  users.resize(8 * kUserRecordSize + 5);  // and user 8 only in part
  const std::vector<PassRecord> passes = Passes(files_);
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files_.OpenHostPath(kUsersPath, HostOpen::kRead, &file), 0);
  RecordsNow now;
  ASSERT_EQ(CompareWithFile(files_, passes[0], *file, &now), 0);
  EXPECT_EQ(now.holdingLeft, 1u);      // user 6
  EXPECT_EQ(now.alreadyAsBefore, 2u);  // users 0 and 4, whose flag the pass found clear
  EXPECT_EQ(now.changedSince, 1u);     // user 2
  EXPECT_EQ(now.beyondEnd, 1u);        // user 8
}

TEST_F(PassHistoryTest, AMissingFolderHasNoPasses) {
  std::vector<PassRecord> passes(1);
  EXPECT_EQ(ListPasses(files_, "/nowhere", &passes), 0);
  EXPECT_TRUE(passes.empty());
}

}  // namespace
}  // namespace tagsmith::testing
