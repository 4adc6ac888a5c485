#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/program_end.h"
#include "console/console.h"
#include "tests/support/key_names.h"
#include "tests/support/scripted_device.h"

namespace tagsmith {
namespace {

using testing::Row;
using testing::ScreenDump;
using testing::ScriptedDevice;

// Keys written as text: characters stand for themselves, <L> <R> <H> <E> <I> <D> <B> <X> <U>
// <C> <N> are Left, Right, Home, End, Ins, Del, Backspace, Esc, a key without a use, Ctrl+C and
// Enter.
std::vector<Key> Keys(std::string_view script) {
  std::vector<Key> keys;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '<' && i + 2 < script.size() && script[i + 2] == '>') {
      keys.push_back(testing::KeyOfLetter(script[i + 1]));
      i += 2;
    } else {
      keys.push_back(Key::Char(static_cast<uint8_t>(script[i])));
    }
  }
  return keys;
}

void Script(ScriptedDevice& device, std::string_view script) {
  for (const Key& key : Keys(script)) device.Press(key);
}

struct EditCase {
  std::string keys;    // Enter follows
  std::string row;     // row 1 as shown before Enter, from the prompt "Name? "
  std::string answer;  // what AskText returns
  int cursorColumn;    // before Enter
  bool insertShape;    // before Enter
  int bells;
};

TEST(AnswerEditorTest, Keys) {
  const EditCase cases[] = {
      {"abc", "Name? abc", "abc", 10, false, 0},
      {"abc<L><L>X", "Name? aXc", "aXc", 9, false, 0},
      {"abc<H><I>XY", "Name? XYabc", "XYabc", 9, true, 0},
      {"abc<L><L><I>XY<E>Z", "Name? aXYbcZ", "aXYbcZ", 13, false, 0},
      {"abc<I>X<L>Y", "Name? abcY", "abcY", 11, false, 0},  // Left ends insert mode
      {"abc<I><I>X<H>", "Name? abcX", "abcX", 7, false, 0},
      {"abc<B>", "Name? ab", "ab", 9, false, 0},
      {"abcd<L><L><B>", "Name? acd", "acd", 8, false, 0},
      {"abc<H><B>", "Name? bc", "bc", 7, false, 0},  // at the start: the character under it
      {"<B>x", "Name? x", "x", 8, false, 0},
      {"abc<L><D>", "Name? ab", "ab", 9, false, 0},
      {"abc<H><D><D>", "Name? c", "c", 7, false, 0},
      {"abc<D>", "Name? abc", "abc", 10, false, 0},
      {"ab<R><R>c", "Name? ab  c", "ab  c", 12, false, 0},  // Right at the end types a blank
      {"abc<H><R>X", "Name? aXc", "aXc", 9, false, 0},
      {"abc<H><E>d", "Name? abcd", "abcd", 11, false, 0},
      {"abc<X>de", "Name? de", "de", 9, false, 0},
      {"<I>abc<X>", "Name?", "", 7, false, 0},  // Esc ends insert mode
      {"<I>a<H><I>", "Name? a", "a", 7, true, 0},
      {"<I>ab<H>", "Name? ab", "ab", 7, false, 0},  // Home ends insert mode
      {"<I>ab<B>", "Name? a", "a", 8, true, 0},     // Backspace keeps insert mode
      {"ab<U>c", "Name? abc", "abc", 10, false, 1},
      {"ab<U><U>", "Name? ab", "ab", 9, false, 2},
      {"\xB0\xFF", "Name? \xB0\xFF", "\xB0\xFF", 9, false, 0},
      {"  a b  ", "Name?   a b", "a b", 14, false, 0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE("keys " + c.keys);
    ScriptedDevice device;
    Console console(device);
    Script(device, c.keys + "<N>");
    EXPECT_EQ(console.AskText("Name"), c.answer);
    const ScreenImage& beforeEnter = device.shown();
    EXPECT_EQ(console.RowText(1), Row(c.row)) << ScreenDump(console.image());
    EXPECT_EQ(beforeEnter.cursorRow, 1);
    EXPECT_EQ(beforeEnter.cursorColumn, c.cursorColumn) << ScreenDump(beforeEnter);
    EXPECT_TRUE(beforeEnter.cursorVisible);
    EXPECT_EQ(beforeEnter.insertMode, c.insertShape);
    EXPECT_EQ(device.bells(), c.bells);
    // After Enter: the cursor is hidden on the next row.
    EXPECT_FALSE(console.image().cursorVisible);
    EXPECT_FALSE(console.image().insertMode);
    EXPECT_EQ(console.cursorRow(), 2);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
}

TEST(AnswerEditorTest, EachAnswerStartsInOverwriteMode) {
  ScriptedDevice device;
  Console console(device);
  Script(device, "<I>a<N>b");
  EXPECT_EQ(console.AskText("One"), "a");
  Script(device, "<H>X<N>");
  EXPECT_EQ(console.AskText("Two"), "X");
  EXPECT_EQ(console.RowText(2), Row("Two? X")) << ScreenDump(console.image());
}

TEST(AnswerEditorTest, EditPositionBehindColumn80StaysOnItsRow) {
  ScriptedDevice device;
  Console console(device);
  console.MoveCursor(5, 1);
  Script(device, std::string(74, 'x') + "<N>");  // "Name? " and 74 characters fill the row
  console.AskText("Name");
  EXPECT_EQ(device.shown().cursorRow, 5);
  EXPECT_EQ(device.shown().cursorColumn, 80);
  EXPECT_EQ(console.cursorRow(), 6);  // no empty row between
  EXPECT_EQ(console.RowText(6), Row(""));
}

TEST(AnswerEditorTest, LineHolds255Characters) {
  const std::string full(255, 'k');
  struct Case {
    std::string keys;
    std::string answer;
    int bells;
  };
  const Case cases[] = {
      {full + "z", full, 1},
      {full + "<R>", full, 1},
      {full + "<H><I>z", full, 1},
      {full + "<H>z", "z" + full.substr(1), 0},  // overwriting does not lengthen the line
      {full + "<B>zz", full.substr(1) + "z", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.substr(255));
    ScriptedDevice device;
    Console console(device);
    Script(device, c.keys + "<N>");
    EXPECT_EQ(console.AskText("Long", false), c.answer);
    EXPECT_EQ(device.bells(), c.bells);
  }
}

TEST(AnswerEditorTest, BreakEndsTheProgramBehindTheAnswer) {
  ScriptedDevice device;
  Console console(device);
  console.MoveCursor(9, 1);
  Script(device, "abc<H><I>x<C>");
  device.TypeAhead("more keys\r");  // typed after Ctrl+C, before the program took it
  try {
    console.AskText("Name");
    FAIL() << "Break did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.message, "");
  }
  EXPECT_EQ(console.RowText(9), Row("Name? xabc*Break*")) << ScreenDump(console.image());
  EXPECT_EQ(device.keysLeft(), 0u);  // the waiting keys are thrown away
  EXPECT_FALSE(device.shown().cursorVisible);
  EXPECT_EQ(device.shown().cells[8][16], '*');  // the device was shown the last screen
}

TEST(AnswerEditorTest, KeysTypedBeforeTheQuestionAreUsed) {
  ScriptedDevice device;
  Console console(device);
  device.Answer("early");
  console.ShowLine("Working...");
  console.Progress();
  EXPECT_EQ(console.AskText("Name"), "early");
  EXPECT_EQ(console.RowText(2), Row("Name? early"));
}

TEST(AnswerEditorTest, PromptWithoutQuestionMark) {
  ScriptedDevice device;
  Console console(device);
  device.Answer("3");
  EXPECT_EQ(console.AskNumber("Flag number (1-8): ", false), 3);
  EXPECT_EQ(console.RowText(1), Row("Flag number (1-8): 3"));
}

TEST(AnswerEditorTest, PromptIsWrittenWithoutTheFittingRule) {
  ScriptedDevice device;
  Console console(device);
  console.MoveCursor(1, 76);
  device.Answer("y");
  console.AskText("Sure");
  EXPECT_EQ(console.RowText(1), Row(std::string(75, ' ') + "Sure?"));
  EXPECT_EQ(console.RowText(2), Row(" y"));
}

TEST(AnswerEditorTest, PromptEndingInColumn80) {
  struct Case {
    std::string keys;
    std::string row2;
    int rowAfter;
  };
  const Case cases[] = {
      {"", "", 2},       // the line end from the column-81 state leaves no empty row
      {"ab", "ab", 3},   // the answer starts on the next row
      {"ab<X>", "", 2},  // erased: the edit position is back behind the prompt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("keys " + c.keys);
    ScriptedDevice device;
    Console console(device);
    console.MoveCursor(1, 75);
    Script(device, c.keys + "<N>");
    console.AskText("Sure");
    EXPECT_EQ(console.RowText(1), Row(std::string(74, ' ') + "Sure? "));
    EXPECT_EQ(console.RowText(2), Row(c.row2)) << ScreenDump(console.image());
    EXPECT_EQ(console.cursorRow(), c.rowAfter);
    EXPECT_EQ(console.cursorColumn(), 1);
  }
}

// An answer that runs over the end of its row: echoed like any output, wrapping and scrolling,
// and edited in the cells it was given, wherever they have moved.
TEST(AnswerEditorTest, AnswersAcrossRows) {
  struct Case {
    const char* what;
    int row, column;     // where the prompt "Q? " starts
    const char* bottom;  // row 25 before the question
    std::string keys;    // Enter follows
    const char* answer;
    std::vector<std::pair<int, std::string>> rows;  // row texts afterwards
    int rowAfter;                                   // the cursor's row after Enter
  };
  const Case cases[] = {
      // The prompt fills columns 70-72; the answer runs from column 73 over the row end. Enter
      // makes its line end from the row of the edit position, the first of the answer.
      {"wraps and edits across rows",
       3,
       70,
       "",
       "0123456789abcdef<H><D><D>",
       "23456789abcdef",
       {{3, std::string(69, ' ') + "Q? 23456789"}, {4, "abcdef"}},
       4},
      // The echo scrolls from row 24; the edit at the start changes the cells moved to row 23.
      // The edit position was on row 23; its line end goes to row 24.
      {"scrolls from row 24 and edits the moved cells",
       24,
       71,
       "bottom row",
       "0123456789ABCDE<H><I>__",
       "__0123456789ABCDE",
       {{23, std::string(70, ' ') + "Q? __01234"}, {24, "56789ABCDE"}, {25, "bottom row"}},
       24},
      {"a shorter line is blanked behind it across rows",
       1,
       75,
       "",
       "0123456789<X>ab<E>",
       "ab",
       {{1, std::string(74, ' ') + "Q? ab"}, {2, ""}},
       2},
      // Row 25 never scrolls; the character behind column 80 is written after a line end, which
      // scrolls rows 1 to 24 and goes to row 24. Enter's line end from the edit position on
      // row 25 scrolled once more.
      {"wrapping from row 25 continues on row 24",
       25,
       70,
       "",
       "0123456789abc<H><D>",
       "123456789abc",
       {{25, std::string(69, ' ') + "Q? 12345678"}, {23, "9abc"}, {24, ""}},
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevice device;
    Console console(device);
    console.MoveCursor(25, 1);
    console.ShowText(c.bottom);
    console.MoveCursor(c.row, c.column);
    Script(device, c.keys + "<N>");
    EXPECT_EQ(console.AskText("Q"), c.answer);
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(console.RowText(row), Row(text)) << "row " << row << ScreenDump(console.image());
    }
    EXPECT_EQ(console.cursorRow(), c.rowAfter);
  }
}

}  // namespace
}  // namespace tagsmith
