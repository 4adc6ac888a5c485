// What the real program does without a terminal when a command line cannot become a pass: a
// usage error opens nothing at all; a user base it cannot find, or a USERS.BBS that is missing
// or may not be written, ends it with each name, host path and reason on standard error before
// anything is read or opened for writing.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "tests/faults/command_fixture.h"
#include "tests/support/child_process.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

struct UsageCase {
  std::vector<std::string> args;
  std::string error;  // the whole of standard error
};

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "tagsmith";
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

// A demo user base of 20 users under a drive folder of its own, with the current directory and
// the state folder that the program runs with.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), 20, 2, &error)) << error;
    before_ = ReadWhole(usersPath_);
  }

  // The real program with `args` over the user base, waited for.
  CommandRun Run(const std::vector<std::string>& args) const {
    return RunCommand(CommandOptions(drive_, cwd_, state_, args));
  }

  TempDir drive_;
  TempDir cwd_;
  TempDir state_;
  const std::string usersPath_ = drive_ / kUsersFile;
  std::string before_;  // USERS.BBS as made
};

class CommandLineUsage : public CommandLineTest {};
class CommandLinePass : public CommandLineTest {};
class CommandLineCheck : public CommandLineTest {};

// Each kind of usage error, through the real program: one line on standard error naming the
// option and what is wrong with a pointer to --help, exit status 2, and not one file or folder
// of the current directory or the user base opened, not even TAGSMITH.CFG.
TEST_F(CommandLineUsage, EachKindOfErrorIsOneLineWithStatusTwoAndOpensNothing) {
  const std::string help = "; try 'tagsmith --help'\n";
  const UsageCase cases[] = {
      {{"--frobnicate"}, "tagsmith: unknown argument '--frobnicate'" + help},
      // A terminal's title sequence in an argument stays text.
      {{"--\x1b]0;owned\x07"}, "tagsmith: unknown argument '--\\x1b]0;owned\\x07'" + help},
      {{"--add", "B3", "--invert", "B3"},
       "tagsmith: option --invert: flag B3 is named twice" + help},
      {{"--add", "B3", "--level", "10", "--level", "20"},
       "tagsmith: option --level: given twice" + help},
      {{"--add", "B3", "--born-after", "19700229"},
       "tagsmith: option --born-after: '19700229' is not a date of the calendar (YYYYMMDD)" + help},
      {{"--born-by", "19700101"},
       "tagsmith: option --born-by needs one of --add, --remove and --invert" + help},
      {{"--remove", "E1"}, "tagsmith: option --remove: flag set 'E' is not one of A to D" + help},
      {{"--invert", "A9"},
       "tagsmith: option --invert: flag number '9' of 'A9' is not one of 1 to 8" + help},
      {{"--add", "B3", "--level", "70000"},
       "tagsmith: option --level: '70000' is not a whole number from 0 to 65535" + help},
      {{"--add", "B3", "--level", "2.5"},
       "tagsmith: option --level: '2.5' is not a whole number from 0 to 65535" + help},
      {{"--add", "B3", "--born-by", "1970-01-01"},
       "tagsmith: option --born-by: '1970-01-01' is not a date of 8 digits (YYYYMMDD)" + help},
      {{"--add", "B3", "--group", "AB"},
       "tagsmith: option --group: 'AB' is not one letter A to Z" + help},
      {{"--dry-run", "--undo"}, "tagsmith: option --dry-run cannot be combined with --undo" + help},
      {{"--check", "--add", "B3"},
       "tagsmith: option --check cannot be combined with a pass (--add, --remove, --invert)" +
           help},
  };
  cwd_.Write("TAGSMITH.CFG", "C:\\EZY\r\n");
  const auto listing = Listing(drive_.path());
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    OpenWatch watch;
    ASSERT_TRUE(watch.ok());
    for (const std::string& folder :
         {cwd_.path(), drive_.path(), drive_ / "EZY", drive_ / "EZY/USERBASE"})
      watch.Watch(folder);
    const CommandRun run = Run(c.args);
    EXPECT_EQ(run.exitStatus(), 2) << DescribeStatus(run.status);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> events = watch.Take();
    EXPECT_TRUE(events.empty()) << "opened: " << events.front();
  }
  EXPECT_EQ(Listing(drive_.path()), listing);
}

// Where the interactive program would ask the operator, the pass ends: exit status 1, the names
// tried with their host paths and reasons, and nothing opened for writing anywhere.
TEST_F(CommandLinePass, AUserBaseNotFoundEndsWithEachNameTriedAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* configLine;          // TAGSMITH.CFG, or null for none
    std::vector<std::string> lines;  // of standard error; <drive>, <cwd> and <home> stand for
                                     // the folders
  };
  const Case cases[] = {
      {"--ezy names a folder that is not there",
       {"--ezy", "C:\\NOWHERE", "--add", "B3"},
       nullptr,
       {"tagsmith: --ezy names the EzyCom directory C:\\NOWHERE, where no configuration file can "
        "be read; nothing was changed",
        "tagsmith: C:\\NOWHERE\\CONFIG.EZY -> <drive>/NOWHERE/CONFIG.EZY: no such folder",
        "tagsmith: 'tagsmith --check' shows where the user base is looked for"}},
      {"a drive that is not mapped",
       {"--ezy", "Q:\\EZY", "--remove", "a1", "--level", "5"},
       nullptr,
       {"tagsmith: --ezy names the EzyCom directory Q:\\EZY, where no configuration file can be "
        "read; nothing was changed",
        // One line for each distinct cause: CONFIG.1 on the same drive repeats nothing.
        "tagsmith: Q:\\EZY\\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q, or make "
        "<home>/.dosemu/drive_q)",
        "tagsmith: 'tagsmith --check' shows where the user base is looked for"}},
      {"TAGSMITH.CFG with an empty first line, EZY not looked at",
       {"--invert", "d8"},
       "\r\nC:\\EZY\r\n",
       {"tagsmith: TAGSMITH.CFG names no EzyCom directory; nothing was changed",
        "tagsmith: 'tagsmith --check' shows where the user base is looked for"}},
      {"a directory without CONFIG.EZY or CONFIG.1",
       {"--add", "B3"},
       "C:\\EZY\\USERBASE\r\n",
       {"tagsmith: TAGSMITH.CFG names the EzyCom directory C:\\EZY\\USERBASE, where no "
        "configuration file can be read; nothing was changed",
        "tagsmith: C:\\EZY\\USERBASE\\CONFIG.EZY -> <drive>/EZY/USERBASE/CONFIG.EZY: no such file",
        "tagsmith: 'tagsmith --check' shows where the user base is looked for"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    TempDir cwd;
    TempDir state;
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), 20, 2, &error)) << error;
    if (c.configLine != nullptr) cwd.Write("TAGSMITH.CFG", c.configLine);
    const auto listing = Listing(drive.path());
    OpenWatch watch;
    ASSERT_TRUE(watch.ok());
    watch.Watch(drive / "EZY/USERBASE");
    const CommandRun run = RunCommand(CommandOptions(drive, cwd, state, c.args));
    EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
    EXPECT_EQ(run.out, "");
    std::string expected;
    for (std::string line : c.lines) {
      for (const auto& [word, folder] :
           {std::pair{"<drive>", drive.path()}, {"<cwd>", cwd.path()}, {"<home>", state / "home"}})
        if (const size_t at = line.find(word); at != std::string::npos)
          line.replace(at, std::string_view(word).size(), folder);
      expected += line + "\n";
    }
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(Listing(drive.path()), listing);
    for (const std::string& event : watch.Take())
      EXPECT_TRUE(event.find("USERS") == std::string::npos) << "a user file was touched: " << event;
  }
}

// USERS.BBS missing, or one that may only be read: the pass ends before a record is read,
// naming the file, its host path and why; a dry run of the read-only one runs.
TEST_F(CommandLinePass, AMissingOrUnwritableUsersBbsEndsItBeforeAnythingIsRead) {
  // Missing.
  std::filesystem::rename(usersPath_, usersPath_ + ".away");
  CommandRun run = Run({"--add", "B3"});
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tagsmith: C:\\EZY\\USERBASE\\USERS.BBS is not a valid path/file name: File "
            "not found; C:\\EZY\\USERBASE\\USERS.BBS -> " +
                usersPath_ + ": no such file\n");
  EXPECT_FALSE(std::filesystem::exists(usersPath_)) << "the pass created USERS.BBS";
  std::filesystem::rename(usersPath_ + ".away", usersPath_);

  // The condition reads USERSEXT.BBS, which is missing.
  const std::string extPath = drive_ / kUsersExtFile;
  std::filesystem::rename(extPath, extPath + ".away");
  run = Run({"--add", "B3", "--group", "A"});
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.err,
            "tagsmith: C:\\EZY\\USERBASE\\USERSEXT.BBS is not a valid path/file name: "
            "File not found; C:\\EZY\\USERBASE\\USERSEXT.BBS -> " +
                extPath + ": no such file; --group reads it\n");
  EXPECT_TRUE(ReadWhole(usersPath_) == before_);
  std::filesystem::rename(extPath + ".away", extPath);

  // May only be read, for a user whom the permissions hold.
  drive_.Chmod("", 0755);
  for (const char* folder : {"EZY", "EZY/USERBASE"}) drive_.Chmod(folder, 0755);
  cwd_.Chmod("", 0755);
  state_.Chmod("", 0777);
  ASSERT_EQ(chmod(usersPath_.c_str(), 0444), 0);
  if (!RunAsNobody([] { return 0; })) GTEST_SKIP() << "privileges cannot be dropped";
  std::string why;
  const std::string program = BinaryForNobody(&why);
  if (program.empty()) GTEST_SKIP() << "no copy of the program for nobody: " << why;
  PlainProcess::Options options = CommandOptions(drive_, cwd_, state_, {"--remove", "B3"});
  options.argv[0] = program;
  options.asNobody = true;
  OpenWatch watch;
  ASSERT_TRUE(watch.ok());
  watch.Watch(drive_ / "EZY/USERBASE");
  run = RunCommand(options);
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tagsmith: C:\\EZY\\USERBASE\\USERS.BBS cannot be written; "
            "C:\\EZY\\USERBASE\\USERS.BBS -> " +
                usersPath_ + ": found\n");
  for (const std::string& event : watch.Take())
    EXPECT_FALSE(event.starts_with("close-write") || event.starts_with("modify")) << event;

  options = CommandOptions(drive_, cwd_, state_, {"--remove", "B3", "--dry-run"});
  options.argv[0] = program;
  options.asNobody = true;
  run = RunCommand(options);
  EXPECT_EQ(run.exitStatus(), 0) << DescribeStatus(run.status) << run.err;
  EXPECT_TRUE(run.out.ends_with(" would change; complete\n")) << run.out;
  EXPECT_TRUE(ReadWhole(usersPath_) == before_);
}

// --check as cron or a shell without a terminal runs it: the report on standard output, exit
// status 0 when a pass could run and 1 when not, and no file opened for writing.
TEST_F(CommandLineCheck, ReportsOnStandardOutputAndWritesNothing) {
  const std::string base = drive_ / "EZY/USERBASE";
  const std::string found =
      "EzyCom directory: C:\\EZY (from EZY)\n"
      "  TAGSMITH.CFG -> " +
      cwd_ / "TAGSMITH.CFG" +
      ": no such file\n"
      // The configuration folder's, after the current directory's.
      "  " +
      state_ / "home/.config/tagsmith/TAGSMITH.CFG" +
      ": no such folder\n"
      "  C:\\EZY\\CONFIG.EZY -> " +
      drive_ / "EZY/CONFIG.EZY" +
      ": found\n"
      "USERS.BBS: C:\\EZY\\USERBASE\\USERS.BBS -> " +
      base +
      "/USERS.BBS: found, 20 records, "
      "may be written\n"
      "USERSEXT.BBS: C:\\EZY\\USERBASE\\USERSEXT.BBS -> " +
      base +
      "/USERSEXT.BBS: found, 20 "
      "records, as many as USERS.BBS\n";
  const auto listing = Listing(drive_.path());
  OpenWatch watch;
  ASSERT_TRUE(watch.ok());
  watch.Watch(base);
  CommandRun run = Run({"--check"});
  EXPECT_EQ(run.exitStatus(), 0) << DescribeStatus(run.status);
  EXPECT_EQ(run.out, found + "A pass can run\n");
  EXPECT_EQ(run.err, "");

  // Without USERS.BBS no pass can run.
  std::filesystem::rename(base + "/USERS.BBS", base + "/USERS.OLD");
  run = Run({"--check"});
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_NE(run.out.find("USERS.BBS: C:\\EZY\\USERBASE\\USERS.BBS -> " + base +
                         "/USERS.BBS: no such file\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("No pass can run: USERS.BBS cannot be read\n")) << run.out;
  std::filesystem::rename(base + "/USERS.OLD", base + "/USERS.BBS");
  for (const std::string& event : watch.Take())
    EXPECT_FALSE(event.starts_with("close-write") || event.starts_with("modify") ||
                 event.starts_with("create"))
        << event;
  // The files as they were; the folder's own time shows the test's renames.
  auto files = Listing(drive_.path());
  auto filesBefore = listing;
  std::erase_if(files, [](const auto& entry) { return entry.first.ends_with("/"); });
  std::erase_if(filesBefore, [](const auto& entry) { return entry.first.ends_with("/"); });
  EXPECT_EQ(files, filesBefore);
}

// A pass that writes keeps a journal; when none can be made, nothing is written: the pass ends
// before its first write, naming the error and the journal's path, and says that --no-journal
// runs it without one. A dry run needs none.
TEST_F(CommandLinePass, WithoutAJournalNothingIsWrittenUnlessNoJournalIsGiven) {
  // The journal folder's name is taken by a file.
  state_.Write("journal", "not a folder");

  CommandRun run = Run({"--add", "B3"});
  EXPECT_EQ(run.exitStatus(), 1) << DescribeStatus(run.status);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(state_ / "journal"), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("tagsmith: --no-journal runs the pass without one\n")) << run.err;
  EXPECT_TRUE(ReadWhole(usersPath_) == before_) << "written without a journal";

  run = Run({"--add", "B3", "--dry-run"});
  EXPECT_EQ(run.exitStatus(), 0) << run.err;
  EXPECT_TRUE(ReadWhole(usersPath_) == before_);

  run = Run({"--add", "B3", "--no-journal"});
  EXPECT_EQ(run.exitStatus(), 0) << run.err;
  EXPECT_FALSE(ReadWhole(usersPath_) == before_) << "--no-journal wrote nothing";
  EXPECT_EQ(state_.Read("journal"), "not a folder");
}

}  // namespace
}  // namespace tagsmith::testing
