#include "userbase/locate_user_base.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/banner.h"
#include "base/error_numbers.h"
#include "base/program_end.h"
#include "platform/posix_files.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/locating_tree.h"
#include "tests/support/scripted_device.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::ConfigBytes;
using testing::FakeEnvironment;
using testing::ScriptedDevice;
using testing::ScriptExhausted;
using testing::TempDir;
using testing::Trimmed;

const char* const kHelpLines[] = {
    "First I must know where your user base is located.  SET EZY=drive:\\path was",
    "not found in your environment.  This should be set to allow EzyCom to perform",
    "at peak efficiency (see your EzyCom documents)!  You may also specify the full",
    "filename and path by creating a oneline asc file named 'TAGSMITH.CFG' in the",
    "directory as TAGSMITH.EXE.  The one line entry must be the full file name for",
    "your CONFIG.EZY file (eg: D:\\commo\\ezy\\EZYNODE1.CFG",
    "Example path for EzyCom is C:\\EZY.  This is the",
    "default for EzyCom - you may simply hit enter to select this entry...",
};

// The locating tree (locating_tree.h): C:\EZY\CONFIG.EZY names C:\EZY\USERS\ and
// C:\OTHER\CONFIG.EZY names C:\OTHER\, so that the user base found tells which source was used.
// The current directory is a directory of its own.
struct Board {
  Board() { testing::MakeLocatingTree(dir_, environment_); }

  void WriteConfigLine(std::string_view content) { dir_.Write("cwd/TAGSMITH.CFG", content); }

  // The start-up of the program up to the located user base: the cleared screen, the
  // configuration line, the welcome line and the banner, then the locating.
  void Locate() {
    console_.ClearScreen();
    locator_.ReadConfigLine();
    console_.MoveCursor(1, 1);
    console_.ShowLine(kWelcomeLine);
    ShowBanner(console_);
    locator_.LocateUserBase(paths_);
  }

  // Runs the start-up until the operator is asked and the script has no answer left; returns
  // whether it was asked.
  bool LocateUntilAsked() {
    try {
      Locate();
    } catch (const ScriptExhausted&) {
      return true;
    }
    return false;
  }

  void ExpectHelpFrom(int firstRow) {
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE("help line " + std::to_string(i + 1));
      EXPECT_EQ(Trimmed(console_.RowText(firstRow + i)), kHelpLines[i]);
    }
    EXPECT_EQ(Trimmed(console_.RowText(firstRow + 8)), "");
    EXPECT_EQ(Trimmed(console_.RowText(firstRow + 9)), "Please enter the path for EzyCom?");
    EXPECT_EQ(console_.cursorRow(), firstRow + 9);
  }

  TempDir dir_;
  FakeEnvironment environment_;
  PosixFileSystem files_{environment_, true, dir_ / "cwd"};
  ScriptedDevice device_;
  Console console_{device_};
  ErrorTrap trap_;
  UserBaseLocator locator_{console_, files_, environment_, trap_};
  UserBasePaths paths_;
};

class LocateUserBaseTest : public ::testing::Test, public Board {};

TEST_F(LocateUserBaseTest, SourcesAndTheirPrecedence) {
  struct Case {
    const char* what;
    std::optional<std::string> configLine;  // TAGSMITH.CFG, when there is one
    std::optional<std::string> ezy;         // the variable EZY, when set
    std::vector<std::string> answers;       // to "Please enter the path for EzyCom"
    std::string usersPath;
  };
  const Case cases[] = {
      {"TAGSMITH.CFG over EZY", "C:\\EZY\r\n", "C:\\OTHER", {}, "C:\\EZY\\USERS\\USERS.BBS"},
      {"a final backslash", "C:\\EZY\\\r\n", {}, {}, "C:\\EZY\\USERS\\USERS.BBS"},
      {"lower case, a line feed alone", "c:\\ezy\n", {}, {}, "C:\\EZY\\USERS\\USERS.BBS"},
      {"up to the comma", "C:\\OTHER, old\r\n", "C:\\EZY", {}, "C:\\OTHER\\USERS.BBS"},
      {"blanks before", "   C:\\OTHER\r\n", {}, {}, "C:\\OTHER\\USERS.BBS"},
      {"EZY without TAGSMITH.CFG", {}, "C:\\OTHER", {}, "C:\\OTHER\\USERS.BBS"},
      {"EZY with blanks in front", {}, "  C:\\OTHER", {}, "C:\\OTHER\\USERS.BBS"},
      {"no source: asked", {}, {}, {"C:\\OTHER"}, "C:\\OTHER\\USERS.BBS"},
      {"EZY empty: asked", {}, "", {"C:\\OTHER"}, "C:\\OTHER\\USERS.BBS"},
      {"EZY of blanks: asked", {}, "   ", {"C:\\OTHER\\"}, "C:\\OTHER\\USERS.BBS"},
      {"an empty answer is C:\\EZY", {}, {}, {""}, "C:\\EZY\\USERS\\USERS.BBS"},
      {"an answer of blanks is C:\\EZY", {}, {}, {"   "}, "C:\\EZY\\USERS\\USERS.BBS"},
      {"first line empty: EZY ignored",
       "\r\nC:\\EZY\r\n",
       "C:\\EZY",
       {"C:\\OTHER"},
       "C:\\OTHER\\USERS.BBS"},
      {"first line blanks: EZY ignored",
       "   \r\n",
       "C:\\EZY",
       {"C:\\OTHER"},
       "C:\\OTHER\\USERS.BBS"},
      {"empty TAGSMITH.CFG: EZY ignored", "", "C:\\EZY", {"C:\\OTHER"}, "C:\\OTHER\\USERS.BBS"},
      {"missing directory: asked again",
       "C:\\NOWHERE\r\n",
       "C:\\EZY",
       {"D:\\NOWHERE", "C:\\OTHER"},
       "C:\\OTHER\\USERS.BBS"},
      {"drive without variable: asked", {}, "Q:\\EZY", {"C:\\OTHER"}, "C:\\OTHER\\USERS.BBS"},
      {"a comma in the answer is refused",
       {},
       {},
       {"C:\\EZY,X", "C:\\OTHER"},
       "C:\\OTHER\\USERS.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board fresh;  // each case on its own tree, screen and trap
    if (c.configLine) fresh.WriteConfigLine(*c.configLine);
    if (c.ezy) fresh.environment_.Set("EZY", *c.ezy);
    for (const std::string& answer : c.answers) fresh.device_.Answer(answer);
    ASSERT_NO_THROW(fresh.Locate());
    EXPECT_EQ(fresh.paths_.usersPath, c.usersPath);
    EXPECT_EQ(fresh.device_.keysLeft(), 0u);  // every answer was asked for
  }
}

TEST_F(LocateUserBaseTest, TheConfigLineIsReadWithoutShowingAnything) {
  WriteConfigLine("\"C:\\EZY, OLD  \"\r\n");
  console_.ClearScreen();
  locator_.ReadConfigLine();
  EXPECT_TRUE(locator_.configLineRead());
  EXPECT_EQ(locator_.basePath(), "C:\\EZY, OLD  ");
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(console_.RowText(row)), "");
}

TEST_F(LocateUserBaseTest, WithoutTagsmithCfgTheConfigLineIsNotRead) {
  locator_.ReadConfigLine();
  EXPECT_FALSE(locator_.configLineRead());
  EXPECT_EQ(locator_.basePath(), "");
  EXPECT_EQ(trap_.LastErrorCode, kFileNotFound);
}

TEST_F(LocateUserBaseTest, ATagsmithCfgThatCannotBeReadStillKeepsEzyOut) {
  dir_.MakeDir("cwd/TAGSMITH.CFG");
  locator_.ReadConfigLine();
  EXPECT_TRUE(locator_.configLineRead());
  EXPECT_EQ(locator_.basePath(), "");
  EXPECT_EQ(trap_.LastErrorCode, kBadFileNameOrNumber);
}

TEST_F(LocateUserBaseTest, AQuotedDirectoryKeepsCommasAndBlanks) {
  dir_.Write("c/EZY, OLD/CONFIG.EZY", ConfigBytes(std::string("C:\\OLD\\\0", 8)));
  WriteConfigLine("\"C:\\EZY, OLD\"\r\n");
  Locate();
  EXPECT_EQ(paths_.usersPath, "C:\\OLD\\USERS.BBS");
}

TEST_F(LocateUserBaseTest, TheDriveRootHoldsConfigEzy) {
  dir_.Write("c/CONFIG.EZY", ConfigBytes(std::string("C:\\BBS\\\0", 8)));
  WriteConfigLine("C:\\\r\n");
  Locate();
  EXPECT_EQ(locator_.basePath(), "C:\\CONFIG.EZY");
  EXPECT_EQ(paths_.usersPath, "C:\\BBS\\USERS.BBS");
}

TEST_F(LocateUserBaseTest, AFileNameInTagsmithCfgIsTakenAsADirectory) {
  dir_.Write("d/commo/ezy/EZYNODE1.CFG/CONFIG.EZY", ConfigBytes(std::string("D:\\N1\\\0", 7)));
  WriteConfigLine("D:\\commo\\ezy\\EZYNODE1.CFG\r\n");
  Locate();
  EXPECT_EQ(locator_.basePath(), "D:\\commo\\ezy\\EZYNODE1.CFG\\CONFIG.EZY");
  EXPECT_EQ(paths_.usersPath, "D:\\N1\\USERS.BBS");
}

// The help text advises the full name of the configuration file; a text that names an existing
// regular file is read as the configuration file, from every source, and shows nothing more than
// a directory would. A text that names no file still gets CONFIG.EZY.
TEST(LocateConfigFileByName, AnExistingFileIsTheConfigurationFile) {
  struct Case {
    const char* what;
    std::optional<std::string> configLine;
    std::optional<std::string> ezy;
    std::vector<std::string> answers;
    std::string basePath;  // the configuration file read
    std::string usersPath;
  };
  const Case cases[] = {
      {"TAGSMITH.CFG names the file",
       "D:\\commo\\ezy\\EZYNODE1.CFG\r\n",
       {},
       {},
       "D:\\commo\\ezy\\EZYNODE1.CFG",
       "D:\\N1\\USERS.BBS"},
      {"in other case, a final backslash",
       "d:\\COMMO\\EZY\\ezynode1.cfg\\\r\n",
       {},
       {},
       "d:\\COMMO\\EZY\\ezynode1.cfg",
       "D:\\N1\\USERS.BBS"},
      {"EZY names the file",
       {},
       "D:\\commo\\ezy\\EZYNODE1.CFG",
       {},
       "D:\\commo\\ezy\\EZYNODE1.CFG",
       "D:\\N1\\USERS.BBS"},
      {"EZY names CONFIG.EZY itself",
       {},
       "C:\\EZY\\CONFIG.EZY",
       {},
       "C:\\EZY\\CONFIG.EZY",
       "C:\\EZY\\USERS\\USERS.BBS"},
      {"the operator names the file",
       {},
       {},
       {"D:\\commo\\ezy\\EZYNODE1.CFG"},
       "D:\\commo\\ezy\\EZYNODE1.CFG",
       "D:\\N1\\USERS.BBS"},
      // Directories keep their CONFIG.EZY, and CONFIG.1 still stands in for it.
      {"a directory", {}, "C:\\EZY", {}, "C:\\EZY\\CONFIG.EZY", "C:\\EZY\\USERS\\USERS.BBS"},
      {"a directory with CONFIG.1", {}, "C:\\NODE", {}, "C:\\NODE\\CONFIG.1", "C:\\N\\USERS.BBS"},
      // Any regular file: one too short for the field reads as NUL bytes.
      {"a file of another kind", {}, "C:\\DIR3", {}, "C:\\DIR3", "USERS.BBS"},
      // A file that is not there: CONFIG.EZY is appended, nothing is found, the operator is asked.
      {"a missing file",
       {},
       "D:\\commo\\ezy\\EZYNODE2.CFG",
       {"C:\\OTHER"},
       "C:\\OTHER\\CONFIG.EZY",
       "C:\\OTHER\\USERS.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.dir_.Write("d/commo/ezy/EZYNODE1.CFG", ConfigBytes(std::string("D:\\N1\\\0", 7)));
    if (c.configLine) board.WriteConfigLine(*c.configLine);
    if (c.ezy) board.environment_.Set("EZY", *c.ezy);
    for (const std::string& answer : c.answers) board.device_.Answer(answer);
    ASSERT_NO_THROW(board.Locate());
    EXPECT_EQ(board.locator_.basePath(), c.basePath);
    EXPECT_EQ(board.paths_.usersPath, c.usersPath);
    EXPECT_EQ(board.device_.keysLeft(), 0u);
    if (c.answers.empty()) {
      for (int row = 10; row <= 25; ++row) EXPECT_EQ(Trimmed(board.console_.RowText(row)), "");
    }
  }
}

TEST_F(LocateUserBaseTest, TheDirectoryFieldIsWhatTheFileHoldsUpToItsEndOrItsNul) {
  struct Case {
    std::string bytes;
    std::string usersPath;
    std::string usersExtPath;
  };
  const Case cases[] = {
      // 771 bytes: the 13 bytes from offset 758 are the directory, the missing 47 count as NUL.
      {ConfigBytes("C:\\EZY\\USERS\\", 771), "C:\\EZY\\USERS\\USERS.BBS",
       "C:\\EZY\\USERS\\USERSEXT.BBS"},
      {ConfigBytes("C:\\EZY\\USERS\\", 700), "USERS.BBS", "USERSEXT.BBS"},
      {ConfigBytes("C:\\EZY\\USERS\\", 758), "USERS.BBS", "USERSEXT.BBS"},
      {ConfigBytes("C:\\EZY\\USERS", 771), "C:\\EZY\\USERSUSERS.BBS", "C:\\EZY\\USERSUSERSEXT.BBS"},
      {ConfigBytes(std::string("C:\\A\\\0C:\\B\\", 11)), "C:\\A\\USERS.BBS", "C:\\A\\USERSEXT.BBS"},
      {ConfigBytes(std::string(59, 'X')), std::string(59, 'X') + "USERS.BBS",
       std::string(59, 'X') + "USERSEXT.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.bytes.size()) + " bytes, expecting " + c.usersPath);
    dir_.Write("c/EZY/CONFIG.EZY", c.bytes);
    UserBaseLocator locator(console_, files_, environment_, trap_);
    environment_.Set("EZY", "C:\\EZY");
    UserBasePaths paths;
    locator.LocateUserBase(paths);
    EXPECT_EQ(paths.usersPath, c.usersPath);
    EXPECT_EQ(paths.usersExtPath, c.usersExtPath);
  }
}

TEST_F(LocateUserBaseTest, AFieldWithoutNulEndsTheProgram) {
  dir_.Write("c/EZY/CONFIG.EZY", ConfigBytes(std::string(60, 'X'), 818));
  WriteConfigLine("C:\\EZY\r\n");
  try {
    Locate();
    FAIL() << "the program went on";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.message.find("Illegal function call"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("C:\\EZY\\CONFIG.EZY"), std::string::npos) << end.message;
  }
  EXPECT_EQ(trap_.LastErrorCode, kIllegalFunctionCall);
  EXPECT_EQ(paths_.usersPath, "");
}

TEST_F(LocateUserBaseTest, ConfigOneStandsInForAMissingConfigEzy) {
  WriteConfigLine("C:\\NODE\r\n");
  Locate();
  EXPECT_EQ(locator_.basePath(), "C:\\NODE\\CONFIG.1");
  EXPECT_EQ(paths_.usersPath, "C:\\N\\USERS.BBS");
}

TEST_F(LocateUserBaseTest, ADirectoryWhereTheFileShouldBeLeadsBackToTheQuestion) {
  struct Case {
    const char* directory;
  };
  // DIR1: the name itself is a directory; DIR2: no CONFIG.EZY, and CONFIG.1 is a directory;
  // DIR3\EZY: a file (DIR3) where a directory on the way should be.
  for (const char* directory : {"C:\\DIR1", "C:\\DIR2", "C:\\DIR3\\EZY"}) {
    SCOPED_TRACE(directory);
    UserBaseLocator locator(console_, files_, environment_, trap_);
    environment_.Set("EZY", directory);
    device_.Answer("C:\\OTHER");
    UserBasePaths paths;
    locator.LocateUserBase(paths);
    EXPECT_EQ(paths.usersPath, "C:\\OTHER\\USERS.BBS");
    EXPECT_EQ(device_.keysLeft(), 0u);
  }
}

TEST_F(LocateUserBaseTest, TheHelpTextFollowsTheFirstBanner) {
  EXPECT_TRUE(LocateUntilAsked());
  EXPECT_EQ(Trimmed(console_.RowText(1)), kWelcomeLine);
  ExpectHelpFrom(10);
}

TEST_F(LocateUserBaseTest, AfterAnAnswerTheHelpTextStartsOnACleanScreen) {
  device_.Answer("C:\\NOWHERE");
  EXPECT_TRUE(LocateUntilAsked());
  ExpectHelpFrom(1);
  for (int row = 11; row <= 25; ++row) EXPECT_EQ(Trimmed(console_.RowText(row)), "");
}

TEST_F(LocateUserBaseTest, AUsableFirstSourceShowsNothing) {
  environment_.Set("EZY", "C:\\EZY");
  Locate();
  for (int row = 10; row <= 25; ++row) EXPECT_EQ(Trimmed(console_.RowText(row)), "");
  EXPECT_EQ(console_.cursorRow(), 10);
  EXPECT_EQ(console_.cursorColumn(), 1);
}

TEST_F(LocateUserBaseTest, AReadOnlyConfigEzyIsReadNormally) {
  dir_.Chmod("", 0755);
  dir_.Chmod("c", 0755);
  dir_.Chmod("c/EZY", 0555);
  dir_.Chmod("c/EZY/CONFIG.EZY", 0444);
  dir_.Chmod("cwd", 0755);
  environment_.Set("EZY", "C:\\EZY");
  std::string before = dir_.Read("c/EZY/CONFIG.EZY");
  std::optional<int> found = testing::RunAsNobody([&] {
    Locate();
    return paths_.usersPath == "C:\\EZY\\USERS\\USERS.BBS" ? 1 : 0;
  });
  if (!found) GTEST_SKIP() << "privileges cannot be dropped";
  EXPECT_EQ(*found, 1);
  EXPECT_EQ(dir_.Read("c/EZY/CONFIG.EZY"), before);
}

}  // namespace
}  // namespace tagsmith

namespace tagsmith {
namespace {

using Cause = FileSystem::NameCause;

std::string CauseName(Cause cause) {
  switch (cause) {
    case Cause::kFound:
      return "found";
    case Cause::kDriveNotMapped:
      return "drive not mapped";
    case Cause::kNoSuchFile:
      return "no such file";
    case Cause::kNoSuchFolder:
      return "no such folder";
    case Cause::kNotAFolder:
      return "not a folder";
    case Cause::kAccessRefused:
      return "access refused";
    case Cause::kFolder:
      return "folder";
    case Cause::kNotRegular:
      return "not regular";
    case Cause::kBadName:
      return "bad name";
    case Cause::kUnknown:
      break;
  }
  return "unknown";
}

// Each name tried, as "NAME: cause", the host path checked against the tree.
std::vector<std::string> Tried(const UserBaseLocator& locator, const TempDir& dir) {
  std::vector<std::string> tried;
  for (const UserBaseLocator::Attempt& attempt : locator.attempts()) {
    std::string line = attempt.dosName + ": " + CauseName(attempt.report.cause);
    if (attempt.report.cause == Cause::kDriveNotMapped) line += " " + attempt.report.variable;
    if (!attempt.report.hostPath.empty() && !attempt.report.hostPath.starts_with(dir.path()))
      line += " (host path " + attempt.report.hostPath + " outside the tree)";
    if (attempt.report.cause != Cause::kDriveNotMapped && attempt.report.hostPath.empty())
      line += " (no host path)";
    tried.push_back(line);
  }
  return tried;
}

// The locating without an operator, on the locating tree: where the operator would be asked it
// gives up, and every name it tried is kept with what the host holds there.
TEST(LocateWithoutOperator, EndsWhereTheOperatorWouldBeAskedAndKeepsEachNameTried) {
  using Source = UserBaseLocator::Source;
  const std::string kFolder = "(a folder)";  // TAGSMITH.CFG made a folder
  struct Case {
    const char* what;
    std::optional<std::string> commandLine;  // --ezy
    std::optional<std::string> configLine;   // TAGSMITH.CFG
    std::optional<std::string> ezy;
    bool found;
    Source source;
    std::vector<std::string> tried;  // "{dir}" stands for the tree's folder
    // TAGSMITH.CFG of the configuration folder: under XDG_CONFIG_HOME ("xdg") or HOME ("home").
    const char* folder = nullptr;
    std::string folderLine = {};
  };
  const Case cases[] = {
      {"EZY found",
       {},
       {},
       "C:\\EZY",
       true,
       Source::kEnvironment,
       {"TAGSMITH.CFG: no such file", "C:\\EZY\\CONFIG.EZY: found"}},
      {"TAGSMITH.CFG found, EZY not looked at",
       {},
       "C:\\OTHER\r\n",
       "Q:\\EZY",
       true,
       Source::kConfigLine,
       {"TAGSMITH.CFG: found", "C:\\OTHER\\CONFIG.EZY: found"}},
      {"the command line before TAGSMITH.CFG, which is not opened",
       "C:\\OTHER",
       "C:\\EZY\r\n",
       "C:\\EZY",
       true,
       Source::kCommandLine,
       {"C:\\OTHER\\CONFIG.EZY: found"}},
      {"CONFIG.1 stands in",
       {},
       {},
       "C:\\NODE",
       true,
       Source::kEnvironment,
       {"TAGSMITH.CFG: no such file", "C:\\NODE\\CONFIG.EZY: no such file",
        "C:\\NODE\\CONFIG.1: found"}},
      // Nothing names the EzyCom directory: C:\EZY, as the operator's empty answer is.
      {"nowhere: the default",
       {},
       {},
       {},
       true,
       Source::kDefault,
       {"TAGSMITH.CFG: no such file", "C:\\EZY\\CONFIG.EZY: found"}},
      {"nowhere, and nothing at the default",
       {},
       {},
       {},
       false,
       Source::kDefault,
       {"TAGSMITH.CFG: no such file", "C:\\EZY\\CONFIG.EZY: no such folder"},
       "nodefault"},
      // TAGSMITH.CFG of the configuration folder, after the current directory's.
      {"TAGSMITH.CFG of XDG_CONFIG_HOME",
       {},
       {},
       "Q:\\EZY",
       true,
       Source::kConfigLine,
       {"TAGSMITH.CFG: no such file", "{dir}/xdg/tagsmith/TAGSMITH.CFG: found",
        "C:\\OTHER\\CONFIG.EZY: found"},
       "xdg",
       "C:\\OTHER\r\n"},
      {"TAGSMITH.CFG of ~/.config",
       {},
       {},
       {},
       true,
       Source::kConfigLine,
       {"TAGSMITH.CFG: no such file", "{dir}/home/.config/tagsmith/TAGSMITH.CFG: found",
        "C:\\OTHER\\CONFIG.EZY: found"},
       "home",
       "C:\\OTHER\r\n"},
      {"the current directory's TAGSMITH.CFG before the configuration folder's",
       {},
       "C:\\EZY\r\n",
       {},
       true,
       Source::kConfigLine,
       {"TAGSMITH.CFG: found", "C:\\EZY\\CONFIG.EZY: found"},
       "xdg",
       "C:\\OTHER\r\n"},
      {"no configuration folder: the default",
       {},
       {},
       {},
       true,
       Source::kDefault,
       {"TAGSMITH.CFG: no such file", "{dir}/home/.config/tagsmith/TAGSMITH.CFG: no such folder",
        "C:\\EZY\\CONFIG.EZY: found"},
       "home"},
      {"TAGSMITH.CFG with an empty line",
       {},
       "\r\n",
       "C:\\EZY",
       false,
       Source::kConfigLine,
       {"TAGSMITH.CFG: found"}},
      {"an empty --ezy", "", {}, "C:\\EZY", false, Source::kCommandLine, {}},
      {"drive not mapped",
       {},
       {},
       "Q:\\EZY",
       false,
       Source::kEnvironment,
       {"TAGSMITH.CFG: no such file", "Q:\\EZY\\CONFIG.EZY: drive not mapped TAGSMITH_DRIVE_Q",
        "Q:\\EZY\\CONFIG.1: drive not mapped TAGSMITH_DRIVE_Q"}},
      {"no such folder",
       "C:\\NOWHERE",
       {},
       {},
       false,
       Source::kCommandLine,
       {"C:\\NOWHERE\\CONFIG.EZY: no such folder"}},
      {"no such file",
       "C:\\N",
       {},
       {},
       false,
       Source::kCommandLine,
       {"C:\\N\\CONFIG.EZY: no such folder"}},
      {"a file where the folder should be",
       "C:\\DIR3\\EZY",
       {},
       {},
       false,
       Source::kCommandLine,
       {"C:\\DIR3\\EZY\\CONFIG.EZY: not a folder"}},
      {"CONFIG.EZY a folder",
       "C:\\DIR1",
       {},
       {},
       false,
       Source::kCommandLine,
       {"C:\\DIR1\\CONFIG.EZY: folder"}},
      {"CONFIG.1 a folder",
       "C:\\DIR2",
       {},
       {},
       false,
       Source::kCommandLine,
       {"C:\\DIR2\\CONFIG.EZY: no such file", "C:\\DIR2\\CONFIG.1: folder"}},
      {"TAGSMITH.CFG a folder",
       {},
       kFolder,
       "C:\\EZY",
       false,
       Source::kConfigLine,
       {"TAGSMITH.CFG: folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeEnvironment environment;
    testing::MakeLocatingTree(dir, environment);
    if (c.configLine == kFolder) {
      dir.MakeDir("cwd/TAGSMITH.CFG");
    } else if (c.configLine) {
      dir.Write("cwd/TAGSMITH.CFG", *c.configLine);
    }
    if (c.ezy) environment.Set("EZY", *c.ezy);
    const std::string folder = c.folder ? c.folder : "";
    if (folder == "xdg") {
      environment.Set("XDG_CONFIG_HOME", dir / "xdg");
      if (!c.folderLine.empty()) dir.Write("xdg/tagsmith/TAGSMITH.CFG", c.folderLine);
    } else if (folder == "home") {
      environment.Set("HOME", dir / "home");
      dir.MakeDir("home");
      if (!c.folderLine.empty()) dir.Write("home/.config/tagsmith/TAGSMITH.CFG", c.folderLine);
    } else if (folder == "nodefault") {
      environment.Set("TAGSMITH_DRIVE_C", dir / "home");
    }
    PosixFileSystem files(environment, true, dir / "cwd");
    ErrorTrap trap;
    UserBaseLocator locator(files, environment, trap);
    if (c.commandLine) locator.SetCommandLineDirectory(*c.commandLine);
    locator.ReadConfigLine();
    UserBasePaths paths;
    EXPECT_EQ(locator.LocateWithoutOperator(paths), c.found);
    EXPECT_EQ(locator.source(), c.source);
    std::vector<std::string> tried = c.tried;
    for (std::string& line : tried)
      if (line.starts_with("{dir}")) line.replace(0, 5, dir.path());
    EXPECT_EQ(Tried(locator, dir), tried);
    EXPECT_EQ(paths.usersPath.empty(), !c.found);
  }
}

// The host's refusal, as a user whom the permissions hold (root reads everything).
TEST(LocateWithoutOperator, AFolderThatMayNotBeReadIsAccessRefused) {
  TempDir dir;
  FakeEnvironment environment;
  testing::MakeLocatingTree(dir, environment);
  dir.Chmod("", 0755);
  dir.Chmod("c", 0755);
  dir.Chmod("cwd", 0755);
  dir.Chmod("c/EZY", 0700);
  environment.Set("EZY", "C:\\EZY");
  std::optional<int> outcome = testing::RunAsNobody([&] {
    PosixFileSystem files(environment, true, dir / "cwd");
    ErrorTrap trap;
    UserBaseLocator locator(files, environment, trap);
    locator.ReadConfigLine();
    UserBasePaths paths;
    if (locator.LocateWithoutOperator(paths)) return 1;
    const auto& attempts = locator.attempts();
    return attempts.size() == 2 && attempts[1].dosName == "C:\\EZY\\CONFIG.EZY" &&
                   attempts[1].report.cause == Cause::kAccessRefused
               ? 0
               : 2;
  });
  if (!outcome) GTEST_SKIP() << "privileges cannot be dropped";
  EXPECT_EQ(*outcome, 0) << "1: located anyway; 2: another cause or other names";
}

// The interactive locating keeps the same list, the operator's answers included.
TEST(LocateWithOperator, TheNamesTriedIncludeTheAnswers) {
  Board board;
  board.environment_.Set("EZY", "Q:\\EZY");
  board.device_.Answer("C:\\OTHER");
  board.Locate();
  EXPECT_EQ(board.locator_.source(), UserBaseLocator::Source::kOperator);
  EXPECT_EQ(
      Tried(board.locator_, board.dir_),
      (std::vector<std::string>{
          "TAGSMITH.CFG: no such file", "Q:\\EZY\\CONFIG.EZY: drive not mapped TAGSMITH_DRIVE_Q",
          "Q:\\EZY\\CONFIG.1: drive not mapped TAGSMITH_DRIVE_Q", "C:\\OTHER\\CONFIG.EZY: found"}));
}

}  // namespace
}  // namespace tagsmith
