// tagsmith --check on the locating tests' tree: for each way the user base is found or not, the
// lines it prints and whether it says a pass could run.
#include "app/check_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_files.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/locating_tree.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

struct CheckCase {
  const char* what;
  std::optional<std::string> ezy;         // --ezy
  std::optional<std::string> configLine;  // TAGSMITH.CFG
  std::optional<std::string> variable;    // EZY
  int status;
  std::vector<std::string> lines;  // <c> and <cwd> stand for the folders of drive C: and cwd
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c) {
  return out << c.what;
}

class CheckReportTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckReportTest, SaysWhereItLookedWhatItFoundAndWhetherAPassCanRun) {
  const CheckCase& c = GetParam();
  TempDir dir;
  FakeEnvironment environment;
  testing::MakeLocatingTree(dir, environment);
  if (c.configLine) dir.Write("cwd/TAGSMITH.CFG", *c.configLine);
  if (c.variable) environment.Set("EZY", *c.variable);
  const auto before = dir.Read("c/EZY/USERS/USERS.BBS");
  PosixFileSystem files(environment, true, dir / "cwd");
  Options options;
  options.check = true;
  options.ezy = c.ezy;
  std::vector<std::string> out;
  std::vector<std::string> err;
  const PlainOutput output{[&](std::string_view line) { out.emplace_back(line); },
                           [&](std::string_view line) { err.emplace_back(line); }};
  EXPECT_EQ(RunCheck(options, files, environment, output), c.status);
  std::vector<std::string> expected;
  for (std::string line : c.lines) {
    for (const auto& [word, folder] :
         {std::pair<std::string, std::string>{"<c>", dir / "c"}, {"<cwd>", dir / "cwd"}})
      for (size_t at; (at = line.find(word)) != std::string::npos;)
        line.replace(at, word.size(), folder);
    expected.push_back(line);
  }
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(dir.Read("c/EZY/USERS/USERS.BBS"), before);
}

const std::string kFound = "USERS.BBS: C:\\EZY\\USERS\\USERS.BBS -> <c>/EZY/USERS/USERS.BBS: found";

INSTANTIATE_TEST_SUITE_P(
    LocatingTree, CheckReportTest,
    ::testing::Values(
        CheckCase{
            "found through EZY",
            {},
            {},
            "C:\\EZY",
            0,
            {"EzyCom directory: C:\\EZY (from EZY)",
             "  TAGSMITH.CFG -> <cwd>/TAGSMITH.CFG: no such file",
             "  C:\\EZY\\CONFIG.EZY -> <c>/EZY/CONFIG.EZY: found",
             kFound + ", 3 records, may be written",
             "USERSEXT.BBS: C:\\EZY\\USERS\\USERSEXT.BBS -> <c>/EZY/USERS/USERSEXT.BBS: found, "
             "3 records, as many as USERS.BBS",
             "A pass can run"}},
        CheckCase{
            "found through TAGSMITH.CFG, fewer extension records",
            {},
            "C:\\OTHER\r\n",
            "C:\\EZY",
            0,
            {"EzyCom directory: C:\\OTHER (from TAGSMITH.CFG)",
             "  TAGSMITH.CFG -> <cwd>/TAGSMITH.CFG: found",
             "  C:\\OTHER\\CONFIG.EZY -> <c>/OTHER/CONFIG.EZY: found",
             "USERS.BBS: C:\\OTHER\\USERS.BBS -> <c>/OTHER/USERS.BBS: found, 2 records, may be "
             "written",
             "USERSEXT.BBS: C:\\OTHER\\USERSEXT.BBS -> <c>/OTHER/USERSEXT.BBS: found, 1 "
             "records, fewer than USERS.BBS: the users beyond its end have no date of birth "
             "and no group",
             "A pass can run"}},
        CheckCase{"--ezy first; CONFIG.1 found, but no user files",
                  "C:\\NODE",
                  "C:\\EZY\r\n",
                  {},
                  1,
                  {"EzyCom directory: C:\\NODE (from --ezy)",
                   "  C:\\NODE\\CONFIG.EZY -> <c>/NODE/CONFIG.EZY: no such file",
                   "  C:\\NODE\\CONFIG.1 -> <c>/NODE/config.1: found",
                   "USERS.BBS: C:\\N\\USERS.BBS -> <c>/N/USERS.BBS: no such folder",
                   "USERSEXT.BBS: C:\\N\\USERSEXT.BBS -> <c>/N/USERSEXT.BBS: no such folder",
                   "No pass can run: USERS.BBS cannot be read"}},
        // Nothing names the EzyCom directory: C:\EZY, as the screen's empty answer.
        CheckCase{"nowhere: the default",
                  {},
                  {},
                  {},
                  0,
                  {"EzyCom directory: C:\\EZY (from the default: no --ezy, no TAGSMITH.CFG, and "
                   "EZY is not set)",
                   "  TAGSMITH.CFG -> <cwd>/TAGSMITH.CFG: no such file",
                   "  C:\\EZY\\CONFIG.EZY -> <c>/EZY/CONFIG.EZY: found",
                   kFound + ", 3 records, may be written",
                   "USERSEXT.BBS: C:\\EZY\\USERS\\USERSEXT.BBS -> <c>/EZY/USERS/USERSEXT.BBS: "
                   "found, 3 records, as many as USERS.BBS",
                   "A pass can run"}},
        CheckCase{"TAGSMITH.CFG names none",
                  {},
                  "   \r\n",
                  "C:\\EZY",
                  1,
                  {"EzyCom directory: none, TAGSMITH.CFG names none",
                   "  TAGSMITH.CFG -> <cwd>/TAGSMITH.CFG: found",
                   "No pass can run: the user base is not found (TAGSMITH.CFG names no EzyCom "
                   "directory)"}},
        CheckCase{"drive not mapped",
                  "Q:\\EZY",
                  {},
                  {},
                  1,
                  {"EzyCom directory: Q:\\EZY (from --ezy)",
                   "  Q:\\EZY\\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q)",
                   "  Q:\\EZY\\CONFIG.1: drive Q: is not mapped (set TAGSMITH_DRIVE_Q)",
                   "No pass can run: the user base is not found (--ezy names the EzyCom directory "
                   "Q:\\EZY, where no configuration file can be read)"}},
        CheckCase{"no such folder",
                  {},
                  {},
                  "C:\\NOWHERE",
                  1,
                  {"EzyCom directory: C:\\NOWHERE (from EZY)",
                   "  TAGSMITH.CFG -> <cwd>/TAGSMITH.CFG: no such file",
                   "  C:\\NOWHERE\\CONFIG.EZY -> <c>/NOWHERE/CONFIG.EZY: no such folder",
                   "No pass can run: the user base is not found (EZY names the EzyCom directory "
                   "C:\\NOWHERE, where no configuration file can be read)"}},
        CheckCase{
            "not a folder",
            "C:\\DIR3\\SUB",
            {},
            {},
            1,
            {"EzyCom directory: C:\\DIR3\\SUB (from --ezy)",
             "  C:\\DIR3\\SUB\\CONFIG.EZY -> <c>/DIR3/SUB/CONFIG.EZY: not a folder: a file stands "
             "where a folder of the name should be",
             "No pass can run: the user base is not found (--ezy names the EzyCom directory "
             "C:\\DIR3\\SUB, where no configuration file can be read)"}},
        CheckCase{"a folder where CONFIG.1 should be",
                  "C:\\DIR2",
                  {},
                  {},
                  1,
                  {"EzyCom directory: C:\\DIR2 (from --ezy)",
                   "  C:\\DIR2\\CONFIG.EZY -> <c>/DIR2/CONFIG.EZY: no such file",
                   "  C:\\DIR2\\CONFIG.1 -> <c>/DIR2/CONFIG.1: a folder, not a file",
                   "No pass can run: the user base is not found (--ezy names the EzyCom directory "
                   "C:\\DIR2, where no configuration file can be read)"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// What the locating tree cannot show as root: a folder that may not be entered, and a USERS.BBS
// that may only be read, each as a user whom the permissions hold.
TEST(CheckReport, AccessRefusedAndAUsersBbsThatMayOnlyBeRead) {
  TempDir dir;
  FakeEnvironment environment;
  testing::MakeLocatingTree(dir, environment);
  for (const char* folder : {"", "c", "cwd", "c/EZY", "c/EZY/USERS", "c/OTHER"})
    dir.Chmod(folder, 0755);
  dir.Chmod("c/EZY/USERS/USERS.BBS", 0444);
  dir.Chmod("c/OTHER", 0700);
  struct Case {
    const char* ezy;
    int status;
    std::string last;
    std::string users;  // the USERS.BBS line, or empty for none
  };
  const Case cases[] = {
      {"C:\\EZY", 1, "No pass can run: USERS.BBS may not be written (a dry run can)",
       "USERS.BBS: C:\\EZY\\USERS\\USERS.BBS -> " + dir / "c/EZY/USERS/USERS.BBS" +
           ": found, 3 records, may not be written"},
      {"C:\\OTHER", 1,
       "No pass can run: the user base is not found (--ezy names the EzyCom directory C:\\OTHER, "
       "where no configuration file can be read)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ezy);
    const std::optional<int> outcome = testing::RunAsNobody([&] {
      PosixFileSystem files(environment, true, dir / "cwd");
      Options options;
      options.check = true;
      options.ezy = c.ezy;
      std::vector<std::string> out;
      const PlainOutput output{[&](std::string_view line) { out.emplace_back(line); },
                               [&](std::string_view) {}};
      const int status = RunCheck(options, files, environment, output);
      bool usersLine = c.users.empty();
      for (const std::string& line : out) usersLine = usersLine || line == c.users;
      bool refused = std::string(c.ezy) != "C:\\OTHER";
      for (const std::string& line : out)
        refused = refused || line.ends_with("CONFIG.EZY: access refused");
      return status == c.status && out.back() == c.last && usersLine && refused ? 0 : 1;
    });
    if (!outcome) GTEST_SKIP() << "privileges cannot be dropped";
    EXPECT_EQ(*outcome, 0);
  }
}

// Findings beyond the locating tree: a configuration file that ends the program, a USERSEXT.BBS
// that is missing (a pass runs, but no condition that reads it), a USERS.BBS with a remainder.
TEST(CheckReport, WhatTheTreeDoesNotHold) {
  struct Case {
    const char* what;
    void (*prepare)(const TempDir& dir);
    int status;
    std::string usersLine;  // the line of USERS.BBS, or empty when there is none
    std::string last;
  };
  const Case cases[] = {
      {"a directory field without its end",
       [](const TempDir& dir) {
         dir.Write("c/EZY/CONFIG.EZY", testing::ConfigBytes(std::string(60, 'X'), 818));
       },
       1, "", "No pass can run: Illegal function call: C:\\EZY\\CONFIG.EZY"},
      {"no USERSEXT.BBS",
       [](const TempDir& dir) { std::filesystem::remove(dir / "c/EZY/USERS/USERSEXT.BBS"); }, 0,
       "found, 3 records, may be written",
       "A pass can run, but not with --born-by or --group: USERSEXT.BBS cannot be read"},
      {"a remainder after the last record",
       [](const TempDir& dir) { dir.Write("c/EZY/USERS/USERS.BBS", std::string(3 * 128 + 50, 0)); },
       0, "found, 3 records and 50 bytes that are no record, may be written", "A pass can run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeEnvironment environment;
    testing::MakeLocatingTree(dir, environment);
    c.prepare(dir);
    PosixFileSystem files(environment, true, dir / "cwd");
    Options options;
    options.check = true;
    options.ezy = "C:\\EZY";
    std::vector<std::string> out;
    const PlainOutput output{[&](std::string_view line) { out.emplace_back(line); },
                             [](std::string_view) {}};
    EXPECT_EQ(RunCheck(options, files, environment, output), c.status);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), c.last);
    bool usersLine = c.usersLine.empty();
    for (const std::string& line : out)
      usersLine = usersLine || (line.starts_with("USERS.BBS: ") && line.ends_with(c.usersLine));
    EXPECT_TRUE(usersLine) << "no USERS.BBS line ending " << c.usersLine;
  }
}

}  // namespace
}  // namespace tagsmith
