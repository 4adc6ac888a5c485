// The crash model: passes of every operation and condition over a user base of several blocks
// and a remainder, each cut by a power loss at every write and sync point, the files then as a
// restart finds them (the synced bytes and any subset of the rest, torn at sector boundaries);
// and each cut by a full disk at every point. Whatever survived, the undo of the surviving
// journal leaves USERS.BBS byte for byte as before the pass; so does the undo of a pass that an
// undo cut short did not finish. The passes and undos run twice: alone with the file, and
// shared with a board (each record alone, under its lock); the cut passes also run with their
// batches read again for their writes and with them kept in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/error_trap.h"
#include "flags/run_engine.h"
#include "journal/journal_writer.h"
#include "journal/undo.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/user_base_fixture.h"

namespace tagsmith::testing {
namespace {

constexpr const char* kFolder = "/state/tagsmith";
constexpr const char* kUsers = "/bbs/USERS.BBS";
constexpr const char* kUsersExt = "/bbs/USERSEXT.BBS";
constexpr size_t kBlock = 8;
constexpr size_t kRecords = 3 * kBlock + 5;  // three blocks and a part
constexpr int kRandomLosses = 4;             // random loss patterns per cut point

// A base where every condition picks some users and not others, and every flag byte differs.
void AddBase(MemoryFileSystem& files) {
  std::vector<UserRecord> users;
  std::vector<UserExtRecord> exts;
  for (size_t i = 0; i < kRecords; ++i) {
    const uint8_t flags = static_cast<uint8_t>(i * 37 + 5);
    users.push_back(
        MakeUser(static_cast<int>(i * 2500), {flags, flags, flags, flags}, static_cast<int>(i)));
    exts.push_back(MakeUserExt(1950 + static_cast<int>(i * 3), 1 + static_cast<int>(i % 12), 7,
                               Groups(i % 3 ? "AB" : "C"), static_cast<int>(i)));
  }
  Bytes bytes = Concatenate(users);
  for (int k = 0; k < 50; ++k) bytes.push_back(static_cast<uint8_t>(k));  // no record
  files.Add(kUsers, bytes);
  files.Add(kUsersExt, Concatenate(exts));
}

struct Request {
  const char* what;
  FlagRequest request;
  bool shared = false;  // a board has the user base open
  bool kept = false;    // each batch kept in memory from its read to its writes
};

std::vector<Request> Requests() {
  std::vector<Request> requests;
  const std::pair<Operation, const char*> operations[] = {
      {Operation::kAdd, "add"}, {Operation::kRemove, "remove"}, {Operation::kInvert, "invert"}};
  for (const auto& [operation, name] : operations) {
    for (int condition = 0; condition <= 3; ++condition) {
      FlagRequest r = MakeFlagRequest("ABCD"[condition], 1 + condition * 2, operation,
                                      static_cast<float>(condition));
      r.minSecurity = 30000;
      r.birthDateText = "19800101";
      r.groupLetter = "B";
      requests.push_back({name, r});
    }
  }
  return requests;
}

// Each request as it is, then with `way` on: shared with a board, or its batches kept in memory
// for their writes instead of read again.
std::vector<Request> InBothWays(std::vector<Request> requests, bool Request::*way) {
  const size_t count = requests.size();
  for (size_t i = 0; i < count; ++i) {
    requests.push_back(requests[i]);
    requests.back().*way = true;
  }
  return requests;
}

std::string Describe(const Request& r) {
  return std::string(r.what) + " condition " +
         std::to_string(static_cast<int>(r.request.condition)) + (r.shared ? " shared" : "") +
         (r.kept ? ", batches kept" : ", batches read again");
}

// One pass as the program makes it: the engine with its journal. Throws PowerLoss at the chosen
// point. A pass whose journal could not record its end counts as failed: the program ends loudly.
PassEnd RunPass(MemoryFileSystem& files, const FlagRequest& request, bool kept = false) {
  ErrorTrap trap;
  RunOptions options;
  options.blockRecords = kBlock;
  options.batchRecords = 2 * kBlock;  // two blocks under each frame
  options.keptRecords = kept ? options.batchRecords : 0;
  RunEngine engine(files, trap, request, options);
  if (engine.Open({kUsers, kUsersExt}) != OpenOutcome::kReady) return PassEnd::kRefused;
  std::unique_ptr<JournalWriter> journal;
  std::string path;
  if (JournalWriter::Create(files, kFolder, PassHeader(request, kUsers, engine.usersIdentity()),
                            &journal, &path) != 0)
    return PassEnd::kRefused;  // no journal: nothing is written
  QuietRunFace face;
  const PassEnd end = engine.Run(face, journal.get()).end;
  return end == PassEnd::kComplete && engine.logEndError() != 0 ? PassEnd::kWriteFailed : end;
}

// Undoes the newest pass that is not an undo and not undone; false when there is none.
bool UndoNewest(MemoryFileSystem& files, UndoOutcome* outcome) {
  std::vector<PassRecord> passes;
  ListPasses(files, kFolder, &passes);
  const PassRecord* pass = DefaultUndoTarget(passes);
  if (pass == nullptr) return false;
  *outcome = UndoPass(files, kFolder, *pass, {});
  return true;
}

struct Tally {
  int passes = 0;
  int cutPoints = 0;
  int restarts = 0;  // crashed file systems undone and checked
  int undoCuts = 0;
};

class CrashModelTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    std::printf("crash model: %d passes, %d cut points, %d restarts undone, %d undos cut\n",
                tally_.passes, tally_.cutPoints, tally_.restarts, tally_.undoCuts);
  }
  static Tally tally_;
};
Tally CrashModelTest::tally_;

// Every way a restart can find the files after the power went at the current point.
std::vector<MemoryFileSystem> Restarts(const MemoryFileSystem& cut, uint64_t seed) {
  using Loss = MemoryFileSystem::Loss;
  std::vector<MemoryFileSystem> restarts;
  std::mt19937_64 random(seed);
  const std::vector<std::pair<Loss, std::map<std::string, Loss>>> patterns = {
      {Loss::kKeepAll, {}},
      {Loss::kLoseAll, {}},
      // The cruellest order a disk may choose: the user base's writes kept, the journal's lost.
      {Loss::kLoseAll, {{kUsers, Loss::kKeepAll}}},
  };
  for (const auto& [loss, perFile] : patterns) {
    restarts.push_back(cut);
    restarts.back().Crash(random, loss, perFile);
  }
  for (int i = 0; i < kRandomLosses; ++i) {
    restarts.push_back(cut);
    restarts.back().Crash(random);
  }
  return restarts;
}

TEST_F(CrashModelTest, EveryPowerLossOfAPassIsUndoneToTheOriginal) {
  for (const Request& r : InBothWays(InBothWays(Requests(), &Request::shared), &Request::kept)) {
    MemoryFileSystem clean;
    AddBase(clean);
    clean.Find(kUsers)->locks.boardThere = r.shared;
    const Bytes before = clean.Find(kUsers)->bytes;
    const Bytes ext = clean.Find(kUsersExt)->bytes;
    MemoryFileSystem whole = clean;
    ASSERT_EQ(RunPass(whole, r.request, r.kept), PassEnd::kComplete) << Describe(r);
    const uint64_t points = whole.points;
    ++tally_.passes;
    for (uint64_t point = 1; point <= points; ++point) {
      MemoryFileSystem cut = clean;
      cut.powerLossAt = point;
      EXPECT_THROW(RunPass(cut, r.request, r.kept), PowerLoss) << Describe(r) << " point " << point;
      ++tally_.cutPoints;
      int n = 0;
      for (MemoryFileSystem& restart : Restarts(cut, point)) {
        const std::string where = Describe(r) + ", power lost at point " + std::to_string(point) +
                                  " of " + std::to_string(points) + ", restart " +
                                  std::to_string(n++);
        UndoOutcome outcome;
        if (UndoNewest(restart, &outcome)) {
          EXPECT_EQ(outcome.result, UndoOutcome::Result::kDone) << where << ": " << outcome.message;
        }
        EXPECT_EQ(restart.Find(kUsers)->bytes, before) << where;
        EXPECT_EQ(restart.Find(kUsersExt)->bytes, ext) << where;
        ++tally_.restarts;
      }
    }
  }
}

// A full disk (or a failed sync) at any point: the pass ends, and its undo gives the original.
TEST_F(CrashModelTest, AFailureAtAnyPointIsUndoneToTheOriginal) {
  for (const Request& r : InBothWays(InBothWays(Requests(), &Request::shared), &Request::kept)) {
    MemoryFileSystem clean;
    AddBase(clean);
    clean.Find(kUsers)->locks.boardThere = r.shared;
    const Bytes before = clean.Find(kUsers)->bytes;
    MemoryFileSystem whole = clean;
    RunPass(whole, r.request, r.kept);
    for (uint64_t point = 1; point <= whole.points; ++point) {
      MemoryFileSystem failing = clean;
      failing.failAt = point;
      const PassEnd end = RunPass(failing, r.request, r.kept);
      const std::string where = Describe(r) + ", failure at point " + std::to_string(point);
      EXPECT_NE(end, PassEnd::kComplete) << where;
      UndoOutcome outcome;
      if (UndoNewest(failing, &outcome)) {
        EXPECT_EQ(outcome.result, UndoOutcome::Result::kDone) << where << ": " << outcome.message;
      }
      EXPECT_EQ(failing.Find(kUsers)->bytes, before) << where;
    }
  }
}

// The undo itself loses its power at any point: after the restart, undoing the pass again
// finishes the job.
TEST_F(CrashModelTest, AnUndoCutShortIsFinishedByUndoingAgain) {
  for (const Request& r : InBothWays(Requests(), &Request::shared)) {
    MemoryFileSystem done;
    AddBase(done);
    done.Find(kUsers)->locks.boardThere = r.shared;
    const Bytes before = done.Find(kUsers)->bytes;
    ASSERT_EQ(RunPass(done, r.request), PassEnd::kComplete);
    MemoryFileSystem measured = done;
    const uint64_t start = measured.points;
    UndoOutcome outcome;
    ASSERT_TRUE(UndoNewest(measured, &outcome));
    for (uint64_t point = start + 1; point <= measured.points; ++point) {
      MemoryFileSystem cut = done;
      cut.powerLossAt = point;
      EXPECT_THROW(UndoNewest(cut, &outcome), PowerLoss);
      ++tally_.undoCuts;
      int n = 0;
      for (MemoryFileSystem& restart : Restarts(cut, point * 7)) {
        const std::string where = Describe(r) + ", undo cut at point " + std::to_string(point) +
                                  ", restart " + std::to_string(n++);
        // When the undo's end survived, the pass is undone and there is nothing left to undo.
        if (UndoNewest(restart, &outcome)) {
          EXPECT_EQ(outcome.result, UndoOutcome::Result::kDone) << where << ": " << outcome.message;
        } else {
          std::vector<PassRecord> passes;
          ListPasses(restart, kFolder, &passes);
          ASSERT_FALSE(passes.empty()) << where;
          EXPECT_EQ(StateOf(passes.front()), PassState::kUndone) << where;
        }
        EXPECT_EQ(restart.Find(kUsers)->bytes, before) << where;
        ++tally_.restarts;
      }
    }
  }
}

}  // namespace
}  // namespace tagsmith::testing
