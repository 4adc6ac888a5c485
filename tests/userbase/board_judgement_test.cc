// Which openers of USERS.BBS a pass may share the file with, and the words that say why not.
#include "userbase/board_judgement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

TEST(BoardJudgementTest, TheEmulatorComesFromTheProgramName) {
  const std::pair<const char*, Emulator> cases[] = {
      {"dosbox", Emulator::kDosbox},
      {"DOSBox", Emulator::kDosbox},
      {"dosbox-staging", Emulator::kDosbox},
      {"dosbox-x", Emulator::kDosboxX},
      {"dosemu.bin", Emulator::kDosemu2},
      {"dosemu", Emulator::kDosemu2},
      {"dosboxer", Emulator::kOther},
      {"board_sim", Emulator::kOther},
      {"", Emulator::kOther},
  };
  for (const auto& [program, emulator] : cases) EXPECT_EQ(EmulatorOf(program), emulator) << program;
}

TEST(BoardJudgementTest, DosboxAndDosboxXGetNoPassUnlessTheSysopSaysTheBoardIsIdle) {
  struct Case {
    const char* what;
    std::vector<Opener> openers;
    bool whileOnline;
    bool refused;
    long by;  // the opener named
  };
  const Opener dosemu{10, "dosemu.bin", {}}, other{11, "ezycom-tool", {}}, dosbox{12, "dosbox", {}},
      dosboxX{13, "dosbox-x", {}};
  const Case cases[] = {
      {"nobody", {}, false, false, 0},
      {"dosemu2 and another program", {dosemu, other}, false, false, 0},
      {"DOSBox among others", {dosemu, dosbox, dosboxX}, false, true, 12},
      {"DOSBox-X", {other, dosboxX}, false, true, 13},
      {"DOSBox with --while-online", {dosbox}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoardJudgement judgement = JudgeOpeners(c.openers, c.whileOnline);
    EXPECT_EQ(judgement.refused, c.refused);
    EXPECT_EQ(judgement.refused ? judgement.opener.pid : 0, c.by);
  }
}

TEST(BoardJudgementTest, TheLinesNameTheProcessAndWhyWithControlBytesEscaped) {
  BoardJudgement judgement;
  judgement.refused = true;
  judgement.opener = {4242, "dos\x1b[2Jbox", {}};
  judgement.emulator = Emulator::kDosbox;
  const std::string line = RefusalText(judgement, "C:\\EZY\\USERS.BBS\n");
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_NE(line.find("C:\\EZY\\USERS.BBS\\x0a is open in pid 4242 (dos\\x1b[2Jbox): DOSBox and "
                      "DOSBox Staging take no lock on the host file"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("a pass writes nothing beside it (--while-online"), std::string::npos)
      << line;
  EXPECT_NE(WhyNoPass(Emulator::kDosboxX).find("DOSBox-X"), std::string::npos);
  EXPECT_EQ(AnotherPassText("C:\\B\x07"), "another pass is working on this user base: C:\\B\\x07");
}

// A record another process keeps locked is told with that process, as far as the look sees it.
TEST(BoardJudgementTest, ARecordHeldIsToldWithTheProcessHoldingIt) {
  testing::TempDir dir;
  const std::string path = dir.Write("USERS.BBS", std::string(10 * 128, 'u'));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const FileIdentity file{path, status.st_dev, status.st_ino, 0};
  testing::LockHolder child(path, 3 * 128, 128, testing::LockHolder::Kind::kOpenFile);
  ASSERT_TRUE(child.held());
  const pid_t pid = child.pid();
  const std::vector<Opener> holders = RecordHolders(file, 3);
  const std::vector<Opener> none = RecordHolders(file, 4);
  child.Release();
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, pid);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(RecordHeldText("C:\\U.BBS", 4, {{77, "dosemu.bin", {}}}),
            "record 4 of C:\\U.BBS stayed locked by pid 77 (dosemu.bin)");
  EXPECT_EQ(RecordHeldText("C:\\U.BBS", 4, {}),
            "record 4 of C:\\U.BBS stayed locked by another program");
}

}  // namespace
}  // namespace tagsmith
