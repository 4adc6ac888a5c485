#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/faults/command_fixture.h"
#include "tests/support/kill_window.h"
#include "tests/support/record_check.h"

namespace tagsmith::testing {

// A command-line pass over the user base under `drive`, first run whole: exit status 0, its line
// `wholeLine` after its time and "pass 1", and USERS.BBS then `after`; that run's length, from the
// start of the process to its end, bounds the moments of the cuts. Then the same pass from
// `before`, cut by SIGKILL and SIGTERM in turn at random moments until `cutsInside` of them
// (half of each) fell inside the pass, `maxCuts` tried at the most. After each cut: every record
// of USERS.BBS wholly `before` or wholly `after`, the new ones first, USERSEXT.BBS unchanged,
// and, where anything was written, the pass's journal undone to `before` byte for byte.
// `checkEnded` checks the status and the line of a SIGTERM that fell inside the pass, with the
// records then on disk.
struct CommandCuts {
  TempDir& drive;
  const TempDir& cwd;
  std::vector<std::string> args;
  std::string before;
  std::string after;
  std::string wholeLine;
  size_t users = 0;
  uint32_t seed = 0;
  int cutsInside = 8;
  int maxCuts = 40;
  std::function<void(int status, const std::string& out, const std::string& err,
                     const RecordCheck& check)>
      checkEnded;
};

inline void CutCommandPass(const CommandCuts& cuts, int timeoutMs = 60000) {
  const std::string usersPath = cuts.drive / kUsersFile;
  const std::string ext = ReadWhole(cuts.drive / kUsersExtFile);
  int64_t runMs = 0;
  {
    cuts.drive.Write(kUsersFile, cuts.before);
    TempDir state;
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run =
        RunCommand(CommandOptions(cuts.drive, cuts.cwd, state, cuts.args), timeoutMs);
    runMs = MillisecondsSince(start);
    ASSERT_EQ(run.exitStatus(), 0) << DescribeStatus(run.status) << run.err;
    const LogLine line = ParseLogLine(run.out);
    EXPECT_NE(line.time, "") << run.out;
    EXPECT_EQ(line.who, "pass 1");
    EXPECT_EQ(line.rest, cuts.wholeLine);
  }
  ASSERT_TRUE(ReadWhole(usersPath) == cuts.after) << "a whole pass did not change what it should";
  KillWindow window(cuts.seed, runMs);
  int cutInside[2] = {0, 0};
  std::string outcomes;
  for (int cut = 0; cut < cuts.maxCuts &&
                    (cutInside[0] < cuts.cutsInside / 2 || cutInside[1] < cuts.cutsInside / 2);
       ++cut) {
    const int signo = cut % 2 == 0 ? SIGKILL : SIGTERM;
    cuts.drive.Write(kUsersFile, cuts.before);
    TempDir cutState;  // a journal folder of its own, so that the undo takes this pass
    const int64_t delayMs = window.Draw();
    SCOPED_TRACE("signal " + std::to_string(signo) + " at " + std::to_string(delayMs) +
                 " ms of a pass of " + std::to_string(runMs) + " ms");
    PlainProcess process(CommandOptions(cuts.drive, cuts.cwd, cutState, cuts.args));
    process.Drain(static_cast<int>(delayMs));
    process.Signal(signo);
    const std::optional<int> status = process.Wait(timeoutMs);
    ASSERT_TRUE(status.has_value()) << "the program did not end";

    const RecordCheck check = CheckWholeRecords(cuts.before, cuts.after, ReadWhole(usersPath));
    EXPECT_EQ(check.problem, "");
    EXPECT_TRUE(ReadWhole(cuts.drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
    const bool inside = check.newRecords > 0 && check.newRecords < cuts.users;
    if (inside) ++cutInside[signo == SIGKILL ? 0 : 1];
    window.Narrow(check.newRecords, cuts.users);
    outcomes += (signo == SIGKILL ? " K" : " T") + std::to_string(check.newRecords);

    if (signo == SIGTERM && inside && cuts.checkEnded)
      cuts.checkEnded(*status, process.out(), process.err(), check);
    if (check.newRecords > 0) {
      const CommandRun undo =
          RunCommand(CommandOptions(cuts.drive, cuts.cwd, cutState, {"--undo", "--yes"}));
      EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
      EXPECT_TRUE(ReadWhole(usersPath) == cuts.before)
          << "the undo after the cut did not restore it";
    }
  }
  EXPECT_GE(cutInside[0], 1) << "no SIGKILL fell inside the pass:" << outcomes;
  EXPECT_GE(cutInside[1], 1) << "no SIGTERM fell inside the pass:" << outcomes;
  std::printf("pass of %lld ms; new records after each cut:%s\n", static_cast<long long>(runMs),
              outcomes.c_str());
}

}  // namespace tagsmith::testing
