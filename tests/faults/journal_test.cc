// The journal through the real program: a pass killed outright at random moments over 1,000,000
// users, then `tagsmith --undo --yes`, gives USERS.BBS back byte for byte; so does the undo of a
// pass a full disk ended; the changes another program made since survive the undo; and every way
// the journal can fail has its one outcome, with nothing of the user base lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/faults/disk_fixture.h"
#include "tests/support/kill_window.h"
#include "tests/support/mount.h"
#include "tests/support/plain_process.h"
#include "tests/support/record_check.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr int kTimeoutMs = 120000;

struct Command {
  int status = -1;
  std::string out;
  std::string err;
};

// `tagsmith ARGS` without a terminal, with its journals in `journalDir`.
Command Tagsmith(const std::string& journalDir, const std::vector<std::string>& args) {
  PlainProcess::Options options;
  options.argv = {BinaryPath()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = {{"TAGSMITH_JOURNAL_DIR", journalDir}};
  PlainProcess process(options);
  const auto status = process.Wait(kTimeoutMs);
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, process.out(), process.err()};
}

// One inverting pass of the interactive program to its end, and the program ended after it.
void WholePass(const TempDir& drive, const TempDir& cwd) {
  ProgramOnPty program(drive, cwd);
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
  program.process().Write("n\r");
  const auto status = program.process().Wait(kTimeoutMs);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
}

// An inverting pass that ends by itself with exit status 1; the lines below the screen.
std::string FailedPass(ProgramOnPty& program) {
  EXPECT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  const auto status = program.process().Wait(kTimeoutMs);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
      << DescribeStatus(status) << program.Dump();
  const std::string& output = program.process().output();
  const size_t below = output.find("tagsmith: ");
  return below == std::string::npos ? std::string() : output.substr(below);
}

class KillUndoTest : public ::testing::Test {
 protected:
  static constexpr size_t kUsers = 1000000;
  static constexpr int kKills = 4;
  static constexpr int kMaxKills = 16;

  static void SetUpTestSuite() { MakeSuiteBase(kUsers, 17, /*keepExt=*/false, &base_); }
  static void TearDownTestSuite() { base_.reset(); }
  static std::unique_ptr<SuiteBase> base_;
};
std::unique_ptr<SuiteBase> KillUndoTest::base_;

TEST_F(KillUndoTest, AKilledPassIsUndoneByteForByte) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const std::string users = base_->drive / kUsersFile;
  // A whole pass first, undone: its length sets the window of the kills.
  int64_t runMs = 0;
  {
    TempDir cwd;
    const auto start = std::chrono::steady_clock::now();
    WholePass(base_->drive, cwd);
    runMs = MillisecondsSince(start);
    ASSERT_TRUE(ReadWhole(users) == base_->after) << "the pass did not invert every record";
    const Command undo = Tagsmith(cwd / "journal", {"--undo", "--yes"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("1000000 restored, 0 already as before, 0 changed since"),
              std::string::npos)
        << undo.out;
    ASSERT_TRUE(ReadWhole(users) == base_->before) << "the undo of a whole pass";
  }

  // Kills drawn from a window that narrows to the writes.
  KillWindow window(20261224, runMs);
  int cutInside = 0;
  std::string outcomes;
  for (int kill = 0; kill < kMaxKills && cutInside < kKills; ++kill) {
    base_->drive.Write(kUsersFile, base_->before);
    const int64_t delayMs = window.Draw();
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(delayMs) + " ms");
    TempDir cwd;
    {
      ProgramOnPty program(base_->drive, cwd);
      ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
      program.process().Write("y\r");
      program.process().Drain(static_cast<int>(delayMs));
      program.process().Signal(SIGKILL);
      ASSERT_TRUE(program.process().Wait(kTimeoutMs).has_value());
    }
    const RecordCheck check = CheckWholeRecords(base_->before, base_->after, ReadWhole(users));
    EXPECT_EQ(check.problem, "");
    if (check.newRecords > 0 && check.newRecords < kUsers) ++cutInside;
    window.Narrow(check.newRecords, kUsers);
    outcomes += " " + std::to_string(check.newRecords);

    const Command undo = Tagsmith(cwd / "journal", {"--undo", "--yes"});
    if (check.newRecords == 0 && undo.status == 1) {
      // Killed before its journal was made: nothing was written, and nothing is to undo.
      EXPECT_NE(undo.err.find("no pass to undo"), std::string::npos) << undo.err;
    } else {
      EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    }
    EXPECT_TRUE(ReadWhole(users) == base_->before) << "not the original after the undo";
  }
  EXPECT_GE(cutInside, 1) << "new records after each kill:" << outcomes;
  std::printf("program run of %lld ms over %zu users; new records after each kill, all undone:%s\n",
              static_cast<long long>(runMs), kUsers, outcomes.c_str());
}

// SIGTERM during the pass ends the program between two blocks: its journal says the pass was cut
// short, and its undo gives the original.
TEST_F(KillUndoTest, APassEndedBySigtermIsCutShortAndUndone) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const std::string users = base_->drive / kUsersFile;
  std::mt19937 random(7);
  int cutShort = 0;
  for (int attempt = 0; attempt < 12 && cutShort < 2; ++attempt) {
    base_->drive.Write(kUsersFile, base_->before);
    TempDir cwd;
    {
      ProgramOnPty program(base_->drive, cwd);
      ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
      program.process().Write("y\r");
      program.process().Drain(std::uniform_int_distribution<int>(0, 40)(random));
      program.process().Signal(SIGTERM);
      const auto status = program.process().Wait(kTimeoutMs);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM)
          << DescribeStatus(status);
      const Command history = Tagsmith(cwd / "journal", {"--history"});
      if (history.out.find("  cut short  ") != std::string::npos) ++cutShort;
    }
    const Command undo = Tagsmith(cwd / "journal", {"--undo", "--yes"});
    if (undo.status == 1) {
      EXPECT_NE(undo.err.find("no pass to undo"), std::string::npos) << undo.err;
    }
    EXPECT_TRUE(ReadWhole(users) == base_->before) << "not the original after the undo";
  }
  EXPECT_GE(cutShort, 1) << "no SIGTERM fell inside a pass";
}

// A small base of several journal frames (512 records each) and its pass.
class SmallBaseTest : public ::testing::Test {
 protected:
  static constexpr size_t kUsers = 2000;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 5, &error)) << error;
    users_ = drive_ / kUsersFile;
    before_ = ReadWhole(users_);
  }
  std::string JournalDir() const { return cwd_ / "journal"; }
  std::string JournalFile(int number) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.journal", number);
    return JournalDir() + name;
  }
  TempDir drive_;
  TempDir cwd_;
  std::string users_;
  std::string before_;
};

TEST_F(SmallBaseTest, HistoryAndUndoWithoutATerminal) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  WholePass(drive_, cwd_);
  Command history = Tagsmith(JournalDir(), {"--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("   1  "), std::string::npos) << history.out;
  // USERS.BBS named once, above its passes; each line the state, the counts and the request.
  EXPECT_NE(history.out.find(" (C:\\EZY\\USERBASE\\USERS.BBS):\n   1  "), std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find("  complete  2000 processed, 2000 qualifying, 2000 changed  invert "
                             "A1\n"),
            std::string::npos)
      << history.out;

  // Without a terminal and without --yes the undo asks nobody and does nothing.
  const Command refused = Tagsmith(JournalDir(), {"--undo"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(ReadWhole(users_) == InvertFlagA1(before_));

  const Command undo = Tagsmith(JournalDir(), {"--undo", "1", "--yes"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(undo.out.ends_with(
      " pass 2: Pass 1 undone (as pass 2): 2000 restored, 0 already as before, 0 changed since, 0 "
      "moved or replaced, 0 beyond the end of " +
      std::filesystem::canonical(users_).string() + ", 0 not reached; complete\n"))
      << undo.out;
  EXPECT_TRUE(ReadWhole(users_) == before_);
  history = Tagsmith(JournalDir(), {"--history"});
  EXPECT_NE(history.out.find("undone by 2"), std::string::npos) << history.out;
  history = Tagsmith(JournalDir(), {"--history", "1"});
  EXPECT_NE(
      history.out.find("0 hold what the pass left (an undo restores them), 0 already as before, "
                       "2000 changed since"),
      std::string::npos)
      << history.out;
}

// Between the pass and its undo another program changes other records, other bits of the same
// byte, the pass's own bit, and cuts the last record in part: after the undo exactly those
// changes remain.
TEST_F(SmallBaseTest, LaterChangesSurviveTheUndo) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  WholePass(drive_, cwd_);
  std::string users = ReadWhole(users_);
  std::string expected = before_;
  users[10 * kRecord + 60] = expected[10 * kRecord + 60] = 'Z';  // another byte
  users[11 * kRecord + 94] ^= 0x80;                              // another bit of the byte
  expected[11 * kRecord + 94] ^= 0x80;
  users[12 * kRecord + 94] ^= 1;  // the pass's bit, changed back by the board
  users[13 * kRecord + 94] ^= 3;  // the pass's bit and another
  expected[13 * kRecord + 94] = users[13 * kRecord + 94];
  users.resize(users.size() - 100);  // the last record cut
  expected.resize(users.size());
  std::copy(users.end() - 28, users.end(), expected.end() - 28);
  drive_.Write(kUsersFile, users);
  // Written in place, as a board writes: the same file, not a copy of it.
  const Command undo = Tagsmith(JournalDir(), {"--undo", "--yes"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_NE(undo.out.find(": 1997 restored, 0 already as before, 2 changed since, 0 moved or "
                          "replaced, 1 beyond"),
            std::string::npos)
      << undo.out;
  EXPECT_TRUE(ReadWhole(users_) == expected);
}

// Where a journal's frame `k` begins (0 the header, 1 the first block frame), from the lengths
// of the frames before it.
size_t FrameStart(const std::string& journal, int k) {
  size_t at = 12;  // after the magic and the version
  for (int i = 0; i < k && at + 5 <= journal.size(); ++i) {
    uint32_t length = 0;
    for (int b = 0; b < 4; ++b)
      length |= uint32_t{static_cast<uint8_t>(journal[at + 1 + b])} << 8 * b;
    at += 5 + length + 4;
  }
  return at;
}

// A journal cut inside its third block frame (a crash's torn tail) is undone as far as it is
// sound. A byte of that frame damaged, with sound frames after it, is damage: the undo refuses it
// and writes nothing; with --force it undoes every sound frame, and the pass is partly undone.
TEST_F(SmallBaseTest, AJournalCutIsUndoneAsFarAsItIsSoundAndADamagedOneOnlyByForce) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const auto rewrite = [&](const std::string& journal) {
    const int fd = open(JournalFile(1).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, journal.data(), journal.size()), static_cast<ssize_t>(journal.size()));
    close(fd);
  };
  // The three block frames hold the records 0-511, 512-1023 and 1024-1535, a fourth the rest.
  const auto thirdFrameKeepsThePass = [&](const std::string& now) {
    const std::string afterPass = InvertFlagA1(before_);
    return now.substr(0, 1024 * kRecord) == before_.substr(0, 1024 * kRecord) &&
           now.substr(1024 * kRecord, 512 * kRecord) ==
               afterPass.substr(1024 * kRecord, 512 * kRecord);
  };
  {
    SCOPED_TRACE("cut inside its third block frame");
    WholePass(drive_, cwd_);
    std::string journal = ReadWhole(JournalFile(1));
    journal.resize(FrameStart(journal, 3) + 100);
    rewrite(journal);
    const Command undo = Tagsmith(JournalDir(), {"--undo", "--yes"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find(": 1024 restored"), std::string::npos) << undo.out;
    EXPECT_NE(undo.err.find("could be read only to byte"), std::string::npos) << undo.err;
    const std::string now = ReadWhole(users_);
    EXPECT_TRUE(thirdFrameKeepsThePass(now));
    EXPECT_TRUE(now.substr(1536 * kRecord) == InvertFlagA1(before_).substr(1536 * kRecord));
  }
  {
    SCOPED_TRACE("a byte of its third block frame changed");
    drive_.Write(kUsersFile, before_);
    std::filesystem::remove_all(JournalDir());
    WholePass(drive_, cwd_);
    std::string journal = ReadWhole(JournalFile(1));
    journal[FrameStart(journal, 3) + 100] ^= 0x20;
    rewrite(journal);
    const std::string afterPass = ReadWhole(users_);
    Command history = Tagsmith(JournalDir(), {"--history"});
    EXPECT_NE(history.out.find("  damaged at frame 4  "), std::string::npos) << history.out;
    const Command refused = Tagsmith(JournalDir(), {"--undo", "--yes"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is damaged at frame 4: nothing was undone; --force"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(ReadWhole(users_) == afterPass) << "a refused undo wrote";

    const Command forced = Tagsmith(JournalDir(), {"--undo", "--yes", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("Pass 1 partly undone (as pass 2): 1488 restored"), std::string::npos)
        << forced.out;
    const std::string now = ReadWhole(users_);
    EXPECT_TRUE(thirdFrameKeepsThePass(now));
    EXPECT_TRUE(now.substr(1536 * kRecord) == before_.substr(1536 * kRecord));
    history = Tagsmith(JournalDir(), {"--history"});
    EXPECT_NE(history.out.find("  partly undone by 2  "), std::string::npos) << history.out;
  }
}

TEST_F(SmallBaseTest, AJournalOfAnotherFileIsRefusedUnlessForced) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  WholePass(drive_, cwd_);
  const std::string afterPass = ReadWhole(users_);
  // Replaced by a copy of itself: the same name and bytes, another file (made beside it and
  // renamed over it, so that it cannot take the old inode).
  drive_.Write("EZY/USERBASE/USERS.NEW", afterPass);
  std::filesystem::rename(drive_ / "EZY/USERBASE/USERS.NEW", users_);
  const Command refused = Tagsmith(JournalDir(), {"--undo", "--yes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("but the file there now is another"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--force undoes it on this file"), std::string::npos) << refused.err;
  EXPECT_TRUE(ReadWhole(users_) == afterPass);
  const Command forced = Tagsmith(JournalDir(), {"--undo", "--yes", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(ReadWhole(users_) == before_);
}

// The journal cannot be made: the program ends before the first write, naming the error and
// the folder or file, and says that --no-journal runs the pass without one.
TEST_F(SmallBaseTest, WithoutItsJournalThePassWritesNothing) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Mount>(const std::string& dir)> setUp;  // null: skipped
    const char* error;
    bool namesTheFile;
  };
  const Case cases[] = {
      {"a file where the folder should be",
       [this](const std::string&) {
         cwd_.Write("journal", "not a folder");
         return std::unique_ptr<Mount>();
       },
       "Path not found", false},
      {"a read-only file system",
       [](const std::string& dir) {
         std::filesystem::create_directories(dir);
         auto m = std::make_unique<Mount>("tmpfs", dir, "tmpfs", MS_RDONLY, "size=64k,mode=0700");
         return m->mounted() ? std::move(m) : nullptr;
       },
       "Path/File access error", true},
      {"a full disk",
       [](const std::string& dir) {
         std::filesystem::create_directories(dir);
         auto m = std::make_unique<Mount>("tmpfs", dir, "tmpfs", 0, "size=4k,mode=0700");
         if (!m->mounted()) return std::unique_ptr<Mount>();
         const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
         const std::string page(4096, 'x');
         while (write(fd, page.data(), page.size()) > 0) {
         }
         close(fd);
         return m;
       },
       "Disk full", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(JournalDir());
    const bool file = c.namesTheFile;
    std::unique_ptr<Mount> mount = c.setUp(JournalDir());
    if (file && !mount) {
      std::printf("skipped (cannot mount): %s\n", c.what);
      continue;
    }
    ProgramOnPty program(drive_, cwd_);
    const std::string below = FailedPass(program);
    const std::string named = file ? JournalFile(1) : JournalDir();
    EXPECT_NE(below.find(std::string("tagsmith: ") + c.error + ": " + named + "\r\n"),
              std::string::npos)
        << below;
    EXPECT_NE(below.find("tagsmith: --no-journal runs the pass without one"), std::string::npos)
        << below;
    EXPECT_FALSE(program.Shows("processed")) << program.Dump();
    EXPECT_TRUE(ReadWhole(users_) == before_) << "USERS.BBS changed";
    mount.reset();
    std::filesystem::remove_all(JournalDir());
  }
  // No folder can be had at all: none of the three variables is set.
  {
    const std::function<void(PtyProcess::Options&)> noFolder = [](PtyProcess::Options& options) {
      for (const char* name : {"TAGSMITH_JOURNAL_DIR", "XDG_STATE_HOME", "HOME"}) {
        std::erase_if(options.environment, [&](const auto& e) { return e.first == name; });
        options.environment.push_back({name, ""});
      }
    };
    ProgramOnPty program(drive_, cwd_, noFolder);
    const std::string below = FailedPass(program);
    EXPECT_NE(below.find("tagsmith: no journal folder: none of TAGSMITH_JOURNAL_DIR, "
                         "XDG_STATE_HOME and HOME is set\r\n"
                         "tagsmith: --no-journal runs the pass without one"),
              std::string::npos)
        << below;
    EXPECT_FALSE(program.Shows("processed")) << program.Dump();
    EXPECT_TRUE(ReadWhole(users_) == before_) << "USERS.BBS changed";
  }
  // With --no-journal the pass runs.
  const std::function<void(PtyProcess::Options&)> noJournal = [](PtyProcess::Options& options) {
    options.argv.push_back("--no-journal");
    options.environment.push_back({"TAGSMITH_JOURNAL_DIR", "/proc/no/such/folder"});
  };
  ProgramOnPty program(drive_, cwd_, noJournal);
  ASSERT_TRUE(program.AnswerUpToSummary(kTimeoutMs)) << program.Dump();
  program.process().Write("y\r");
  ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
  EXPECT_TRUE(ReadWhole(users_) == InvertFlagA1(before_));
}

// A full disk: under USERS.BBS during the pass, and under the journal during the pass. Either way
// the pass ends with Disk full, and the undo gives the original.
TEST(JournalDiskFullTest, APassAFullDiskEndedIsUndone) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  for (bool journalFills : {false, true}) {
    SCOPED_TRACE(journalFills ? "the journal's disk fills" : "the user base's disk fills");
    TempDir drive;
    TempDir cwd;
    // On its own disk the user base is sparse, so that the pass's writes need new pages; the
    // journal of 200,000 users needs more than its disk has.
    std::unique_ptr<Mount> journalDisk;
    std::unique_ptr<SparseFullDisk> usersDisk;
    if (journalFills) {
      std::filesystem::create_directories(cwd / "journal");
      journalDisk =
          std::make_unique<Mount>("tmpfs", cwd / "journal", "tmpfs", 0, "size=64k,mode=0700");
      if (!journalDisk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << journalDisk->error();
      std::string error;
      ASSERT_TRUE(WriteDemoBase(drive.path(), 200000, 3, &error)) << error;
    } else {
      usersDisk = std::make_unique<SparseFullDisk>(drive, "size=1m");
      if (!usersDisk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << usersDisk->error();
    }
    const std::string usersPath = drive / kUsersFile;
    const std::string before = ReadWhole(usersPath);

    ProgramOnPty program(drive, cwd);
    const std::string below = FailedPass(program);
    EXPECT_NE(below.find("Disk full: "), std::string::npos) << below;
    EXPECT_NE(below.find(journalFills ? "000001.journal" : "USERS.BBS"), std::string::npos)
        << below;
    const RecordCheck check = CheckWholeRecords(before, InvertFlagA1(before), ReadWhole(usersPath));
    EXPECT_EQ(check.problem, "");
    EXPECT_GT(check.newRecords, 0u) << "nothing was written before the disk filled";

    // The undo's own journal needs room too: where there is none it says so, and runs without.
    Command undo = Tagsmith(cwd / "journal", {"--undo", "--yes"});
    if (journalFills) {
      EXPECT_EQ(undo.status, 1);
      EXPECT_NE(undo.err.find("--no-journal undoes without a journal"), std::string::npos)
          << undo.err;
      undo = Tagsmith(cwd / "journal", {"--undo", "--yes", "--no-journal"});
    }
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(ReadWhole(usersPath) == before) << "not the original after the undo";
  }
}

}  // namespace
}  // namespace tagsmith::testing
