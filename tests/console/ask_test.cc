#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "tests/support/scripted_device.h"

namespace tagsmith {
namespace {

using testing::Row;
using testing::ScreenDump;
using testing::ScriptedDevice;

class AskTest : public ::testing::Test {
 protected:
  AskTest() : console(device) {
    for (int row = 1; row <= kScreenRows; ++row) {
      console.MoveCursor(row, 1);
      console.ShowText("old " + std::to_string(row));
    }
    console.MoveCursor(11, 1);
  }

  void ExpectRows(int first, std::initializer_list<std::string> rows) {
    int row = first;
    for (const std::string& text : rows) {
      EXPECT_EQ(console.RowText(row), Row(text)) << "row " << row << ScreenDump(console.image());
      ++row;
    }
  }

  ScriptedDevice device;
  Console console;
};

TEST_F(AskTest, RefusedNumberSkipsTheRowBelowIt) {
  device.Answer("12abc").Answer("5");
  EXPECT_EQ(console.AskNumber("Level"), 5);
  ExpectRows(11, {"Level? 12abc", "old 12", "Redo from start", "Level? 5", "old 15"});
  EXPECT_EQ(console.cursorRow(), 15);
}

TEST_F(AskTest, RefusedNumbersOfEachKind) {
  struct Case {
    std::string answer;
    std::string message;  // empty: just Redo from start
  };
  const Case cases[] = {
      {"1,2", ""},
      {"12abc", ""},
      {"1E39", "Overflow"},
      {"40000%", "Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedDevice device;
    Console console(device);
    console.MoveCursor(3, 1);
    device.Answer(c.answer).Answer("7");
    EXPECT_EQ(console.AskNumber("N"), 7);
    int row = 5;
    if (!c.message.empty()) {
      EXPECT_EQ(console.RowText(row++), Row(c.message));
    }
    EXPECT_EQ(console.RowText(row++), Row("Redo from start")) << ScreenDump(console.image());
    EXPECT_EQ(console.RowText(row), Row("N? 7"));
  }
}

TEST_F(AskTest, OverflowMessageComesBeforeRedo) {
  device.Answer("1E39").Answer("");
  EXPECT_EQ(console.AskNumber("Level"), 0);
  ExpectRows(11, {"Level? 1E39", "old 12", "Overflow", "Redo from start", "Level? "});
}

TEST_F(AskTest, RefusedTextIsAskedAgain) {
  device.Answer("C:\\EZY,X").Answer("  C:\\EZY  ");
  EXPECT_EQ(console.AskText("Path"), "C:\\EZY");
  ExpectRows(11, {"Path? C:\\EZY,X", "old 12", "Redo from start", "Path?   C:\\EZY"});
}

TEST_F(AskTest, QuestionMarkComesBackWithThePrompt) {
  device.Answer("x").Answer("3");
  EXPECT_EQ(console.AskNumber("Flag number: ", false), 3);
  ExpectRows(11, {"Flag number: x", "old 12", "Redo from start", "Flag number: 3"});
}

TEST_F(AskTest, RefusalNearTheBottomScrolls) {
  console.MoveCursor(23, 1);
  device.Answer("bad").Answer("1");
  EXPECT_EQ(console.AskNumber("N"), 1);
  // Row 24 below the answer is skipped; the message and the prompt scroll the screen up.
  ExpectRows(20, {"N? bad", "old 24", "Redo from start", "N? 1", ""});
  ExpectRows(25, {"old 25"});
  EXPECT_EQ(console.cursorRow(), 24);
}

TEST_F(AskTest, AnswerTypedOnRow25) {
  console.MoveCursor(25, 1);
  device.Answer("ok");
  EXPECT_EQ(console.AskText("Bottom"), "ok");
  ExpectRows(25, {"Bottom? ok"});
  ExpectRows(23, {"old 24", ""});
  EXPECT_EQ(console.cursorRow(), 24);
}

}  // namespace
}  // namespace tagsmith
