// Passes from the command line as cron runs them: the real program without a terminal on real
// files, for each operation and each condition, against the interactive pass of the same request
// driven in process; the dry run of each, which leaves every byte, every modification time and
// the journal folder as they were; and the interactive dry run, whose screens are the normal
// run's but for row 4.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/banner.h"
#include "app/driver.h"
#include "base/program_end.h"
#include "console/console.h"
#include "platform/posix_files.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/fake_environment.h"
#include "tests/support/scripted_device.h"
#include "tests/support/watched_file_system.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

// Two whole blocks of 512 and a part, and 50 bytes after the last record that are no record.
constexpr size_t kUsers = 1200;
constexpr size_t kRemainder = 50;
constexpr char kUsersName[] = "C:\\EZY\\USERBASE\\USERS.BBS";

void MakeBase(const TempDir& drive) {
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 5, &error)) << error;
  drive.Write(kUsersFile, ReadWhole(drive / kUsersFile) + std::string(kRemainder, '\x5a'));
}

// One request, as the command line gives it and as the dialogue is answered.
struct PassCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> answers;  // up to and including the summary's yes
  std::string words;                 // the request as the line names it
};

std::ostream& operator<<(std::ostream& out, const PassCase& c) {
  out << "tagsmith";
  for (const std::string& arg : c.args) out << " " << arg;
  return out;
}

std::vector<PassCase> Cases() {
  struct Operation {
    const char* option;
    const char* letter;
    const char* word;
    const char* flag;  // as typed, in either case
  };
  const Operation operations[] = {{"--add", "a", "add", "B3"},
                                  {"--remove", "R", "delete", "c8"},
                                  {"--invert", "i", "invert", "A1"}};
  struct Condition {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> answers;  // to the conditional replace question and after
    const char* words;
  };
  const Condition conditions[] = {
      {"all", {}, {"n"}, ""},
      {"level",
       {"--level", "20000"},
       {"y", "1", "20000"},
       " based on security level equal to or greater than 20000"},
      {"born-by",
       {"--born-by", "19700101"},
       {"y", "2", "19700101"},
       " based on a Date of Birth equal to or earlier than 19700101"},
      {"group", {"--group", "c"}, {"y", "3", "c"}, " based on belonging to User Group of C"},
  };
  std::vector<PassCase> cases;
  for (const Operation& o : operations) {
    for (const Condition& c : conditions) {
      PassCase pass;
      pass.name = std::string(o.option + 2) + "/" + c.name;
      pass.args = {o.option, o.flag};
      pass.args.insert(pass.args.end(), c.args.begin(), c.args.end());
      pass.answers = c.answers;
      const std::string flag = o.flag;
      pass.answers.insert(pass.answers.end(), {flag.substr(0, 1), flag.substr(1), o.letter, "y"});
      const char set = static_cast<char>(flag[0] & ~0x20);
      pass.words = std::string(o.word) + " Flag " + set + " # " + flag.substr(1) +
                   " for all users in " + kUsersName + c.words;
      cases.push_back(pass);
    }
  }
  return cases;
}

// The number of 128-byte records in which `a` and `b` differ.
size_t DifferingRecords(const std::string& a, const std::string& b) {
  size_t count = 0;
  for (size_t at = 0; at + kRecord <= std::min(a.size(), b.size()); at += kRecord)
    if (a.compare(at, kRecord, b, at, kRecord) != 0) ++count;
  return count;
}

// The number in front of `word` in a row such as " 56  records changed.".
long CountOnRow(const std::string& row, const std::string& word) {
  if (row.find(word) == std::string::npos) return -1;
  return std::stol(row);
}

// A scripted keyboard that keeps every screen it was shown before a key.
class RecordingDevice : public ScriptedDevice {
 public:
  Key ReadKey(const ScreenImage& image) override {
    screens.push_back(image);
    return ScriptedDevice::ReadKey(image);
  }
  std::vector<ScreenImage> screens;
};

// The interactive program in process over `drive`: the answers, then no to more flags.
struct Interactive {
  ProgramEnd end;
  std::vector<ScreenImage> screens;  // before each key, and the last one
  std::vector<std::string> opens;
};

Interactive RunInteractive(const TempDir& drive, const std::vector<std::string>& answers,
                           bool dryRun) {
  FakeEnvironment environment;
  environment.Set("TAGSMITH_DRIVE_C", drive.path()).Set("EZY", "C:\\EZY");
  TempDir cwd;
  PosixFileSystem host(environment, cwd.path());
  // Every open logged as "read NAME" or "update NAME".
  std::vector<std::string> opens;
  WatchedFileSystem::Hooks hooks;
  hooks.beforeOpen = [&opens](const std::string& name, bool forUpdate) {
    opens.push_back((forUpdate ? "update " : "read ") + name);
  };
  WatchedFileSystem files(host, hooks);
  RecordingDevice device;
  for (const std::string& answer : answers) device.Answer(answer);
  device.Answer("n");
  Console console(device);
  Interactive run;
  try {
    ProgramSettings settings;
    settings.dryRun = dryRun;
    RunProgram(console, files, environment, nullptr, settings);
  } catch (const ProgramEnd& end) {
    run.end = end;
  } catch (const ScriptExhausted&) {
    run.end = {-1, "the script ran out"};
  }
  run.screens = std::move(device.screens);
  run.screens.push_back(console.image());
  run.opens = std::move(opens);
  return run;
}

class CommandPassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(CommandPassTest, SameBytesAndCountsAsTheInteractivePassAndADryRunChangesNothing) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  const PassCase& c = GetParam();
  TempDir screenDrive;
  TempDir commandDrive;
  MakeBase(screenDrive);
  MakeBase(commandDrive);
  const std::string before = ReadWhole(commandDrive / kUsersFile);
  const std::string ext = ReadWhole(commandDrive / kUsersExtFile);
  const std::string config = ReadWhole(commandDrive / kConfigFile);

  // The interactive pass of the same request.
  const Interactive screen = RunInteractive(screenDrive, c.answers, false);
  ASSERT_EQ(screen.end.status, 0) << screen.end.message << ScreenDump(screen.screens.back());
  const ScreenImage& last = screen.screens.back();
  const long screenQualifying = CountOnRow(TrimmedRow(last, 21), "records changed.");
  ASSERT_EQ(CountOnRow(TrimmedRow(last, 22), "records processed."), static_cast<long>(kUsers))
      << ScreenDump(last);
  const std::string afterScreen = ReadWhole(screenDrive / kUsersFile);
  const size_t flipped = DifferingRecords(before, afterScreen);

  // The dry run first: every byte, every time and the journal folder stay as they were, and
  // USERS.BBS is opened for reading only.
  TempDir cwd;
  TempDir state;
  for (std::string_view file : {kUsersFile, kUsersExtFile, kConfigFile})
    MakeOld(commandDrive / file);
  const auto listing = Listing(commandDrive.path());
  const auto stateListing = Listing(state.path());
  OpenWatch watch;
  ASSERT_TRUE(watch.ok());
  watch.Watch(commandDrive / "EZY/USERBASE");
  watch.Watch(commandDrive / "EZY");
  std::vector<std::string> dryArgs = c.args;
  dryArgs.push_back("--dry-run");
  const CommandRun dry = RunCommand(CommandOptions(commandDrive, cwd, state, dryArgs));
  EXPECT_EQ(dry.exitStatus(), 0) << DescribeStatus(dry.status) << "\n" << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(ParseLogLine(dry.out).who, "dry run") << dry.out;
  EXPECT_EQ(ParseLogLine(dry.out).rest, c.words + ": " + std::to_string(kUsers) + " processed, " +
                                            std::to_string(screenQualifying) + " qualifying, " +
                                            std::to_string(flipped) + " would change; complete\n");
  EXPECT_EQ(Listing(commandDrive.path()), listing) << "a dry run changed a file or a time";
  EXPECT_EQ(Listing(state.path()), stateListing) << "a dry run made a journal";
  EXPECT_TRUE(ReadWhole(commandDrive / kUsersFile) == before) << "a dry run wrote USERS.BBS";
  const std::vector<std::string> events = watch.Take();
  const std::string usersHost = commandDrive / kUsersFile;
  EXPECT_NE(std::find(events.begin(), events.end(), "open " + usersHost), events.end())
      << "USERS.BBS was not even opened";
  for (const std::string& event : events)
    EXPECT_TRUE(event.starts_with("open ")) << "a dry run wrote: " << event;

  // The pass itself.
  const CommandRun pass = RunCommand(CommandOptions(commandDrive, cwd, state, c.args));
  EXPECT_EQ(pass.exitStatus(), 0) << DescribeStatus(pass.status) << "\n" << pass.err;
  EXPECT_EQ(pass.err, "");
  EXPECT_NE(ParseLogLine(pass.out).number, 0u) << pass.out;
  EXPECT_EQ(ParseLogLine(pass.out).rest, c.words + ": " + std::to_string(kUsers) + " processed, " +
                                             std::to_string(screenQualifying) + " qualifying, " +
                                             std::to_string(flipped) + " changed; complete\n");
  const std::string afterCommand = ReadWhole(commandDrive / kUsersFile);
  EXPECT_TRUE(afterCommand == afterScreen) << "the two passes left different bytes";
  EXPECT_TRUE(ReadWhole(commandDrive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";
  EXPECT_TRUE(ReadWhole(commandDrive / kConfigFile) == config) << "CONFIG.EZY changed";
  EXPECT_EQ(afterCommand.substr(kUsers * kRecord), std::string(kRemainder, '\x5a'));
  // The pass kept its journal, as an interactive pass does: --history lists it, and its undo
  // gives USERS.BBS back byte for byte.
  const CommandRun history = RunCommand(CommandOptions(commandDrive, cwd, state, {"--history"}));
  EXPECT_EQ(history.exitStatus(), 0) << history.err;
  EXPECT_NE(history.out.find("complete  " + std::to_string(kUsers) + " processed, " +
                             std::to_string(screenQualifying) + " qualifying, " +
                             std::to_string(flipped) + " changed  "),
            std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find(" (C:\\EZY\\USERBASE\\USERS.BBS):\n"), std::string::npos)
      << history.out;
  const CommandRun undo = RunCommand(CommandOptions(commandDrive, cwd, state, {"--undo", "--yes"}));
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_TRUE(ReadWhole(commandDrive / kUsersFile) == before) << "the undo did not restore it";

  // An invert flips every qualifying record; an add or a remove meets some that hold the value
  // already, which qualify without changing. A fixture where none did would prove little.
  EXPECT_GT(flipped, 0u);
  if (c.args[0] == "--invert") {
    EXPECT_EQ(flipped, static_cast<size_t>(screenQualifying));
  } else {
    EXPECT_LT(flipped, static_cast<size_t>(screenQualifying))
        << "no qualifying record held its flag already";
  }
  if (c.args.size() > 2) {
    EXPECT_LT(screenQualifying, static_cast<long>(kUsers));
  }
}

INSTANTIATE_TEST_SUITE_P(EachOperationAndCondition, CommandPassTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The interactive program with --dry-run: each screen it shows is the normal run's but for row 4,
// the run counts as it would, and nothing is written: USERS.BBS is opened for reading only.
TEST(InteractiveDryRun, ScreensAreTheNormalRunsButForRowFourAndNothingIsWritten) {
  for (const PassCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir normalDrive;
    TempDir dryDrive;
    MakeBase(normalDrive);
    MakeBase(dryDrive);
    MakeOld(dryDrive / kUsersFile);
    const auto listing = Listing(dryDrive.path());
    const std::string before = ReadWhole(dryDrive / kUsersFile);

    const Interactive normal = RunInteractive(normalDrive, c.answers, false);
    const Interactive dry = RunInteractive(dryDrive, c.answers, true);
    ASSERT_EQ(normal.end.status, 0) << normal.end.message;
    ASSERT_EQ(dry.end.status, 0) << dry.end.message;
    ASSERT_EQ(dry.screens.size(), normal.screens.size());
    for (size_t s = 0; s < dry.screens.size(); ++s) {
      SCOPED_TRACE("screen " + std::to_string(s));
      for (int row = 1; row <= kScreenRows; ++row) {
        if (row == 4 && TrimmedRow(normal.screens[s], 4) ==
                            "Changes one flag of every user, or of the users that match a "
                            "condition.") {
          EXPECT_EQ(TrimmedRow(dry.screens[s], 4), kDryRunNotice);
          continue;
        }
        EXPECT_EQ(TrimmedRow(dry.screens[s], row), TrimmedRow(normal.screens[s], row))
            << "row " << row << ScreenDump(dry.screens[s]);
      }
      EXPECT_EQ(dry.screens[s].cursorRow, normal.screens[s].cursorRow);
      EXPECT_EQ(dry.screens[s].cursorColumn, normal.screens[s].cursorColumn);
    }
    EXPECT_EQ(TrimmedRow(dry.screens.front(), 4), kDryRunNotice);
    EXPECT_LE(std::string(kDryRunNotice).size(), 80u);

    EXPECT_TRUE(ReadWhole(dryDrive / kUsersFile) == before) << "the dry run wrote USERS.BBS";
    EXPECT_EQ(Listing(dryDrive.path()), listing);
    EXPECT_FALSE(ReadWhole(normalDrive / kUsersFile) == before) << "the normal run wrote nothing";
    for (const std::string& open : dry.opens)
      EXPECT_TRUE(open.starts_with("read ")) << "the dry run opened " << open;
    EXPECT_NE(std::find(dry.opens.begin(), dry.opens.end(), std::string("read ") + kUsersName),
              dry.opens.end());
  }
}

// Started from a terminal, a pass still needs nothing of it: a pass shorter than a second writes
// its line and nothing else (no progress, no escape sequence), and the terminal's modes stay.
TEST(CommandPassOnATerminal, AShortPassWritesItsLineAndLeavesTheTerminal) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  MakeBase(drive);
  PtyProcess::Options options;
  options.argv = {BinaryPath(), "--add", "B3", "--level", "20000", "--dry-run"};
  options.environment = {{"TAGSMITH_DRIVE_C", drive.path()}, {"EZY", "C:\\EZY"}};
  options.currentDirectory = cwd.path();
  PtyProcess process(options);
  const std::optional<int> status = process.Wait(60000);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  const std::string& output = process.output();
  EXPECT_TRUE(ParseLogLine(output).rest.starts_with(
      "add Flag B # 3 for all users in C:\\EZY\\USERBASE\\USERS.BBS "
      "based on security level equal to or greater than 20000: 1200 "
      "processed, "))
      << output;
  EXPECT_TRUE(output.ends_with(" would change; complete\r\n")) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find("\r\n"), output.size() - 2) << output;
  EXPECT_TRUE(SameModes(process.initialModes(), process.modes()));
}

// The real program's command line reaches the full-screen program: --dry-run shows its notice on
// row 4 and writes nothing, however the pass counts, and --ezy names the EzyCom directory when
// neither TAGSMITH.CFG nor EZY does. No journal is made by the dry run.
TEST(InteractiveDryRun, OnTheRealTerminalRowFourSaysSoAndNothingIsWritten) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  TempDir state;
  MakeBase(drive);
  MakeOld(drive / kUsersFile);
  const auto listing = Listing(drive.path());
  ProgramOnPty program(drive, cwd, [&](PtyProcess::Options& options) {
    options.argv.insert(options.argv.end(), {"--dry-run", "--ezy", "C:\\EZY"});
    std::erase_if(options.environment,
                  [](const auto& variable) { return variable.first == "EZY"; });
    options.environment.push_back({"TAGSMITH_JOURNAL_DIR", state / "journal"});
  });
  ASSERT_TRUE(program.AnswerUpToSummary(60000)) << program.Dump();
  EXPECT_EQ(Trimmed(program.screen().RowText(4)), kDryRunNotice) << program.Dump();
  program.process().Write("y\r");
  ASSERT_TRUE(program.WaitForText("Change more flags", 60000)) << program.Dump();
  // Flag 1 of set A inverted for every user: each counts as changed, none is written.
  EXPECT_TRUE(program.Shows(" 1200  records changed.")) << program.Dump();
  EXPECT_TRUE(program.Shows(" 1200  records processed.")) << program.Dump();
  program.process().Write("n\r");
  const std::optional<int> status = program.process().Wait(60000);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
  EXPECT_EQ(Listing(drive.path()), listing) << "the dry run wrote";
  EXPECT_FALSE(std::filesystem::exists(state / "journal")) << "the dry run made a journal";
}

}  // namespace
}  // namespace tagsmith::testing
