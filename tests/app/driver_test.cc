#include "app/driver.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/program_end.h"
#include "console/console.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/scripted_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watched_file_system.h"
#include "tools/demo_base.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::ScreenDump;
using testing::ScriptedDevice;
using testing::ScriptExhausted;
using testing::TempDir;
using testing::Trimmed;
using testing::TrimmedRow;

constexpr size_t kUsers = 40;

// The whole program over a demo base of 40 users on drive C:, with EZY naming C:\EZY.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), kUsers, 7, &error)) << error;
    environment_.Set("TAGSMITH_DRIVE_C", drive_.path()).Set("EZY", "C:\\EZY");
    original_ = drive_.Read("EZY/USERBASE/USERS.BBS");
  }

  // Runs the program on the script; returns how it ended.
  ProgramEnd Run() {
    PosixFileSystem files(environment_, cwd_.path());
    Console console(device_);
    try {
      RunProgram(console, files, environment_);
    } catch (const ProgramEnd& end) {
      last_ = console.image();
      return end;
    } catch (const ScriptExhausted&) {
      last_ = console.image();
      ended_by_script_ = true;
    }
    return {-1, "script ran out"};
  }

  std::string Users() const { return drive_.Read("EZY/USERBASE/USERS.BBS"); }

  TempDir drive_;
  TempDir cwd_;
  FakeEnvironment environment_;
  ScriptedDevice device_;
  ScreenImage last_;
  std::string original_;
  bool ended_by_script_ = false;
};

TEST_F(DriverTest, FirstScreenShowsWelcomeAboveBannerAndAsksOnRow9) {
  Run();
  ASSERT_TRUE(ended_by_script_);
  EXPECT_EQ(TrimmedRow(last_, 1), "       Welcome to Wren's EzyCom User base editor.")
      << ScreenDump(last_);
  EXPECT_EQ(TrimmedRow(last_, 3), "                      v 1.00");
  EXPECT_EQ(TrimmedRow(last_, 6),
            "You will be provided with an exit without writing changes before anything");
  EXPECT_EQ(TrimmedRow(last_, 7),
            "is written to disk.  Default is to exit.  Please answer all questions with");
  EXPECT_EQ(TrimmedRow(last_, 8), "care.");
  EXPECT_EQ(TrimmedRow(last_, 9), "Would you like to perform a conditional global replace?");
  EXPECT_LT(TrimmedRow(last_, 2).size(), 80u);
  EXPECT_FALSE(TrimmedRow(last_, 2).empty());
  EXPECT_FALSE(TrimmedRow(last_, 4).empty());
  EXPECT_EQ(TrimmedRow(last_, 5), "");
  EXPECT_EQ(TrimmedRow(last_, 10), "");
}

// A pass that adds flag 3 of set B for security 100 and more, then a yes to more flags and a
// second pass without a condition that is declined.
TEST_F(DriverTest, FurtherPassStartsWithClearedConditionAndEmptyFirstRow) {
  device_.Answer("y").Answer("1").Answer("100");
  device_.Answer("b").Answer("3").Answer("A").Answer("y");
  device_.Answer(" y ");
  device_.Answer("n").Answer("c").Answer("8").Answer("i").Answer("n");
  device_.Answer("N");
  ProgramEnd end = Run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.message, "");

  // The second pass: row 1 stays empty, the banner fills rows 2 to 9, and the summary has no
  // condition line because the condition was cleared.
  const std::string screen = ScreenDump(last_);
  EXPECT_EQ(TrimmedRow(last_, 1), "") << screen;
  EXPECT_EQ(TrimmedRow(last_, 3), "                      v 1.00") << screen;
  EXPECT_EQ(screen.find("based on"), std::string::npos) << screen;
  // "invert" leaves too little room behind " for all users in ", so the name moves to the next row.
  EXPECT_EQ(TrimmedRow(last_, 15), "You have elected to invert Flag C # 8  for all users in")
      << screen;
  EXPECT_EQ(TrimmedRow(last_, 16), "C:\\EZY\\USERBASE\\USERS.BBS") << screen;
  // The declined summary shows the counts of the first run again.
  EXPECT_NE(screen.find(" 40  records processed."), std::string::npos) << screen;
  EXPECT_EQ(TrimmedRow(last_, 23), "Change more flags ? N") << screen;

  // The first run's changes are on disk: bit 2 of byte 95 for exactly the users of level 100+.
  const std::string users = Users();
  ASSERT_EQ(users.size(), original_.size());
  for (size_t i = 0; i < kUsers; ++i) {
    SCOPED_TRACE("user " + std::to_string(i));
    const auto* before = reinterpret_cast<const uint8_t*>(original_.data() + i * 128);
    const auto* after = reinterpret_cast<const uint8_t*>(users.data() + i * 128);
    const int level = before[88] | before[89] << 8;
    for (int b = 0; b < 128; ++b) {
      const uint8_t expected = b == 95 && level >= 100 ? (before[b] | 4) : before[b];
      ASSERT_EQ(after[b], expected) << "byte " << b;
    }
  }
}

TEST_F(DriverTest, OnlyExactlyYStartsAnotherPass) {
  struct Case {
    const char* answer;
    bool another;
  };
  const Case cases[] = {{"y", true},  {"Y", true},   {"  y  ", true}, {"yes", false},
                        {"N", false}, {"YY", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    ScriptedDevice device;
    device.Answer("n").Answer("a").Answer("1").Answer("a").Answer("n").Answer(c.answer);
    PosixFileSystem files(environment_, cwd_.path());
    Console console(device);
    bool ended = false, exhausted = false;
    try {
      RunProgram(console, files, environment_);
    } catch (const ProgramEnd& end) {
      ended = true;
      EXPECT_EQ(end.status, 0);
    } catch (const ScriptExhausted&) {
      exhausted = true;
    }
    EXPECT_EQ(exhausted, c.another);
    EXPECT_EQ(ended, !c.another);
    if (c.another) {
      // The next pass has begun with a cleared screen: the banner and the question on row 9.
      EXPECT_EQ(TrimmedRow(console.image(), 1), "");
      EXPECT_EQ(TrimmedRow(console.image(), 9),
                "Would you like to perform a conditional global replace?");
    } else {
      // The last screen is left as it was.
      std::string row = "Change more flags ? " + std::string(c.answer);
      EXPECT_EQ(TrimmedRow(console.image(), 23), Trimmed(row));
    }
  }
  EXPECT_EQ(Users(), original_);
}

// What the program opens on a script: every attempt, by name, with its outcome.
std::vector<std::string> OpensOn(const FakeEnvironment& environment, const TempDir& cwd,
                                 ScriptedDevice& device) {
  PosixFileSystem host(environment, cwd.path());
  std::vector<std::string> opens;
  testing::WatchedFileSystem::Hooks hooks;
  hooks.afterOpen = [&opens](const std::string& name, int error) {
    opens.push_back(name + " " + std::to_string(error));
  };
  testing::WatchedFileSystem files(host, hooks);
  Console console(device);
  try {
    RunProgram(console, files, environment);
  } catch (const ScriptExhausted&) {
  } catch (const ProgramEnd&) {
  }
  return opens;
}

TEST_F(DriverTest, DeclinedSummaryOpensNoFile) {
  struct Case {
    const char* condition;  // the answers up to the flag set: none, a level, a group, a date
    const char* answer;     // to the summary
  };
  const Case cases[] = {
      {"", "n"},    {"", "N"},           {"", ""}, {"", "yes"}, {"1:100", "n"},
      {"3:B", "n"}, {"2:19700101", "x"},
  };
  for (const Case& c : cases) {
    const std::string condition = c.condition;
    SCOPED_TRACE("condition '" + condition + "', answer '" + c.answer + "'");
    auto upToSummary = [&](ScriptedDevice& device) {
      if (condition.empty()) {
        device.Answer("n");
      } else {
        device.Answer("y").Answer(condition.substr(0, 1)).Answer(condition.substr(2));
      }
      device.Answer("b").Answer("3").Answer("a");
    };
    // The files opened before the summary is answered: the script ends at its question.
    ScriptedDevice toSummary;
    upToSummary(toSummary);
    const std::vector<std::string> beforeAnswer = OpensOn(environment_, cwd_, toSummary);
    ASSERT_FALSE(beforeAnswer.empty()) << "CONFIG.EZY is read before the summary";

    // Declined, then the totals and "Change more flags", answered to end.
    ScriptedDevice declined;
    upToSummary(declined);
    declined.Answer(c.answer).Answer("n");
    EXPECT_EQ(OpensOn(environment_, cwd_, declined), beforeAnswer)
        << "a file was opened after the summary was declined";
  }
  EXPECT_EQ(Users(), original_);
}

TEST_F(DriverTest, FatalErrorEndsWithStatusOneAndNamesIt) {
  // A directory field without a NUL byte cannot be taken apart.
  std::string config = drive_.Read("EZY/CONFIG.EZY");
  for (size_t i = 758; i < 818; ++i) config[i] = 'X';
  drive_.Write("EZY/CONFIG.EZY", config);
  ProgramEnd end = Run();
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.message.find("Illegal function call"), std::string::npos) << end.message;
  // The banner was shown before the locating ended the program.
  EXPECT_EQ(TrimmedRow(last_, 3), "                      v 1.00");
}

// The names the locating tried go out with an end that comes before the user base was found,
// and only then.
TEST_F(DriverTest, AnEndBeforeTheUserBaseWasFoundTellsWhereItLooked) {
  struct Case {
    const char* what;
    const char* ezy;
    bool answer;  // Ctrl+C at the question for the path, else the first question of a pass
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {"Ctrl+C at the path question",
       "Q:\\EZY",
       true,
       {"TAGSMITH.CFG", "Q:\\EZY\\CONFIG.EZY", "Q:\\EZY\\CONFIG.1"}},
      {"found, then Ctrl+C", "C:\\EZY", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment_.Set("EZY", c.ezy);
    ScriptedDevice device;
    device.Press(KeyCode::kBreak);
    PosixFileSystem files(environment_, cwd_.path());
    Console console(device);
    std::vector<UserBaseLocator::Attempt> unlocated;
    int status = -1;
    try {
      RunProgram(console, files, environment_, &unlocated);
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    EXPECT_EQ(status, 0) << ScreenDump(console.image());
    std::vector<std::string> tried;
    for (const auto& attempt : unlocated) tried.push_back(attempt.dosName);
    EXPECT_EQ(tried, c.tried);
    const bool asked =
        ScreenDump(console.image()).find("Please enter the path") != std::string::npos;
    EXPECT_EQ(asked, c.answer);
  }
}

// The summary's last yes counts only when it was typed after the summary was shown: keys typed
// ahead of that question are thrown away when it is asked, and keys typed while a run goes on
// when it ends. Keys typed ahead of the other questions answer them as before.
TEST_F(DriverTest, TheLastYesIsTypedAfterTheSummaryWasShown) {
  std::string inverted = original_;
  for (size_t at = 94; at + 34 <= inverted.size(); at += 128) inverted[at] ^= 1;
  struct Case {
    const char* what;
    std::vector<std::pair<bool, std::string>> script;  // (typed ahead, keys)
    bool changed;  // the base ends with flag A1 inverted for every user
  };
  const Case cases[] = {
      {"a whole pass typed ahead: its yes is thrown away, the no typed after the summary counts",
       {{true, "n\ra\r1\ri\ry\r"}, {false, "n\rn\r"}},
       false},
      {"the questions typed ahead, the yes after the summary",
       {{true, "n\ra\r1\ri\r"}, {false, "y\rn\r"}},
       true},
      {"a yes typed ahead of the summary does not answer it even when another follows",
       {{true, "n\ra\r1\ri\ryyy\r"}, {false, "y\rn\r"}},
       true},
      {"keys typed during the run answer nothing after it",
       {{false, "n\ra\r1\ri\ry\r"}, {true, "y\rn\ra\r1\ri\ry\r"}, {false, "n\r"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.Write("EZY/USERBASE/USERS.BBS", original_);
    device_ = ScriptedDevice();
    for (const auto& [ahead, keys] : c.script) {
      if (ahead)
        device_.TypeAhead(keys);
      else
        device_.Type(keys);
    }
    const ProgramEnd end = Run();
    EXPECT_EQ(end.status, 0) << end.message << ScreenDump(last_);
    EXPECT_EQ(device_.keysLeft(), 0u) << ScreenDump(last_);
    EXPECT_TRUE(Users() == (c.changed ? inverted : original_))
        << (Users() == original_ ? "unchanged" : "changed") << ScreenDump(last_);
  }
}

}  // namespace
}  // namespace tagsmith
