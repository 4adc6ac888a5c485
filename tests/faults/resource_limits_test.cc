// The real program under tight limits of the process: too few file handles (ulimit -n) and too
// little address space (ulimit -v). Running out is no name to correct and no crash: the program
// ends with exit status 1, naming "Too many files" and the file, or "Out of memory", below the
// restored terminal, and the user base is whole.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <string>

#include "tests/faults/binary_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 50;
constexpr int kTimeoutMs = 20000;

// The text after `label` on its line of the program's output, or nothing.
std::optional<std::string> LineAfter(const std::string& output, std::string_view label) {
  const size_t at = output.find(label);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + label.size();
  return output.substr(start, output.find_first_of("\r\n", start) - start);
}

struct Outcome {
  std::optional<int> status;
  bool started = false;        // the program took the terminal
  bool passCompleted = false;  // the totals of the pass were shown
  bool askedForTheDirectory = false;
  bool modesRestored = false;
  std::string output;
  std::string screen;
};

class ResourceLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 9, &error)) << error;
    before_ = ReadWhole(drive_ / kUsersFile);
    ext_ = ReadWhole(drive_ / kUsersExtFile);
  }

  // Runs a pass by date of birth (so that both user files are open at once) under `limits`,
  // and ends the program after it.
  Outcome Run(std::vector<std::pair<int, long>> limits) {
    drive_.Write(kUsersFile, before_);
    ProgramOnPty program(drive_, cwd_,
                         [&](PtyProcess::Options& options) { options.limits = std::move(limits); });
    PtyProcess& process = program.process();
    Outcome outcome;
    const auto endedOr = [&](std::string_view text) {
      return process.WaitUntil([&] { return process.status() || program.Shows(text); }, kTimeoutMs);
    };
    if (endedOr("conditional global replace") && !process.status() &&
        program.AnswerUpToSummary(kTimeoutMs, /*byBirth=*/true)) {
      process.Write("y\r");
      if (endedOr("Change more flags") && !process.status()) {
        outcome.passCompleted = true;
        process.Write("n\r");
      }
    }
    outcome.askedForTheDirectory = program.Shows("Please enter the path for EzyCom");
    outcome.status = process.Wait(kTimeoutMs);
    outcome.modesRestored = SameModes(process.modes(), process.initialModes());
    outcome.output = process.output();
    outcome.started = outcome.output.find("\x1b[?25l") != std::string::npos;  // cursor hidden
    outcome.screen = program.Dump();
    return outcome;
  }

  // Whether the pass of `outcome` ran to its end: then the program ended with exit status 0 and
  // every user changed; otherwise it failed, exit status 1. Either way the terminal's modes are
  // restored and USERSEXT.BBS is as it was.
  bool ExpectPassedOrFailed(const Outcome& outcome) const {
    EXPECT_TRUE(outcome.modesRestored);
    EXPECT_TRUE(ReadWhole(drive_ / kUsersExtFile) == ext_) << "USERSEXT.BBS changed";
    const int want = outcome.passCompleted ? 0 : 1;
    EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == want)
        << DescribeStatus(outcome.status) << outcome.screen;
    if (outcome.passCompleted) {
      EXPECT_TRUE(ReadWhole(drive_ / kUsersFile) == InvertFlagA1(before_))
          << "the pass did not change every user";
    }
    return outcome.passCompleted;
  }

  TempDir drive_;
  TempDir cwd_;
  std::string before_;
  std::string ext_;
};

// From too few handles for even the first file up to enough for a whole pass: each limit ends
// the program naming the file it could not open, or lets the pass run, and no limit is taken for
// a name to correct (the question for the EzyCom directory, the re-entry of a name).
TEST_F(ResourceLimitTest, TooFewFileHandlesEndTheProgramNamingTheFile) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
#if defined(__SANITIZE_ADDRESS__)
  // In the sanitizer build, the check of a virtual call needs a file handle of its own (a pipe),
  // so without one every call is reported as a fault of the program.
  GTEST_SKIP() << "UndefinedBehaviorSanitizer cannot check virtual calls without a free handle";
#endif
  // The pass's journal, made once both user files are open, is a file of the program too.
  const std::set<std::string> files = {"TAGSMITH.CFG",
                                       "C:\\EZY\\CONFIG.EZY",
                                       "C:\\EZY\\USERBASE\\USERS.BBS",
                                       "C:\\EZY\\USERBASE\\USERSEXT.BBS",
                                       cwd_ / "journal",
                                       cwd_ / "journal/000001.journal"};
  std::set<std::string> named;
  bool completed = false;
  for (long handles = 3; handles <= 24 && !completed; ++handles) {
    SCOPED_TRACE("ulimit -n " + std::to_string(handles));
    const Outcome outcome = Run({{RLIMIT_NOFILE, handles}});
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end" << outcome.screen;
    if (!outcome.started) {
      // Too few handles for the loader to open the program's libraries: nothing of it ran.
      EXPECT_FALSE(named.size() > 0 || completed) << "a higher limit did less";
      continue;
    }
    EXPECT_FALSE(outcome.askedForTheDirectory) << outcome.screen;
    EXPECT_EQ(outcome.output.find("is not a valid path/file name"), std::string::npos);
    if (ExpectPassedOrFailed(outcome)) {
      completed = true;
      continue;
    }
    const std::optional<std::string> file = LineAfter(outcome.output, "Too many files: ");
    ASSERT_TRUE(file.has_value()) << "no Too many files line" << outcome.screen;
    EXPECT_TRUE(files.contains(*file)) << *file;
    named.insert(*file);
    EXPECT_TRUE(ReadWhole(drive_ / kUsersFile) == before_) << "the user base changed";
  }
  EXPECT_TRUE(completed) << "no limit let the pass run";
  // The first file, and the extension file that is opened while USERS.BBS is held.
  EXPECT_TRUE(named.contains("TAGSMITH.CFG"));
  EXPECT_TRUE(named.contains("C:\\EZY\\USERBASE\\USERSEXT.BBS"));
}

// From too little address space for the program to be loaded up to enough for a whole pass,
// in steps of 32 KiB: every limit at which the program starts ends it with "Out of memory" and
// exit status 1, the terminal restored and the user base whole, or lets the pass run; and some
// limit does run out inside the program.
TEST_F(ResourceLimitTest, TooLittleMemoryEndsTheProgramWithOutOfMemory) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  int outOfMemory = 0;
  bool completed = false;
  for (long kib = 4096; kib <= 16384 && !completed; kib += 32) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const Outcome outcome = Run({{RLIMIT_AS, kib * 1024}});
    ASSERT_TRUE(outcome.status.has_value()) << "the program did not end" << outcome.screen;
    if (!outcome.started) continue;  // too little to load the program and its libraries
    EXPECT_EQ(outcome.output.find("bad_alloc"), std::string::npos);
    const RecordCheck check =
        CheckWholeRecords(before_, InvertFlagA1(before_), ReadWhole(drive_ / kUsersFile));
    EXPECT_EQ(check.problem, "");
    if (ExpectPassedOrFailed(outcome)) {
      completed = true;
      continue;
    }
    EXPECT_NE(outcome.output.find("tagsmith: Out of memory"), std::string::npos) << outcome.screen;
    ++outOfMemory;
  }
  EXPECT_TRUE(completed) << "no limit let the pass run";
  EXPECT_GT(outOfMemory, 0) << "no limit ran out inside the program";
  std::printf("%d limits ran out of memory inside the program\n", outOfMemory);
}

}  // namespace
}  // namespace tagsmith::testing
