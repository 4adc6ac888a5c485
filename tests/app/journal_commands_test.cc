// The journal's commands as the sysop meets them: --history and --history N on plain text, and
// --undo with its question, --yes, --force, and each refusal with its exit status.
#include "app/journal_commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "journal/pass_history.h"
#include "tests/journal/journal_fixture.h"
#include "tests/support/fake_environment.h"
#include "tests/support/log_line.h"

namespace tagsmith::testing {
namespace {

// Both commands run on a file system in memory, so a test can alter the user file's bytes between
// a pass and its undo. before_ keeps the twelve users as they were before a pass, and the undo
// tests compare the whole file with it. GoogleTest builds the fixture anew for each test, so the
// first pass a test journals is pass 1.
class JournalCommandsTest : public ::testing::Test {
 protected:
  JournalCommandsTest() {
    environment_.Set("TAGSMITH_JOURNAL_DIR", kJournalFolder);
    before_ = PatternedUsers(12, 7);
    files_.Add(kUsersPath, before_);
  }

  // Number 0 asks for the list of passes, any other number for one pass in detail. Both streams
  // are emptied first, so out_ and err_ hold the text of the latest call and can be compared
  // exactly.
  int History(uint64_t number = 0) {
    out_.str("");
    err_.str("");
    return ShowHistory(files_, environment_, number, out_, err_);
  }
  // The answer becomes the whole input, so the default "" is end of input at once; terminal says
  // whether the command may ask. Calls with .yes = true can leave both alone, as no answer is
  // needed.
  int Undo(UndoCommand command, std::string answer = "", bool terminal = true) {
    out_.str("");
    err_.str("");
    std::istringstream in(answer);
    return RunUndo(files_, environment_, command, in, terminal, out_, err_);
  }

  MemoryFileSystem files_;
  FakeEnvironment environment_;
  Bytes before_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(JournalCommandsTest, HistoryListsEveryPassOldestFirst) {
  // An empty journal is an answer, not an error: status 0, with the folder named on the output.
  EXPECT_EQ(History(), 0);
  EXPECT_EQ(out_.str(), std::string("No passes in ") + kJournalFolder + "\n");
  JournaledPass(files_, Operation::kAdd, 1, [](uint64_t r) { return r < 5; });
  JournaledPass(files_, Operation::kRemove, 1, [](uint64_t) { return true; });
  EXPECT_EQ(History(), 0);
  const std::vector<PassRecord> passes = Passes(files_);
  // The expected text is built with the history functions themselves, so this pins the order of
  // the passes, the single heading and the line breaks, not the wording of a line.
  EXPECT_EQ(out_.str(), HistoryHeading(passes[0], false) + "\n" + HistoryLine(passes[0], false) +
                            "\n" + HistoryLine(passes[1], false) + "\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(JournalCommandsTest, HistoryOfOnePassSaysHowItsRecordsStandNow) {
  // Of users 0 to 11 the six even ones qualify.
  JournaledPass(files_, Operation::kInvert, 2, [](uint64_t r) { return r % 2 == 0; });
  // Inverting the bit again gives user 4 its value from before the pass, yet it counts as changed
  // since and not as already as before: what matters is that the record no longer holds what the
  // pass left. The 6 journaled records thus split into 5 and 1.
  UsersBytes(files_)[4 * kUserRecordSize + 94] ^= 2;  // the board changed user 4's flag back
  ASSERT_EQ(History(1), 0);
  const std::string text = out_.str();
  EXPECT_NE(text.find("State:      complete"), std::string::npos) << text;
  EXPECT_NE(text.find("12 processed, 6 qualifying"), std::string::npos) << text;
  EXPECT_NE(text.find("Journaled:  6 records"), std::string::npos) << text;
  EXPECT_NE(text.find("5 hold what the pass left (an undo restores them), 0 already as before, 1 "
                      "changed since, 0 moved or replaced, 0 beyond the end of the file, 0 not "
                      "reached"),
            std::string::npos)
      << text;
  EXPECT_EQ(History(7), 1);
  EXPECT_EQ(err_.str(), std::string("tagsmith: no pass 7 in ") + kJournalFolder + "\n");
}

TEST_F(JournalCommandsTest, WithoutAFolderToGoByNothingIsRead) {
  environment_.Unset("TAGSMITH_JOURNAL_DIR");
  EXPECT_EQ(History(), 1);
  EXPECT_NE(err_.str().find("no journal folder"), std::string::npos) << err_.str();
  // With --yes there is no question to refuse, so the missing folder is what ends the undo with
  // status 1.
  EXPECT_EQ(Undo({.yes = true}), 1);
  EXPECT_NE(err_.str().find("no journal folder"), std::string::npos) << err_.str();
}

TEST_F(JournalCommandsTest, UndoAsksOnATerminalAndRefusesToAskWithoutOne) {
  JournaledPass(files_, Operation::kInvert, 1, [](uint64_t) { return true; });
  const Bytes afterPass = UsersBytes(files_);
  struct Case {
    const char* what;
    UndoCommand command;
    std::string answer;
    bool terminal;
    int status;
    bool undone;
  };
  // The rows share one journal and run in order: a declined undo leaves pass 1 as the one to undo,
  // so the accepting row has to stay last. Without a terminal the "y" waiting in the input is no
  // consent. On a terminal an empty line, end of input and "yes, please" decline, although the
  // last begins with y. Declining is a choice and ends with 0; asking without a terminal is a
  // usage error, 2.
  const Case cases[] = {
      {"no terminal, no --yes", {}, "y\n", false, 2, false},
      {"answer n", {}, "n\n", true, 0, false},
      {"answer empty", {}, "\n", true, 0, false},
      {"end of input", {}, "", true, 0, false},
      {"answer yes, please", {}, "yes, please\n", true, 0, false},
      {"answer y", {}, "y\n", true, 0, true},  // the last: the pass is undone now
  };
  for (const Case& c : cases) {
    // Each row starts from the bytes the pass left, so a row that wrote by mistake cannot colour
    // the result of the next.
    UsersBytes(files_) = afterPass;
    EXPECT_EQ(Undo(c.command, c.answer, c.terminal), c.status) << c.what;
    EXPECT_EQ(UsersBytes(files_), c.undone ? before_ : afterPass) << c.what;
    // This refusal comes in place of the question, so the checks of the question's text below do
    // not apply.
    if (c.status == 2) {
      EXPECT_EQ(err_.str(),
                "tagsmith: --undo asks before it writes; without a terminal give --yes; try "
                "'tagsmith --help'\n");
      continue;
    }
    EXPECT_NE(out_.str().find("Undo pass 1 of "), std::string::npos) << c.what;
    EXPECT_NE(out_.str().find("Undo it? [y/N] "), std::string::npos) << c.what;
    if (!c.undone) {
      EXPECT_NE(out_.str().find("Nothing was undone."), std::string::npos) << c.what;
    }
  }
}

TEST_F(JournalCommandsTest, UndoWithYesReportsOneLine) {
  // Eleven of twelve users qualify, and the counts of the report add up to them: 6 + 4 + 1. Adding
  // a flag that a user already has changes nothing, hence the 4 already as before; user 5, altered
  // next, is the 1.
  JournaledPass(files_, Operation::kAdd, 8, [](uint64_t r) { return r != 3; });
  UsersBytes(files_)[5 * kUserRecordSize + 94] ^= 8;  // the pass's bit changed since
  ASSERT_EQ(Undo({.yes = true}, "", false), 0) << err_.str();
  // The text ends in a newline, so the search for the break before the last line starts ahead of
  // it, at size() - 2. For "a\nb\n" it finds position 1 and the last line starts at 2. With a
  // single line rfind gives npos, and npos + 1 wraps to 0, the whole text.
  const std::string out = out_.str();
  // The last line is one for a log: the time, the undo's own pass number, the counts, the state.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  const testing::LogLine line = testing::ParseLogLine(last);
  EXPECT_NE(line.time, "") << last;
  // An undo is journaled as a pass of its own and takes the next number.
  EXPECT_EQ(line.who, "pass 2") << last;
  EXPECT_EQ(line.rest,
            "Pass 1 undone (as pass 2): 6 restored, 4 already as before, 1 changed since, 0 moved "
            "or replaced, 0 beyond the end of /bbs/USERS.BBS, 0 not reached; complete\n");
  EXPECT_EQ(out.find("Enter y"), std::string::npos) << out;
  // The newest pass not undone is gone: nothing is left to undo.
  EXPECT_EQ(Undo({.yes = true}), 1);
  // Pass 2, the undo itself, is still in the journal, but an undo without a number does not pick
  // it.
  EXPECT_EQ(err_.str(), std::string("tagsmith: no pass to undo in ") + kJournalFolder + "\n");
}

// --quiet: an undo with --yes prints nothing at all when it succeeds.
TEST_F(JournalCommandsTest, AQuietUndoPrintsNothing) {
  JournaledPass(files_, Operation::kAdd, 8, [](uint64_t r) { return r != 3; });
  ASSERT_EQ(Undo({.yes = true, .quiet = true}, "", false), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  // The whole file is compared, so users who had the flag before the pass must still have it.
  EXPECT_EQ(UsersBytes(files_), before_);
}

// The undo's line when it failed: the undo that finishes it and the one that takes it back.
TEST(UndoLogLine, CompleteAndFailed) {
  // The line shows local time with its offset, so the zone is fixed first; tzset makes the C
  // library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  PassRecord pass;
  pass.number = 3;
  pass.hasHeader = true;
  pass.header.users.hostPath = "/bbs/USERS.BBS";
  UndoOutcome outcome;
  outcome.restored = 5;
  outcome.undoNumber = 4;
  constexpr int64_t kStart = 1798168500;  // 2026-12-25 03:15:00 UTC
  EXPECT_EQ(UndoLogLine(pass, outcome, kStart, false),
            "2026-12-25T03:15:00+00:00 pass 4: Pass 3 undone (as pass 4): 5 restored, 0 already "
            "as before, 0 changed since, 0 moved or replaced, 0 beyond the end of /bbs/USERS.BBS, "
            "0 not reached; complete");
  outcome.result = UndoOutcome::Result::kFailed;
  outcome.message = "Disk full: /bbs/USERS.BBS";
  EXPECT_TRUE(UndoLogLine(pass, outcome, kStart, false)
                  .ends_with("; failed: Disk full: /bbs/USERS.BBS; tagsmith --undo 3 finishes it, "
                             "tagsmith --undo 4 takes it back"));
  // Number 0 means the undo was not journaled. The line then has no pass number to show and drops
  // the advice to take the undo back, as there is no pass to name; finishing it through pass 3 is
  // still offered.
  outcome.undoNumber = 0;
  EXPECT_TRUE(UndoLogLine(pass, outcome, kStart, false)
                  .starts_with("2026-12-25T03:15:00+00:00 pass (no journal): "));
  EXPECT_TRUE(UndoLogLine(pass, outcome, kStart, false)
                  .ends_with("; failed: Disk full: /bbs/USERS.BBS; tagsmith --undo 3 finishes it"));
}

TEST_F(JournalCommandsTest, UndoRefusalsEndWithStatusOne) {
  JournaledPass(files_, Operation::kInvert, 1, [](uint64_t) { return true; });
  const Bytes afterPass = UsersBytes(files_);
  // The bytes are the same as the pass left, so it is the identity of the file and not its content
  // that makes the undo refuse.
  files_.Add(kUsersPath, afterPass);  // another file now
  EXPECT_EQ(Undo({.yes = true}), 1);
  EXPECT_NE(err_.str().find("--force undoes it on this file"), std::string::npos) << err_.str();
  EXPECT_EQ(UsersBytes(files_), afterPass);
  EXPECT_EQ(Undo({.number = 5, .yes = true}), 1);
  EXPECT_EQ(err_.str(), std::string("tagsmith: no pass 5 in ") + kJournalFolder + "\n");
  // Force overrides the identity check alone here: the number is left at its default, which picks
  // the newest pass not undone.
  EXPECT_EQ(Undo({.yes = true, .force = true}), 0) << err_.str();
  EXPECT_EQ(UsersBytes(files_), before_);
}

TEST(JournalOptions, ParseAsTheTableSays) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
    bool history = false, undo = false, yes = false, force = false, noJournal = false;
    uint64_t number = 0;
  };
  // Numbers start at 1, so 0 in the last column can mean that none was given. Rows with an error
  // leave the other columns out, because the loop stops at the error for them.
  const Case cases[] = {
      {{"--history"}, "", true, false, false, false, false, 0},
      {{"--history", "3"}, "", true, false, false, false, false, 3},
      {{"--history=12"}, "", true, false, false, false, false, 12},
      {{"--undo", "--yes"}, "", false, true, true, false, false, 0},
      {{"--undo", "4", "--yes", "--force"}, "", false, true, true, true, false, 4},
      {{"--undo", "--no-journal"}, "", false, true, false, false, true, 0},
      {{"--no-journal"}, "", false, false, false, false, true, 0},
      {{"--undo", "0"}, "option --undo: '0' is not a number from 1 to 999999999"},
      {{"--history", "x"}, "option --history: 'x' is not a number from 1 to 999999999"},
      {{"--history=x"}, "option --history: 'x' is not a number from 1 to 999999999"},
      {{"--history", "--undo"}, "options --history and --undo go alone"},
      {{"--force"}, "option --force goes with --undo"},
      {{"--yes=1"}, "option --yes takes no value: '--yes=1'"},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.args);
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(parsed.error, c.error) << shown;
    if (!c.error.empty()) continue;
    EXPECT_EQ(parsed.options.history, c.history) << shown;
    EXPECT_EQ(parsed.options.undo, c.undo) << shown;
    EXPECT_EQ(parsed.options.yes, c.yes) << shown;
    EXPECT_EQ(parsed.options.force, c.force) << shown;
    EXPECT_EQ(parsed.options.noJournal, c.noJournal) << shown;
    // One column serves both commands; a row without --history is checked against the undo's
    // number, which must then be 0 unless --undo was given one.
    EXPECT_EQ(c.history ? parsed.options.historyNumber : parsed.options.undoNumber, c.number)
        << shown;
  }
}

}  // namespace
}  // namespace tagsmith::testing
