// The console demo on a real terminal: tmux, driven by its keys and read from its pane.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmux_session.h"

namespace tagsmith {
namespace {

using testing::TmuxSession;

std::string Demo() {
  const char* path = std::getenv("TAGSMITH_CONSOLE_DEMO");
  return path ? path : "";
}

class ConsoleDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Demo().empty()) GTEST_SKIP() << "TAGSMITH_CONSOLE_DEMO is not set";
  }
  // Starts the demo and waits for its first question.
  void StartDemo(std::vector<std::pair<std::string, std::string>> environment = {}) {
    ASSERT_TRUE(tmux.Start({Demo()}, environment)) << "tmux did not start";
    ASSERT_TRUE(tmux.WaitForText("Your name?")) << tmux.Screen();
  }
  // Expects the program to end with `status` and the terminal's modes to be back.
  void ExpectEnded(int status) {
    EXPECT_EQ(tmux.WaitForExit(), status) << tmux.Screen();
    std::string stty = tmux.SttyAfterExit();
    std::set<std::string> words;
    std::istringstream in(stty);
    for (std::string word; in >> word;) words.insert(word);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon", "iexten"}) {
      EXPECT_TRUE(words.count(mode)) << mode << " not restored:\n" << stty;
    }
  }

  TmuxSession tmux;
};

// The demo's first rows, as the pane shows them (trailing blanks trimmed by tmux).
const std::vector<std::string> kFirstRows = {
    "Console demo",
    "Glyphs: ░▒▓ ☺☻ ⌂ ╔═╗",
    "Escapes: ←[2J←]0;title•!",
    "Your name?",
};

TEST_F(ConsoleDemoTest, ShowsGlyphsAndAnEscapeTextThatChangesNothing) {
  std::string titleBefore;
  StartDemo();
  std::vector<std::string> rows = tmux.Capture();
  ASSERT_EQ(rows.size(), 25u) << tmux.Screen();
  for (size_t i = 0; i < kFirstRows.size(); ++i) {
    EXPECT_EQ(rows[i], kFirstRows[i]) << "row " << i + 1;
  }
  for (size_t i = kFirstRows.size(); i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], "") << "row " << i + 1;
  }
  EXPECT_NE(tmux.Display("#{pane_title}"), "title") << "the text set the terminal's title";
  EXPECT_EQ(tmux.Cursor(), std::make_pair(11, 3)) << "behind the prompt";
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1") << "visible while an answer is typed";
  EXPECT_EQ(tmux.Display("#{alternate_on}"), "0") << "no alternate screen";
}

TEST_F(ConsoleDemoTest, AnswersAreShownAndTheScreenStaysAfterTheEnd) {
  StartDemo();
  tmux.Type("  Bob  ");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("A number?")) << tmux.Screen();
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1");
  tmux.Type("1.5E3");
  tmux.SendKeys({"Enter"});
  ExpectEnded(0);
  // The demo's last line end left the cursor on a fresh row 8: the prompt goes there and the
  // whole screen stays in sight, nothing scrolled.
  std::vector<std::string> rows = tmux.Capture();
  ASSERT_EQ(rows.size(), 25u) << tmux.Screen();
  EXPECT_EQ(rows[0], kFirstRows[0]);
  EXPECT_EQ(rows[1], kFirstRows[1]);
  EXPECT_EQ(rows[3], "Your name?   Bob");
  EXPECT_EQ(rows[4], "A number? 1.5E3");
  EXPECT_EQ(rows[5], "Name: Bob");
  EXPECT_EQ(rows[6], "Number: 1500");
  EXPECT_EQ(tmux.Cursor(), std::make_pair(0, 7));
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1") << "the cursor is shown again";
}

TEST_F(ConsoleDemoTest, EditingKeysArriveThroughTheTerminal) {
  StartDemo();
  // Esc erases the line; Home, End, Left, Backspace and Del edit it in overwrite mode.
  tmux.Type("zzz");
  tmux.SendKeys({"Escape"});
  tmux.Type("abcd");
  tmux.SendKeys({"Home", "X", "End", "e", "Left", "Left", "BSpace", "Home", "DC", "Enter"});
  ASSERT_TRUE(tmux.WaitForText("A number?")) << tmux.Screen();
  tmux.Type("12");
  tmux.SendKeys({"Enter"});
  ExpectEnded(0);
  EXPECT_TRUE(tmux.WaitForText("Name: bde")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForText("Number: 12")) << tmux.Screen();
}

TEST_F(ConsoleDemoTest, CtrlCShowsBreakAndEndsWithStatus0) {
  StartDemo();
  tmux.Type("Al");
  tmux.SendKeys({"C-c"});
  ExpectEnded(0);
  EXPECT_TRUE(tmux.WaitForText("Your name? Al*Break*")) << tmux.Screen();
  EXPECT_FALSE(tmux.WaitForText("A number?", 100)) << "ended at once";
}

TEST_F(ConsoleDemoTest, ATerminationSignalEndsItWithTheTerminalRestored) {
  StartDemo();
  int pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  ExpectEnded(128 + SIGTERM);
  EXPECT_TRUE(tmux.WaitForText("Your name?")) << "the last screen stays\n" << tmux.Screen();
}

TEST_F(ConsoleDemoTest, ASmallWindowShowsTheNoticeUntilItIsLargeEnough) {
  StartDemo();
  tmux.Type("Al");
  ASSERT_TRUE(tmux.WaitForText("Your name? Al")) << tmux.Screen();
  tmux.Resize(60, 20);
  ASSERT_TRUE(tmux.WaitForText("Please make the terminal at least 80x25 (it is 60x20)."))
      << tmux.Screen();
  EXPECT_FALSE(tmux.WaitForText("Your name?", 100)) << tmux.Screen();
  // Typed while the notice shows: the answer cannot be seen, so each key is dropped with the
  // bell.
  const std::string bytes = tmux.dir() + "/bytes";
  tmux.Tmux({"pipe-pane", "-o", "-t", "0", "cat > " + testing::ShellQuote(bytes)});
  tmux.Type("ice");
  std::string written;
  for (int i = 0; i < 1000 && std::count(written.begin(), written.end(), '\a') < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(bytes, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(std::count(written.begin(), written.end(), '\a'), 3) << tmux.Screen();
  tmux.Resize(80, 25);
  // Back as it was, the answer where it stood.
  ASSERT_TRUE(tmux.WaitForText("Your name? Al")) << tmux.Screen();
  EXPECT_FALSE(tmux.WaitForText("Your name? Ali", 100)) << tmux.Screen();
  EXPECT_EQ(tmux.Capture()[1], kFirstRows[1]);
  tmux.Type("ice");
  ASSERT_TRUE(tmux.WaitForText("Your name? Alice")) << tmux.Screen();
}

TEST_F(ConsoleDemoTest, OutsideAUtf8LocaleGlyphsShowAsQuestionMarks) {
  StartDemo({{"LANG", "C"}, {"LC_ALL", "C"}});
  std::vector<std::string> rows = tmux.Capture();
  ASSERT_GE(rows.size(), 3u) << tmux.Screen();
  EXPECT_EQ(rows[1], "Glyphs: ??? ?? ? ???");
  EXPECT_EQ(rows[2], "Escapes: ?[2J?]0;title?!");
}

}  // namespace
}  // namespace tagsmith
