// Passes of the real program while a board is online, played by the board simulator
// (tools/board_sim.cc) under the locking of each emulator: no update of either side is lost, a
// record the board keeps locked ends the pass as busy (exit status 75), a board that denies
// writing gets nothing written, a second pass is told at once that the user base is busy and
// changes nothing, and without a board the pass takes no lock but its own pass lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/record_locks.h"
#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/board_sim_process.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kFlagA = 94;  // the pass inverts flag 1 of set A: bit 0 of this byte
constexpr int kTimeoutMs = 120000;

// The first difference between `now` and what the pass (flag A1 inverted in the records
// [0, inverted)) and the board (`counts` calls added) together should have left of `before`;
// empty when there is none.
std::string LostUpdate(const std::string& before, const std::string& now, size_t inverted,
                       const std::vector<uint32_t>& counts) {
  if (now.size() != before.size()) return "the file's size changed";
  for (size_t k = 0; k < before.size() / kRecord; ++k) {
    const uint32_t calls = k < counts.size() ? counts[k] : 0;
    if (CallCounter(now, k) != CallCounter(before, k) + calls)
      return "record " + std::to_string(k) + ": the board's calls were lost";
    const uint8_t flag = static_cast<uint8_t>(before[k * kRecord + kFlagA] ^ (k < inverted));
    if (static_cast<uint8_t>(now[k * kRecord + kFlagA]) != flag)
      return "record " + std::to_string(k) + ": the pass's flag was lost";
    for (size_t at = 0; at < kRecord; ++at) {
      if (at == kFlagA || (at >= kCallCounter && at < kCallCounter + 4)) continue;
      if (now[k * kRecord + at] != before[k * kRecord + at])
        return "record " + std::to_string(k) + " byte " + std::to_string(at) + " changed";
    }
  }
  return "";
}

constexpr char kStrace[] = "/usr/bin/strace";

// The record locks taken in an strace log of fcntl calls: write locks of one record each.
size_t RecordLocks(const std::string& calls) {
  size_t locks = 0;
  for (size_t at = calls.find("l_type=F_WRLCK"); at != std::string::npos;
       at = calls.find("l_type=F_WRLCK", at + 1)) {
    const size_t end = calls.find('\n', at);
    const std::string rest = calls.substr(at, end - at);
    locks +=
        rest.find("l_len=128}") != std::string::npos && rest.find(") = 0") != std::string::npos;
  }
  return locks;
}

// How many records lost the board's calls or the pass's flag, where LostUpdate tells the first.
size_t LostRecords(const std::string& before, const std::string& now, size_t inverted,
                   const std::vector<uint32_t>& counts) {
  size_t lost = 0;
  for (size_t k = 0; k < before.size() / kRecord && now.size() == before.size(); ++k) {
    const uint32_t calls = k < counts.size() ? counts[k] : 0;
    const uint8_t flag = static_cast<uint8_t>(before[k * kRecord + kFlagA] ^ (k < inverted));
    lost += CallCounter(now, k) != CallCounter(before, k) + calls ||
            static_cast<uint8_t>(now[k * kRecord + kFlagA]) != flag;
  }
  return lost;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
    ASSERT_FALSE(BoardSimPath().empty()) << "the board simulator was not built";
  }

  void MakeBase(size_t users) {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), users, 14, &error)) << error;
  }
  std::string Users() const { return ReadWhole(drive_ / kUsersFile); }

  // The program from the command line with `args`, its journal where the interactive program
  // started in cwd_ keeps it.
  CommandRun Command(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    PlainProcess::Options options = CommandOptions(drive_, cwd_, work_, args);
    options.environment.emplace_back("TAGSMITH_JOURNAL_DIR", cwd_ / "journal");
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return RunCommand(options, kTimeoutMs);
  }
  std::string UsersPath() const { return drive_ / kUsersFile; }

  // Starts the program with `environment` added and confirms the pass that inverts flag A1.
  std::unique_ptr<ProgramOnPty> StartPass(
      const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    auto program = std::make_unique<ProgramOnPty>(drive_, cwd_, [&](PtyProcess::Options& options) {
      options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    });
    EXPECT_TRUE(program->AnswerUpToSummary(kTimeoutMs)) << program->Dump();
    program->process().Write("y\r");
    return program;
  }

  // Lets a started pass finish and the program end normally.
  void FinishPass(ProgramOnPty& program, const std::string& changed) {
    ASSERT_TRUE(program.WaitForText("Change more flags", kTimeoutMs)) << program.Dump();
    EXPECT_TRUE(program.Shows(changed + "  records changed.")) << program.Dump();
    program.process().Write("n\r");
    const auto status = program.process().Wait(kTimeoutMs);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << DescribeStatus(status);
  }

  // Waits for the program's end as busy (exit status 75), with `why` below the screen.
  void ExpectBusy(ProgramOnPty& program, const std::string& why) {
    const auto status = program.process().Wait(kTimeoutMs);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 75)
        << DescribeStatus(status) << program.Dump();
    const std::string& output = program.process().output();
    EXPECT_NE(output.find("tagsmith: " + why), std::string::npos) << why << program.Dump();
    EXPECT_EQ(output.find("Permission denied"), std::string::npos) << program.Dump();
  }
  // What the program says of record `index` (from 0) that `board` kept locked.
  static std::string Held(size_t index, const BoardSimProcess& board) {
    return "record " + std::to_string(index + 1) +
           " of C:\\EZY\\USERBASE\\USERS.BBS stayed locked by pid " + std::to_string(board.pid()) +
           " (board_sim)";
  }

  TempDir drive_;
  TempDir cwd_;
  TempDir work_;
};

// A pass over 100,000 users while the simulator runs flat out, again and again, under each
// emulator's locks. TAGSMITH_BOARD_TRIALS sets the passes per emulator (3 unless given).
TEST_F(BoardTest, APassAndABoardRunningFlatOutLoseNoUpdate) {
  constexpr size_t kUsers = 100000;
  MakeBase(kUsers);
  const std::string ext = ReadWhole(drive_ / kUsersExtFile);
  int trials = 3;
  if (const char* value = std::getenv("TAGSMITH_BOARD_TRIALS")) trials = std::atoi(value);
  BoardSimProcess::Totals sum;
  int passes = 0;
  for (const char* style : {"dosemu2", "dosbox-x"}) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::string(style) + " pass " + std::to_string(trial));
      const std::string before = Users();
      BoardSimProcess board(UsersPath(), {"--style", style, "--seed", std::to_string(trial + 1)},
                            work_.path());
      auto program = StartPass();
      FinishPass(*program, std::to_string(kUsers));
      ASSERT_TRUE(board.Stop()) << board.Output();
      const BoardSimProcess::Totals& totals = board.totals();
      EXPECT_GT(totals.updates, 0u) << "the board did not run";
      EXPECT_EQ(LostUpdate(before, Users(), kUsers, board.counts()), "");
      ASSERT_EQ(ReadWhole(drive_ / kUsersExtFile), ext);
      sum.updates += totals.updates;
      sum.conflicts += totals.conflicts;
      sum.reads += totals.reads;
      sum.failedReads += totals.failedReads;
      ++passes;
    }
  }
  std::printf(
      "%d passes of %zu users against the board: %llu board updates checked, %llu lock "
      "conflicts, %llu of %llu unlocked board reads met a pass's lock\n",
      passes, kUsers, static_cast<unsigned long long>(sum.updates),
      static_cast<unsigned long long>(sum.conflicts),
      static_cast<unsigned long long>(sum.failedReads), static_cast<unsigned long long>(sum.reads));
  RecordProperty("board_updates", std::to_string(sum.updates));
  RecordProperty("failed_board_reads", std::to_string(sum.failedReads));
  // A lock is held while one record is read and written: the board's reads rarely meet one.
  EXPECT_LE(sum.failedReads * 10000, sum.reads) << "more than one board read in 10,000 failed";
}

// The board keeps record 1234 locked (5 s here; TAGSMITH_LOCK_WAIT makes the pass wait 0.5 s):
// the pass ends as busy, exit status 75, naming that record and the board's process, every
// record before it inverted and whole, none after it touched.
TEST_F(BoardTest, ARecordTheBoardKeepsLockedEndsThePassAtThatRecord) {
  constexpr size_t kUsers = 3000;
  constexpr size_t kHeld = 1234;
  MakeBase(kUsers);
  for (const char* style : {"dosemu2", "dosbox-x"}) {
    SCOPED_TRACE(style);
    const std::string before = Users();
    BoardSimProcess board(UsersPath(),
                          {"--style", style, "--hold", std::to_string(kHeld), "--hold-ms", "5000"},
                          work_.path());
    auto program = StartPass({{"TAGSMITH_LOCK_WAIT", "0.5"}});
    ExpectBusy(*program, Held(kHeld, board));
    EXPECT_TRUE(program->Shows("Record # " + std::to_string(kHeld) + "  changed"))
        << program->Dump();
    EXPECT_EQ(LostUpdate(before, Users(), kHeld, {}), "");
    ASSERT_TRUE(board.Stop());
    // The journal covers the pass cut short: its undo gives every record back.
    const CommandRun undo = Command({"--undo", "--yes"});
    EXPECT_EQ(undo.exitStatus(), 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find(": " + std::to_string(kHeld) + " restored"), std::string::npos)
        << undo.out;
    EXPECT_EQ(Users(), before);
  }
}

// From the command line: the line of counts says where the pass was cut short and which undo
// takes it back, standard error which record stayed locked and by whom, exit status 75; that
// undo gives every record back.
TEST_F(BoardTest, ACommandLinePassCutShortByAHeldRecordSaysWhereAndWhichUndoTakesItBack) {
  constexpr size_t kUsers = 3000;
  constexpr size_t kHeld = 1234;
  MakeBase(kUsers);
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--hold", std::to_string(kHeld), "--hold-ms", "60000"},
                        work_.path());
  const CommandRun pass = Command({"--invert", "A1"}, {{"TAGSMITH_LOCK_WAIT", "0.5"}});
  EXPECT_EQ(pass.exitStatus(), 75) << pass.out << pass.err;
  EXPECT_NE(pass.out.find("; cut short at record " + std::to_string(kHeld + 1) +
                          "; tagsmith --undo 1 takes it back"),
            std::string::npos)
      << pass.out;
  EXPECT_NE(pass.err.find("tagsmith: " + Held(kHeld, board) + "\n"), std::string::npos) << pass.err;
  EXPECT_EQ(LostUpdate(before, Users(), kHeld, {}), "");
  ASSERT_TRUE(board.Stop());
  const CommandRun undo = Command({"--undo", "1", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 0) << undo.out << undo.err;
  EXPECT_TRUE(Users() == before);
}

// The same at the real times: the board holds the record for 20 seconds, the pass waits its 10.
TEST_F(BoardTest, ARecordLockedLongerThanTenSecondsEndsThePass) {
  constexpr size_t kUsers = 600;
  constexpr size_t kHeld = 77;
  MakeBase(kUsers);
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--hold", std::to_string(kHeld), "--hold-ms", "20000"},
                        work_.path());
  auto program = StartPass();
  ExpectBusy(*program, Held(kHeld, board));
  EXPECT_EQ(LostUpdate(before, Users(), kHeld, {}), "");
  ASSERT_TRUE(board.Stop());
}

// A board whose open denies others to write: nothing is written, under either emulator's marks;
// the marks of an open that denies nothing let the pass run, shared.
TEST_F(BoardTest, ABoardDenyingWritesGetsNothingWritten) {
  constexpr size_t kUsers = 2000;
  MakeBase(kUsers);
  for (const char* style : {"dosemu2", "dosbox-x"}) {
    SCOPED_TRACE(style);
    const std::string before = Users();
    {
      BoardSimProcess board(
          UsersPath(), {"--style", style, "--share", "deny-write", "--updates", "0"}, work_.path());
      auto program = StartPass();
      ExpectBusy(*program, "the board has the file open denying others to write");
      EXPECT_EQ(Users(), before) << "a record was written";
      ASSERT_TRUE(board.Stop());
    }
    BoardSimProcess board(UsersPath(), {"--style", style, "--share", "deny-none"}, work_.path());
    auto program = StartPass();
    FinishPass(*program, std::to_string(kUsers));
    ASSERT_TRUE(board.Stop());
    EXPECT_EQ(LostUpdate(before, Users(), kUsers, board.counts()), "");
  }
}

// Two instances: while the first pass waits for a record the board holds, a second program on the
// same user base ends before its first question, saying that another pass is working on it, exit
// status 75; a command-line pass and an undo end the same way before they read or ask anything.
// The first then finishes.
TEST_F(BoardTest, ASecondPassIsToldThatTheUserBaseIsBusyBeforeAnyQuestion) {
  constexpr size_t kUsers = 3000;
  constexpr size_t kHeld = 2500;
  MakeBase(kUsers);
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--hold", std::to_string(kHeld), "--hold-ms", "60000"},
                        work_.path());
  auto first = StartPass({{"TAGSMITH_LOCK_WAIT", "60"}});
  // The rows follow whole blocks of 512 records: the block before the held record is done.
  ASSERT_TRUE(first->WaitForText("Record # 2048  processed", kTimeoutMs)) << first->Dump();

  TempDir otherCwd;
  ProgramOnPty second(drive_, otherCwd);
  const auto status = second.process().Wait(kTimeoutMs);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 75)
      << DescribeStatus(status) << second.Dump();
  EXPECT_NE(
      second.process().output().find(
          "tagsmith: another pass is working on this user base: C:\\EZY\\USERBASE\\USERS.BBS"),
      std::string::npos)
      << second.Dump();
  EXPECT_FALSE(second.Shows("Flag set")) << "the second program asked a question" << second.Dump();
  EXPECT_EQ(second.process().output().find("Permission denied"), std::string::npos);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--invert", "A1"}, std::vector<std::string>{"--undo", "--yes"}}) {
    SCOPED_TRACE(args[0]);
    const CommandRun run = Command(args);
    EXPECT_EQ(run.exitStatus(), 75) << run.out << run.err;
    EXPECT_NE(run.err.find("another pass is working on this user base"), std::string::npos)
        << run.err;
  }

  // --check says the same, and that no pass can run now.
  const CommandRun check = Command({"--check"});
  EXPECT_EQ(check.exitStatus(), 1) << check.out << check.err;
  EXPECT_NE(check.out.find("No pass can run now: another pass is working on this user base"),
            std::string::npos)
      << check.out;

  ASSERT_TRUE(board.Stop());  // the board lets the record go
  FinishPass(*first, std::to_string(kUsers));
  EXPECT_EQ(LostUpdate(before, Users(), kUsers, {}), "") << "one pass, not two, inverted the flag";
}

// --check names the programs that have USERS.BBS open and says what a pass would do beside them
// now: share the file with a board that locks, write nothing beside DOSBox or DOSBox-X (the
// simulator under their names) unless --while-online says that the board is idle.
TEST_F(BoardTest, CheckNamesWhoHasTheFileOpenAndWhatAPassWouldDoNow) {
  MakeBase(1000);
  const std::string bin = work_.MakeDir("bin");
  struct Case {
    const char* program;
    std::vector<std::string> options;
    int status;
    std::string verdict;
    std::vector<std::string> share = {};  // the board's share mode
  };
  const Case cases[] = {
      {"board_sim", {}, 0, "A pass can run, shared with the programs that have USERS.BBS open"},
      {"dosbox", {}, 1, "(dosbox) has it open, and DOSBox and DOSBox Staging take no lock"},
      {"dosbox-x", {}, 1, "(dosbox-x) has it open, and DOSBox-X reads and writes through buffers"},
      {"dosbox", {"--while-online"}, 0, "A pass can run, shared"},
      {"board_sim",
       {},
       1,
       "No pass can run now: the board has USERS.BBS open denying others to write",
       {"--style", "dosbox-x", "--share", "deny-write"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = bin + "/" + c.program;
    std::filesystem::copy_file(BoardSimPath(), program,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> boardArgs = {"--updates", "0"};
    boardArgs.insert(boardArgs.end(), c.share.begin(), c.share.end());
    BoardSimProcess board(UsersPath(), boardArgs, work_.path(), "board", {program, -1});
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandRun check = Command(args);
    EXPECT_EQ(check.exitStatus(), c.status) << check.out << check.err;
    const std::string opener = "pid " + std::to_string(board.pid()) + " (" + c.program + ")";
    EXPECT_NE(check.out.find("USERS.BBS is open now in " + opener + "\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(c.verdict), std::string::npos) << check.out;
    if (c.status != 0 && c.share.empty()) {
      EXPECT_NE(check.out.find("No pass can run now: " + opener), std::string::npos) << check.out;
    }
    // The pass does what --check said: it runs, or it ends before its first write, exit 75.
    const std::string before = Users();
    args[0] = "--invert";
    args.insert(args.begin() + 1, "A1");
    const CommandRun pass = Command(args);
    EXPECT_EQ(pass.exitStatus(), c.status == 0 ? 0 : 75) << pass.out << pass.err;
    if (c.status != 0) {
      EXPECT_NE(pass.err.find(c.share.empty() ? "USERS.BBS is open in " + opener
                                              : std::string("denying others to write")),
                std::string::npos)
          << pass.err;
      EXPECT_TRUE(Users() == before) << "the refused pass wrote";
    } else {
      EXPECT_TRUE(Users() == InvertFlagA1(before));
    }
    ASSERT_TRUE(board.Stop());
  }
}

// On the screen, a pass beside a board the program cannot share the file with ends once
// confirmed, before its first write, with the line that names the board's process below the
// screen and exit status 75.
TEST_F(BoardTest, OnTheScreenAPassBesideDosboxXEndsBeforeItsFirstWrite) {
  MakeBase(1000);
  const std::string program = work_.MakeDir("bin") + "/dosbox-x";
  std::filesystem::copy_file(BoardSimPath(), program);
  BoardSimProcess board(UsersPath(), {"--updates", "0"}, work_.path(), "board", {program, -1});
  const std::string before = Users();
  auto pass = StartPass();
  const auto status = pass->process().Wait(kTimeoutMs);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 75)
      << DescribeStatus(status) << pass->Dump();
  EXPECT_NE(pass->process().output().find("tagsmith: C:\\EZY\\USERBASE\\USERS.BBS is open in pid " +
                                          std::to_string(board.pid()) + " (dosbox-x): DOSBox-X"),
            std::string::npos)
      << pass->process().output();
  EXPECT_TRUE(Users() == before) << "the refused pass wrote";
  ASSERT_TRUE(board.Stop());
}

// Another pass holding the user base alone (its pass lock and its lease), as a pass without a
// board does. A pass from the command line ends busy at its open of USERS.BBS, before it reads
// anything, with the line, exit status 75 and no journal, never as a refused permission (exit
// status 1, which a wrapper would not try again). The holder's lease is broken by that open and
// no more: it takes the lease again at once, as a pass does at its next block. A holder that
// ends at the break (a pass ending just then) is seen at work (75, as above) or, its locks gone
// by the time the pass looks, has let the file go: the pass then runs.
TEST_F(BoardTest, ACommandLinePassBesideAPassThatHoldsTheFileAloneEndsBusyAtItsOpen) {
  for (const bool holderStays : {true, false}) {
    SCOPED_TRACE(holderStays ? "the holder stays" : "the holder ends at the break");
    MakeBase(2000);
    const std::string before = Users();
    std::filesystem::remove_all(cwd_ / "journal");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // 'y' once held, or 'n'; after the byte on `go`: 'b' when the lease was broken and taken
      // again, 'h' when it still held, 'x' when it could not be taken again. The break's signal
      // is ignored as a pass ignores it, or left to end the process.
      signal(SIGIO, SIG_DFL);  // whatever the test process made of it
      sigset_t io;
      sigemptyset(&io);
      sigaddset(&io, SIGIO);
      sigprocmask(SIG_UNBLOCK, &io, nullptr);
      const int fd = open(UsersPath().c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(kPassLockOffset);
      lock.l_len = 1;
      const bool held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
                        (!holderStays || fcntl(fd, F_SETSIG, SIGURG) == 0) &&
                        fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
      char byte = held ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || !held) _exit(1);
      if (read(go[0], &byte, 1) != 1) _exit(1);
      const bool broken = fcntl(fd, F_GETLEASE) != F_WRLCK;
      byte = !broken                                                                      ? 'h'
             : fcntl(fd, F_SETLEASE, F_UNLCK) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'b'
                                                                                          : 'x';
      _exit(write(ready[1], &byte, 1) == 1 ? 0 : 1);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    if (byte != 'y') {
      waitpid(holder, nullptr, 0);
      GTEST_SKIP() << "no write lease on this file system or for this user";
    }

    // The holder's end: an exit after its report, or the break's signal; one left over is
    // ended, so as not to hold the test.
    const auto holderEnd = [holder] {
      int status = 0;
      for (int i = 0; i < 1000 && waitpid(holder, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (kill(holder, 0) == 0 && waitpid(holder, &status, WNOHANG) == 0) {
        kill(holder, SIGKILL);
        waitpid(holder, &status, 0);
        ADD_FAILURE() << "the holder did not end";
      }
      return status;
    };

    const CommandRun pass = Command({"--invert", "A1"});
    EXPECT_EQ(pass.err.find("Permission denied"), std::string::npos) << pass.err;
    if (!holderStays && pass.exitStatus() == 0) {
      EXPECT_NE(pass.out.find("2000 processed, 2000 qualifying, 2000 changed; complete"),
                std::string::npos)
          << pass.out;
      const int status = holderEnd();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGIO) << status;
      EXPECT_TRUE(Users() == InvertFlagA1(before)) << "the pass that ran is not whole";
    } else {
      EXPECT_EQ(pass.exitStatus(), 75) << pass.out << pass.err;
      EXPECT_NE(pass.err.find("tagsmith: another pass is working on this user base: "
                              "C:\\EZY\\USERBASE\\USERS.BBS"),
                std::string::npos)
          << pass.err;
      EXPECT_FALSE(std::filesystem::exists(cwd_ / "journal")) << "a journal was begun";
      if (holderStays) {
        // The file is read only once the holder is gone: an open would wait for its lease.
        ASSERT_EQ(write(go[1], "g", 1), 1);
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'b') << "h: the open did not break the lease; x: it was not taken again";
      }
      const int status = holderEnd();
      if (holderStays)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGIO) << status;
      EXPECT_TRUE(Users() == before) << "the refused pass wrote";
    }
    close(ready[0]);
    close(go[1]);
  }
}

// Two passes started together on the same user base, without a board: one ends as busy having
// read nothing, or they ran one after the other; never do both change the file at
// once (which lost flips of a whole block before the pass lock).
TEST_F(BoardTest, TwoPassesAtOnceNeverBothChangeTheFile) {
  constexpr size_t kUsers = 1000000;
  MakeBase(kUsers);
  const std::string original = Users();
  const std::string inverted = InvertFlagA1(original);
  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = Users();
    std::vector<std::unique_ptr<PlainProcess>> passes;
    for (int i = 0; i < 2; ++i)
      passes.push_back(std::make_unique<PlainProcess>(
          CommandOptions(drive_, cwd_, work_, {"--invert", "A1", "--no-journal"})));
    int denied = 0;
    for (auto& pass : passes) {
      const auto status = pass->Wait(kTimeoutMs);
      ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
      if (WEXITSTATUS(*status) == 0) continue;
      // Told before the pass opened the file, or when its pass lock was refused: busy.
      EXPECT_EQ(WEXITSTATUS(*status), 75) << pass->err();
      EXPECT_NE(pass->err().find("another pass is working on this user base"), std::string::npos)
          << pass->err();
      ++denied;
    }
    ASSERT_LE(denied, 1) << "neither pass ran";
    refused += denied;
    // One pass inverted every record, or both did, one after the other.
    const std::string& once = before == original ? inverted : original;
    EXPECT_TRUE(Users() == (denied == 1 ? once : before)) << "the two passes mixed their writes";
  }
  std::printf("%d of 4 rounds of two passes at once ended one as busy\n", refused);
}

// A pass from the command line and its undo while the board runs flat out: neither loses the
// board's updates, the undo finds every record as the pass left it, and the flags end as they
// began.
TEST_F(BoardTest, ACommandLinePassAndItsUndoShareTheFileWithTheBoard) {
  constexpr size_t kUsers = 20000;
  MakeBase(kUsers);
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--style", "dosbox-x"}, work_.path());
  const CommandRun pass = Command({"--invert", "A1"});
  ASSERT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
  EXPECT_NE(pass.out.find("20000 qualifying"), std::string::npos) << pass.out;
  const CommandRun undo = Command({"--undo", "--yes"});
  ASSERT_EQ(undo.exitStatus(), 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("20000 restored, 0 already as before, 0 changed since"),
            std::string::npos)
      << undo.out;
  ASSERT_TRUE(board.Stop());
  EXPECT_GT(board.totals().updates, 0u);
  EXPECT_EQ(LostUpdate(before, Users(), 0, board.counts()), "");
}

// A command-line pass waiting for a record the board holds says so on standard error, then
// finishes once the board lets the record go.
TEST_F(BoardTest, ACommandLinePassSaysWhichRecordItWaitsFor) {
  constexpr size_t kUsers = 1000;
  MakeBase(kUsers);
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--hold", "300", "--hold-ms", "1500"}, work_.path());
  const CommandRun pass = Command({"--invert", "A1"});
  ASSERT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
  EXPECT_NE(pass.err.find("waiting for record 301 of C:\\EZY\\USERBASE\\USERS.BBS"),
            std::string::npos)
      << pass.err;
  ASSERT_TRUE(board.Stop());
  EXPECT_EQ(LostUpdate(before, Users(), kUsers, {}), "");
}

// SIGTERM while a pass waits for a record the board holds ends the program at once (within the
// pause of a try), on the screen and from the command line, the records before it whole.
TEST_F(BoardTest, ASignalEndsAPassThatWaitsForARecord) {
  constexpr size_t kUsers = 3000;
  constexpr size_t kHeld = 2500;
  constexpr int kPromptlyMs = 5000;  // far less than the wait of 60 seconds
  MakeBase(kUsers);
  const std::vector<std::pair<std::string, std::string>> wait = {{"TAGSMITH_LOCK_WAIT", "60"}};
  {
    const std::string before = Users();
    BoardSimProcess board(UsersPath(), {"--hold", std::to_string(kHeld), "--hold-ms", "60000"},
                          work_.path());
    auto program = StartPass(wait);
    ASSERT_TRUE(program->WaitForText("Record # 2048  processed", kTimeoutMs)) << program->Dump();
    program->process().Signal(SIGTERM);
    const auto status = program->process().Wait(kPromptlyMs);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM)
        << DescribeStatus(status) << program->Dump();
    EXPECT_EQ(CheckWholeRecords(before, InvertFlagA1(before), Users()).problem, "");
    ASSERT_TRUE(board.Stop());
  }
  const std::string before = Users();
  BoardSimProcess board(UsersPath(), {"--hold", std::to_string(kHeld), "--hold-ms", "60000"},
                        work_.path());
  PlainProcess::Options options = CommandOptions(drive_, cwd_, work_, {"--invert", "A1"});
  options.environment.insert(options.environment.end(), wait.begin(), wait.end());
  PlainProcess pass(options);
  for (int i = 0; i < kTimeoutMs / 10 && pass.err().find("waiting for record") == std::string::npos;
       ++i)
    pass.Drain(10);
  ASSERT_NE(pass.err().find("waiting for record 2501"), std::string::npos) << pass.err();
  pass.Signal(SIGTERM);
  const auto status = pass.Wait(kPromptlyMs);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM)
      << DescribeStatus(status) << pass.err();
  EXPECT_EQ(CheckWholeRecords(before, InvertFlagA1(before), Users()).problem, "");
  ASSERT_TRUE(board.Stop());
}

// Without a board the pass takes one lock, its pass lock, and asks for no record lock; strace
// shows every lock call of the program.
TEST_F(BoardTest, WithoutABoardThePassTakesNoRecordLock) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  constexpr size_t kUsers = 5000;
  MakeBase(kUsers);
  const std::string trace = work_ / "trace";
  auto program = std::make_unique<ProgramOnPty>(drive_, cwd_, [&](PtyProcess::Options& options) {
    options.argv.insert(options.argv.begin(),
                        {strace, "-f", "-qq", "-o", trace, "-e", "trace=flock,fcntl"});
    // The leak checker of a sanitized build refuses to run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment.emplace_back("ASAN_OPTIONS",
                                     std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  });
  ASSERT_TRUE(program->AnswerUpToSummary(kTimeoutMs)) << program->Dump();
  program->process().Write("y\r");
  FinishPass(*program, std::to_string(kUsers));
  const std::string calls = ReadWhole(trace);
  ASSERT_FALSE(calls.empty()) << "strace wrote nothing";
  int passLocks = 0, otherLocks = 0;
  size_t at = 0;
  for (size_t end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = calls.substr(at, end - at);
    if (line.find("flock(") != std::string::npos) ++otherLocks;
    if (line.find("F_OFD_SETLK") == std::string::npos && line.find("F_SETLK") == std::string::npos)
      continue;
    if (line.find("l_start=4611686018427387904") != std::string::npos) {
      ++passLocks;
    } else {
      ++otherLocks;
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(passLocks, 1);
  EXPECT_EQ(otherLocks, 0);
}

// A board that comes up at a random moment of a pass from the command line, trial after trial:
// the board's open breaks the pass's lease, the pass finishes the block in hand and goes on
// shared. In every fourth trial the pass is stopped (SIGSTOP) for 0.3 s just before the board
// opens the file: the board's open waits for the lease of the stopped pass until it goes on and
// gives it back. No update of either side is lost in any trial. TAGSMITH_ARRIVAL_TRIALS sets the
// trials (24 unless given).
TEST_F(BoardTest, ABoardThatComesUpDuringAPassLosesNothing) {
  constexpr size_t kUsers = 100000;
  MakeBase(kUsers);
  int trials = 24;
  if (const char* value = std::getenv("TAGSMITH_ARRIVAL_TRIALS")) trials = std::atoi(value);
  // How long a pass takes here without a board, so that the board's moments fall inside one.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Command({"--invert", "A1", "--no-journal"}).exitStatus(), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  std::mt19937 random(20261225);
  uint64_t updates = 0;
  size_t lost = 0, lostTrials = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const bool paused = trial % 4 == 3;
    SCOPED_TRACE("trial " + std::to_string(trial) + (paused ? ", paused" : ""));
    const std::string before = Users();
    PlainProcess::Options options = CommandOptions(drive_, cwd_, work_, {"--invert", "A1"});
    options.environment.emplace_back("TAGSMITH_JOURNAL_DIR", cwd_ / "journal");
    PlainProcess pass(options);
    pass.Drain(static_cast<int>(std::uniform_int_distribution<int64_t>(0, span)(random) / 1000));
    std::thread resume;
    if (paused) {
      kill(pass.pid(), SIGSTOP);
      resume = std::thread([&pass] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pass.pid(), SIGCONT);
      });
    }
    {
      BoardSimProcess board(UsersPath(), {"--seed", std::to_string(trial + 1)}, work_.path());
      if (resume.joinable()) resume.join();
      const auto status = pass.Wait(kTimeoutMs);
      ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << DescribeStatus(status) << pass.err();
      ASSERT_TRUE(board.Stop()) << board.Output();
      updates += board.totals().updates;
      const size_t lostNow = LostRecords(before, Users(), kUsers, board.counts());
      EXPECT_EQ(lostNow, 0u) << LostUpdate(before, Users(), kUsers, board.counts());
      lost += lostNow;
      lostTrials += lostNow != 0;
    }
  }
  std::printf(
      "%d trials of a board coming up during a pass of %zu users (every fourth paused "
      "0.3 s): %llu board updates, %zu records lost in %zu trials\n",
      trials, kUsers, static_cast<unsigned long long>(updates), lost, lostTrials);
  RecordProperty("arrival_updates", std::to_string(updates));
  RecordProperty("arrival_lost", std::to_string(lost));
}

// A pass that cannot hold the file alone runs shared from its first block: beside the board of
// another user, whose descriptors the pass's user cannot see in /proc (only the lease tells
// that someone has the file open), and as a user who does not own the file (no lease can be
// had at all). The pass runs as nobody, with copies of the program and of the simulator that
// other users can reach; no update of the board, flat out, or of the pass is lost.
TEST_F(BoardTest, APassThatCannotSeeTheBoardOrHaveTheLeaseRunsShared) {
  if (geteuid() != 0) GTEST_SKIP() << "running the pass and the board as other users needs root";
  constexpr size_t kUsers = 5000;
  constexpr uid_t kNobody = 65534, kOther = 65533;
  std::string why;
  const std::string program = BinaryForNobody(&why);
  ASSERT_FALSE(program.empty()) << why;
  TempDir bin;
  const std::string simulator = bin / "board_sim";
  std::filesystem::copy_file(BoardSimPath(), simulator);
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  MakeBase(kUsers);
  for (const std::string& folder :
       {drive_.path(), drive_ / "EZY", drive_ / "EZY/USERBASE", cwd_.path()})
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
  ASSERT_EQ(chmod(UsersPath().c_str(), 0666), 0);
  ASSERT_EQ(chmod(work_.path().c_str(), 0777), 0);
  struct Case {
    const char* what;
    uid_t owner;     // of USERS.BBS
    uid_t boardUid;  // the board's user
  };
  const Case cases[] = {
      {"a board of another user, out of the pass's sight", kNobody, kOther},
      {"a pass as a user who does not own the file", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(UsersPath().c_str(), c.owner, c.owner), 0);
    // Beside the board idle (no lock of its own to be seen), under strace: every record the pass
    // writes is locked on its own, from the first.
    if (access(kStrace, X_OK) == 0) {
      const std::string trace = work_ / "trace";
      BoardSimProcess idle(UsersPath(), {"--updates", "0"}, work_.path(), "idle",
                           {simulator, static_cast<int>(c.boardUid)});
      PlainProcess::Options options =
          CommandOptions(drive_, cwd_, work_, {"--invert", "A1", "--no-journal"});
      options.argv = {kStrace,       "-f",    "-qq",      "-o", trace,         "-e",
                      "trace=fcntl", program, "--invert", "A1", "--no-journal"};
      options.asNobody = true;
      options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
      const CommandRun pass = RunCommand(options, kTimeoutMs);
      EXPECT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
      ASSERT_TRUE(idle.Stop()) << idle.Output();
      EXPECT_EQ(RecordLocks(ReadWhole(trace)), kUsers) << "not shared from the first record";
    }
    const std::string before = Users();
    BoardSimProcess board(UsersPath(), {"--style", "dosemu2"}, work_.path(), "board",
                          {simulator, static_cast<int>(c.boardUid)});
    // --check as the pass's user sees no opener, but knows that the pass would be shared.
    PlainProcess::Options check = CommandOptions(drive_, cwd_, work_, {"--check"});
    check.argv[0] = program;
    check.asNobody = true;
    const CommandRun checked = RunCommand(check, kTimeoutMs);
    EXPECT_EQ(checked.exitStatus(), 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("A pass can run, shared: it cannot have USERS.BBS alone"),
              std::string::npos)
        << checked.out;
    PlainProcess::Options options =
        CommandOptions(drive_, cwd_, work_, {"--invert", "A1", "--no-journal"});
    options.argv[0] = program;
    options.asNobody = true;
    const CommandRun pass = RunCommand(options, kTimeoutMs);
    EXPECT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
    ASSERT_TRUE(board.Stop()) << board.Output();
    EXPECT_GT(board.totals().updates, 0u);
    EXPECT_EQ(LostUpdate(before, Users(), kUsers, board.counts()), "");
  }
}

// Whether a process holds a lease on the file at `path` now, from the kernel's list of locks.
bool Leased(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  std::ifstream in("/proc/locks");
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// DOSBox (the simulator under its name) opens the file while a pass holds it alone: its open
// breaks the lease, the pass asks who opened the file before its next writes and ends there
// (the block in hand whole, written or not), busy, exit status 75, its line saying where it was cut
// short and which undo takes it back; that undo is refused beside DOSBox too, and runs with
// --while-online.
TEST_F(BoardTest, DosboxComingUpDuringAPassCutsItShortAtTheNextBlock) {
  constexpr size_t kUsers = 300000;
  const std::string dosbox = work_.MakeDir("bin") + "/dosbox";
  std::filesystem::copy_file(BoardSimPath(), dosbox);
  // The pass is stopped as soon as it holds the lease, at a moment the test cannot choose: one
  // stopped inside its last stretch, after its last look at the lease, rightly ends complete
  // when it goes on, and so does one that ended before the stop took. Such a trial shows
  // nothing and is made again; a pass that passed over the board would end so every time.
  for (int trial = 0;; ++trial) {
    ASSERT_LT(trial, 8) << "the board never came while the pass had blocks left";
    std::filesystem::remove_all(cwd_ / "journal");
    MakeBase(kUsers);
    const std::string before = Users();
    PlainProcess::Options options = CommandOptions(drive_, cwd_, work_, {"--invert", "A1"});
    options.environment.emplace_back("TAGSMITH_JOURNAL_DIR", cwd_ / "journal");
    PlainProcess pass(options);
    bool stopped = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!stopped && std::chrono::steady_clock::now() < giveUp) {
      stopped = Leased(UsersPath()) && kill(pass.pid(), SIGSTOP) == 0;
      if (!stopped) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(stopped) << pass.out() << pass.err();
    std::thread resume([&pass] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pass.pid(), SIGCONT);
    });
    BoardSimProcess board(UsersPath(), {"--updates", "0"}, work_.path(), "board", {dosbox, -1});
    resume.join();
    const auto status = pass.Wait(kTimeoutMs);
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
    if (WEXITSTATUS(*status) == 0 && Users() == InvertFlagA1(before)) {
      ASSERT_TRUE(board.Stop());
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(*status), 75) << pass.out() << pass.err();
    EXPECT_NE(pass.out().find("; cut short at record "), std::string::npos) << pass.out();
    EXPECT_NE(pass.out().find("; tagsmith --undo 1 takes it back"), std::string::npos)
        << pass.out();
    EXPECT_NE(pass.err().find("is open in pid " + std::to_string(board.pid()) + " (dosbox)"),
              std::string::npos)
        << pass.err();
    EXPECT_FALSE(Users() == InvertFlagA1(before)) << "the pass went on beside DOSBox";
    EXPECT_EQ(CheckWholeRecords(before, InvertFlagA1(before), Users()).problem, "");

    const CommandRun refused = Command({"--undo", "1", "--yes"});
    EXPECT_EQ(refused.exitStatus(), 75) << refused.out << refused.err;
    const CommandRun undo = Command({"--undo", "1", "--yes", "--while-online"});
    EXPECT_EQ(undo.exitStatus(), 0) << undo.out << undo.err;
    EXPECT_TRUE(Users() == before);
    ASSERT_TRUE(board.Stop());
    return;
  }
}

}  // namespace
}  // namespace tagsmith::testing
