/*
 * Plays typed answers into the flag-change dialogue and its confirmation summary, then compares
 * the rows on the emulated screen, the cursor and the resulting request with what an operator
 * should see and get. A scripted device supplies the answers, and a question beyond the last one
 * throws, which stops the dialogue with its screen and request as they stand for inspection. Each
 * answer list therefore has to follow the order of the questions: conditional replace, condition
 * and its value if chosen, flag set, flag number, operation. The summary tests build a request
 * directly, share one console within a test, and also hold the one-line wording of a request
 * against the summary's text.
 */
#include "flags/change_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/banner.h"
#include "base/error_trap.h"
#include "tests/support/scripted_device.h"

namespace tagsmith {
namespace {

using testing::Row;
using testing::ScreenDump;
using testing::ScriptedDevice;
using testing::ScriptExhausted;

// The blanks at the end of these prompts belong to them: the expected cursor column is worked out
// from a prompt's length, so trimming one would shift the column checks.
const std::string kConditionalQuestion = "Would you like to perform a conditional global replace? ";
const std::string kFlagSetPrompt = " Please enter the Flag set to modify ? ";
const std::string kFlagNumberPrompt = " Please enter the flag # to globally change:  ";
const std::string kOperationPrompt =
    "Enter <A> to add flags to all records, <I> to invert, or <R> to remove them:? ";

// A text shorter than the start yields false, since compare cuts the range at the end of the text
// and the lengths then differ.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The dialogue on a scripted keyboard, with the real banner, counted.
class Dialogue {
 public:
  Dialogue() : console(device) {}

  // The request is filled in place, so the answers taken before the script ran out can still be
  // read from it. The callback counts each time the dialogue asks for the banner and then really
  // draws it, which keeps the row numbers true.
  void Ask() {
    AskChangeRequest(
        console, [this] { ++banners, ShowBanner(console); }, request);
  }
  // Runs the dialogue until it asks a question the script has no answer for; false when the
  // dialogue finished first.
  bool AskUntilScriptEnds() {
    // Only the end of the script is caught. Another exception leaves this method and fails the
    // test, so it can't pass for a waiting question.
    try {
      Ask();
    } catch (const ScriptExhausted&) {
      return true;
    }
    return false;
  }
  std::string Screen() const { return ScreenDump(console.image()); }

  // The device has to stay declared before the console: members are built in this order, and the
  // console is constructed from the device.
  ScriptedDevice device;
  Console console;
  FlagRequest request;
  int banners = 0;
};

// Columns count from 1, so a cursor waiting right behind a prompt of n characters stands in column
// n + 1.
TEST(ChangeRequestTest, ConditionalQuestionIsAskedOnRow9UnderTheBanner) {
  Dialogue d;
  ASSERT_TRUE(d.AskUntilScriptEnds());
  EXPECT_EQ(d.banners, 1);
  EXPECT_EQ(d.console.RowText(9), Row(kConditionalQuestion)) << d.Screen();
  EXPECT_EQ(d.console.cursorRow(), 9);
  EXPECT_EQ(d.console.cursorColumn(), static_cast<int>(kConditionalQuestion.size()) + 1);
}

// One answer to the flag set question. A refused one expects an empty flag set in the request, and
// its offset isn't compared.
struct FlagSetCase {
  std::string answer;
  bool accepted;
  std::string flagSet;
  int flagOffset;
};

// The sets A to D lie in four successive bytes, offsets 94 to 97, and a small letter is stored as
// a capital. The answer must be exactly one letter: "AB" and "A1" are refused although they begin
// with a valid one.
TEST(ChangeRequestTest, FlagSetAnswers) {
  const std::vector<FlagSetCase> cases = {
      {"a", true, "A", 94}, {"b", true, "B", 95}, {"C", true, "C", 96}, {"d", true, "D", 97},
      {"AB", false, "", 0}, {"A1", false, "", 0}, {"E", false, "", 0},  {"", false, "", 0},
  };
  for (const FlagSetCase& c : cases) {
    SCOPED_TRACE("flag set answer \"" + c.answer + "\"");
    Dialogue d;
    d.device.Answer("n").Answer(c.answer);
    ASSERT_TRUE(d.AskUntilScriptEnds());
    EXPECT_EQ(d.request.flagSet, c.flagSet);
    // The set's byte in the record once a flag number joins it; no bit to change otherwise.
    FlagRequest withNumber = d.request;
    // A flag bit needs both set and number, so a number is put into a copy and the dialogue's own
    // request stays as it was. With a refused set the mask is still 0, so a number alone selects
    // no bit.
    withNumber.flagNumber = 1;
    if (c.accepted) {
      EXPECT_EQ(withNumber.flagBit().offset, c.flagOffset);
    } else {
      EXPECT_EQ(withNumber.flagBit().mask, 0);
    }
    if (c.accepted) {
      // On to the flag number, on row 11, without a question mark and without a new banner.
      EXPECT_EQ(d.banners, 2);
      EXPECT_EQ(d.console.cursorRow(), 11) << d.Screen();
      EXPECT_TRUE(StartsWith(d.console.RowText(11), kFlagNumberPrompt + " ")) << d.Screen();
      EXPECT_EQ(d.console.cursorColumn(), static_cast<int>(kFlagNumberPrompt.size()) + 1);
    } else {
      // The message below the answer, then the whole dialogue again from the banner and row 9.
      EXPECT_EQ(d.banners, 3);
      // Three banners add up as one at the start, one after the "n", and one for the restart after
      // the refusal.
      EXPECT_EQ(d.console.RowText(11),
                Row("Invalid Flag set (A, B, C, or D are valid) - please re-enter  "))
          << d.Screen();
      EXPECT_EQ(d.console.cursorRow(), 9) << d.Screen();
      EXPECT_TRUE(StartsWith(d.console.RowText(9), kConditionalQuestion));
    }
  }
}

TEST(ChangeRequestTest, FlagSetQuestionIsOnRow10) {
  Dialogue d;
  d.device.Answer("n");
  ASSERT_TRUE(d.AskUntilScriptEnds());
  EXPECT_EQ(d.console.RowText(10), Row(kFlagSetPrompt)) << d.Screen();
  EXPECT_EQ(d.console.cursorRow(), 10);
}

// The mask is 1 shifted left by the flag number less one: flag 3 gives 4 and flag 8 gives 128. A
// refused number expects 0 in both fields.
struct FlagNumberCase {
  std::string answer;
  bool accepted;
  float flagNumber;
  int flagMask;
};

// The answer is judged as a number and not as text: "4.0" is taken as 4, while "1.5" is refused
// because it isn't whole. An empty answer is refused just as 0 is.
TEST(ChangeRequestTest, FlagNumberAnswers) {
  const std::vector<FlagNumberCase> cases = {
      {"1", true, 1, 1},    {"2", true, 2, 2},   {"3", true, 3, 4},  {"8", true, 8, 128},
      {"1.5", false, 0, 0}, {"0", false, 0, 0},  {"9", false, 0, 0}, {"-1", false, 0, 0},
      {"", false, 0, 0},    {"4.0", true, 4, 8}, {"7", true, 7, 64},
  };
  for (const FlagNumberCase& c : cases) {
    SCOPED_TRACE("flag number answer \"" + c.answer + "\"");
    Dialogue d;
    d.device.Answer("n").Answer("A").Answer(c.answer);
    ASSERT_TRUE(d.AskUntilScriptEnds());
    // For a refused answer this expects 0, so a value such as 9 or 1.5 must not stay behind in the
    // request.
    EXPECT_EQ(d.request.flagNumber, c.flagNumber);
    EXPECT_EQ(d.request.flagBit().mask, c.flagMask);
    EXPECT_EQ(d.banners, 2) << "a flag number is asked again without the banner";
    if (c.accepted) {
      // An empty line, then the operation question.
      EXPECT_EQ(d.console.RowText(12), Row("")) << d.Screen();
      EXPECT_EQ(d.console.RowText(13), Row(kOperationPrompt)) << d.Screen();
    } else {
      EXPECT_EQ(d.console.RowText(12), Row("Invalid flag number 1 thru 8 are valid!"))
          << d.Screen();
      // After a refusal the message stands on row 12 while the cursor is back on row 11 behind the
      // prompt, so the new answer is typed where the refused one was.
      EXPECT_EQ(d.console.cursorRow(), 11) << d.Screen();
      EXPECT_EQ(d.console.cursorColumn(), static_cast<int>(kFlagNumberPrompt.size()) + 1);
    }
  }
}

struct OperationCase {
  std::string answer;
  int operation;  // 0: refused
};

// The first letter alone decides, in either case, so "inv" inverts and "Remove" removes. "dd" is
// refused, which shows that a letter from inside a word doesn't count.
TEST(ChangeRequestTest, OperationAnswers) {
  const std::vector<OperationCase> cases = {
      {"a", 1}, {"add", 1}, {"A", 1}, {"Remove", 2}, {"r", 2},  {"inv", 3},
      {"I", 3}, {"x", 0},   {"", 0},  {"?", 0},      {"dd", 0},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE("operation answer \"" + c.answer + "\"");
    Dialogue d;
    d.device.Answer("n").Answer("A").Answer("1").Answer(c.answer);
    if (c.operation != 0) {
      // The operation is the last question, so the dialogue returns by itself and the script never
      // runs dry.
      ASSERT_FALSE(d.AskUntilScriptEnds()) << "the dialogue returns once an operation is taken";
      EXPECT_EQ(static_cast<int>(d.request.operation), c.operation);
      // The prompt and its "? " take 78 columns: the answer begins in column 79 of row 13 and
      // runs on into row 14 when it is longer than two characters.
      EXPECT_EQ(d.console.RowText(13).substr(78), (c.answer + " ").substr(0, 2)) << d.Screen();
      // "a" ends on row 13 and its line end moves the cursor to row 14. "add" leaves "ad" on row
      // 13 and puts the last "d" on row 14, so its line end moves on to row 15.
      EXPECT_EQ(d.console.cursorRow(), c.answer.size() > 2 ? 15 : 14) << d.Screen();
      EXPECT_EQ(d.console.cursorColumn(), 1);
    } else {
      ASSERT_TRUE(d.AskUntilScriptEnds());
      EXPECT_EQ(d.request.operation, Operation::kNone);
      // Below the refused answer: the message, an empty line and the question again.
      EXPECT_EQ(d.console.RowText(14),
                Row("Invalid choice - A, I or R are only valid entries - please re-enter"))
          << d.Screen();
      EXPECT_EQ(d.console.RowText(15), Row("")) << d.Screen();
      EXPECT_EQ(d.console.RowText(16), Row(kOperationPrompt)) << d.Screen();
      EXPECT_EQ(d.console.cursorRow(), 16);
      // Still two banners: a refused operation is asked again further down, unlike a refused flag
      // set, which starts the dialogue over.
      EXPECT_EQ(d.banners, 2);
    }
  }
}

// Blanks around the letter are ignored, but "yes" and "YY" count as no. Every answer other than a
// single Y goes on to the flag set without an error message.
TEST(ChangeRequestTest, OnlyYOpensTheConditionMenu) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y", true},  {"Y", true}, {"  y ", true}, {"yes", false},
      {"N", false}, {"", false}, {"YY", false}};
  for (const auto& [answer, opens] : cases) {
    SCOPED_TRACE("conditional replace answer \"" + answer + "\"");
    Dialogue d;
    d.device.Answer(answer);
    ASSERT_TRUE(d.AskUntilScriptEnds());
    if (opens) {
      EXPECT_EQ(d.console.RowText(10), Row("You may set flags based on:")) << d.Screen();
      EXPECT_EQ(d.console.RowText(14), Row("  <0> DO NOT SET A CONDITION - let me outa here!"));
      EXPECT_EQ(d.console.RowText(15), Row(""));
      EXPECT_EQ(
          d.console.RowText(18),
          Row("users with a secrity level of 20000 or more will have the flags set.  If you"));
      EXPECT_EQ(d.console.RowText(20), Row("flag with no conditions set."));
      EXPECT_EQ(d.console.RowText(21), Row("Select the condition to use? ")) << d.Screen();
      // The menu is written below the question on the same screen, so the banner isn't drawn
      // again; the way to the flag set draws it a second time.
      EXPECT_EQ(d.banners, 1);
    } else {
      EXPECT_EQ(d.console.RowText(10), Row(kFlagSetPrompt)) << d.Screen();
      EXPECT_EQ(d.banners, 2);
    }
  }
}

// The last field tells whether the menu is wiped from the screen before the flag set question.
struct ConditionCase {
  std::string choice;
  float condition;
  bool clears;
};

// An empty choice equals 0, which means no condition. A number outside the menu, such as 4, 1.5 or
// -1, is stored as it was typed and no value is asked for, so the flag set comes next.
TEST(ChangeRequestTest, ConditionsWithoutValue) {
  const std::vector<ConditionCase> cases = {
      {"0", 0, false}, {"", 0, false}, {"4", 4, true}, {"1.5", 1.5f, true}, {"-1", -1, true},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE("condition \"" + c.choice + "\"");
    Dialogue d;
    d.request.minSecurity = 7;  // the values of the other conditions stay
    d.request.birthDateText = "19991231";
    d.request.groupLetter = "Q";
    d.device.Answer("y").Answer(c.choice);
    ASSERT_TRUE(d.AskUntilScriptEnds());
    EXPECT_EQ(d.request.condition, c.condition);
    EXPECT_EQ(d.request.minSecurity, 7);
    EXPECT_EQ(d.request.birthDateText, "19991231");
    EXPECT_EQ(d.request.groupLetter, "Q");
    // The flag set question follows at row 10 in either case, after the banner.
    EXPECT_EQ(d.console.RowText(10), Row(kFlagSetPrompt)) << d.Screen();
    EXPECT_EQ(d.banners, 2);
    if (c.clears) {
      // Rows 11, 20 and 21 held menu text a moment ago, so finding them blank proves that the
      // screen was cleared.
      for (int row : {1, 11, 12, 20, 21, 25}) EXPECT_EQ(d.console.RowText(row), Row("")) << row;
    } else {
      // The menu stays on the screen below the question.
      EXPECT_EQ(d.console.RowText(11), Row("  <1> Security level")) << d.Screen();
      EXPECT_TRUE(StartsWith(d.console.RowText(21), "Select the condition to use? "));
    }
  }
}

// A value question answered with `first`, then (if it was refused) with `second`.
struct ValueCase {
  float condition;
  std::string first;
  bool accepted;
};

// The request after the menu with `condition`, the answer `first` and then `second`.
FlagRequest AskValue(const std::string& condition, const std::string& first,
                     const std::string& second, std::string* screen) {
  // The second answer has two uses. If the first was refused, it answers the same value question
  // again; if the first was accepted, it goes to the flag set question. There "a" is taken as set
  // A, while "20001231" is refused and restarts the dialogue, which leaves the stored value alone.
  // Either way the script then runs out at a further question.
  Dialogue d;
  d.device.Answer("y").Answer(condition).Answer(first).Answer(second);
  // This is an EXPECT because a fatal ASSERT returns without a value, which a function returning a
  // request doesn't allow.
  EXPECT_TRUE(d.AskUntilScriptEnds());
  *screen = d.Screen();
  return d.request;
}

// Both ends of the range 0 to 653555 are accepted, an empty answer counts as 0, and fractions are
// kept, as 100.5 shows.
TEST(ChangeRequestTest, SecurityLevelBounds) {
  const std::vector<std::pair<std::string, float>> accepted = {
      {"0", 0}, {"", 0}, {"653555", 653555}, {"65536", 65536}, {"100.5", 100.5f}, {"20000", 20000}};
  for (const auto& [answer, value] : accepted) {
    SCOPED_TRACE("security level \"" + answer + "\"");
    std::string screen;
    FlagRequest request = AskValue("1", answer, "a", &screen);
    EXPECT_EQ(request.condition, 1);
    EXPECT_EQ(request.minSecurity, value) << screen;
  }
  // "-0.5" isn't rounded up to 0, 653556 is one past the upper end, and "1E6" isn't cut short to
  // 1, which would have been accepted.
  for (const std::string answer : {"-1", "653556", "-0.5", "1E6"}) {
    SCOPED_TRACE("security level \"" + answer + "\"");
    std::string screen;
    FlagRequest request = AskValue("1", answer, "42", &screen);
    // 42 can get here only through a second asking of the same question. Had the first answer been
    // accepted, 42 would have gone to the flag set instead.
    EXPECT_EQ(request.minSecurity, 42) << screen;
  }
}

TEST(ChangeRequestTest, SecurityHintPrecedesEachQuestion) {
  Dialogue d;
  d.device.Answer("y").Answer("1").Answer("-1");
  ASSERT_TRUE(d.AskUntilScriptEnds());
  // Rows 21 and 22 hold the condition choice and the first hint; the question follows on row 23,
  // and the answer's line end scrolls the screen up by one.
  EXPECT_EQ(d.console.RowText(21), Row("Use number 0 - 653555")) << d.Screen();
  EXPECT_TRUE(
      StartsWith(d.console.RowText(22), "Enter the security level to use as the filter? -1"));
  // The hint follows the refused answer directly: this question has no error message of its own,
  // and the repeated hint takes its place.
  EXPECT_EQ(d.console.RowText(23), Row("Use number 0 - 653555"));
  EXPECT_EQ(d.console.RowText(24), Row("Enter the security level to use as the filter? "));
}

// Length is the only test: "abcdefgh" and "1970-1-1" pass with eight characters, while seven or
// nine are refused and the second answer is stored.
TEST(ChangeRequestTest, BirthDateIsAnyTextOfEightCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {{"19700101", true},   {"abcdefgh", true},
                                                           {"1970-1-1", true},   {"1970010", false},
                                                           {"197001011", false}, {"", false}};
  for (const auto& [answer, accepted] : cases) {
    SCOPED_TRACE("date of birth \"" + answer + "\"");
    std::string screen;
    FlagRequest request = AskValue("2", answer, "20001231", &screen);
    EXPECT_EQ(request.condition, 2);
    EXPECT_EQ(request.birthDateText, accepted ? answer : "20001231") << screen;
  }
}

// "[" is the character right after "Z" in ASCII and so probes the upper edge of the letter range.
// For a refused answer the expected "C" comes from the second answer, "c".
TEST(ChangeRequestTest, GroupIsOneLetterUpperCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b", "B"}, {"Z", "Z"}, {"a", "A"}, {"bc", "C"}, {"1", "C"}, {"", "C"}, {"[", "C"}};
  for (const auto& [answer, stored] : cases) {
    SCOPED_TRACE("user group \"" + answer + "\"");
    std::string screen;
    FlagRequest request = AskValue("3", answer, "c", &screen);
    EXPECT_EQ(request.condition, 3);
    EXPECT_EQ(request.groupLetter, stored) << screen;
  }
}

// Conditions 1 to 3 ask for a value first, and the clearing follows it: no trace of menu, hint or
// value question may remain below row 10.
TEST(ChangeRequestTest, ValueClearsTheScreenBeforeTheFlagSet) {
  for (const auto& [condition, value] : std::vector<std::pair<std::string, std::string>>{
           {"1", "20000"}, {"2", "19700101"}, {"3", "b"}}) {
    SCOPED_TRACE("condition " + condition);
    Dialogue d;
    d.device.Answer("y").Answer(condition).Answer(value);
    ASSERT_TRUE(d.AskUntilScriptEnds());
    EXPECT_EQ(d.console.RowText(1), Row("")) << d.Screen();
    EXPECT_EQ(d.console.RowText(10), Row(kFlagSetPrompt)) << d.Screen();
    for (int row = 11; row <= 25; ++row) EXPECT_EQ(d.console.RowText(row), Row("")) << row;
  }
}

TEST(ChangeRequestTest, InvalidFlagSetKeepsTheChosenCondition) {
  Dialogue d;
  // "E" is refused and leads back to the first question, where "N" skips the menu. "B", "3" and
  // "add" then complete the request, while condition 1 with its level 20000 is still in force.
  d.device.Answer("y").Answer("1").Answer("20000").Answer("E").Answer("N").Answer("B");
  d.device.Answer("3").Answer("add");
  ASSERT_FALSE(d.AskUntilScriptEnds());
  EXPECT_EQ(d.request.condition, 1);
  EXPECT_EQ(d.request.minSecurity, 20000);
  EXPECT_EQ(d.request.flagSet, "B");

  ErrorTrap trap;
  // The summary goes on below the dialogue on the same screen. "add" ran over into row 14, so the
  // summary begins on row 15 and its condition line falls on row 17.
  d.device.Answer("y");
  ASSERT_TRUE(ConfirmRequest(d.console, trap, d.request, "C:\\EZY\\USERS.BBS", false));
  EXPECT_EQ(d.console.RowText(17), Row("based on security level equal to or greater than  20000 "))
      << d.Screen();
}

// After the refused "E" the menu is opened a second time, and its "0" overwrites the earlier
// condition 1. Compare the test above, where skipping the menu keeps it.
TEST(ChangeRequestTest, MenuAgainAfterInvalidFlagSetReplacesTheCondition) {
  Dialogue d;
  d.device.Answer("y").Answer("1").Answer("20000").Answer("E").Answer("y").Answer("0");
  d.device.Answer("b").Answer("3").Answer("i");
  ASSERT_FALSE(d.AskUntilScriptEnds());
  EXPECT_EQ(d.request.condition, 0);
  EXPECT_EQ(d.request.operation, Operation::kInvert);
}

// The summary of the example request, as ConfirmRequest shows it from row 1.
class SummaryTest : public ::testing::Test {
 protected:
  SummaryTest() : console(device) {
    // Flag 3 of set B, to be added, under condition 1; the level that this condition compares with
    // is set separately.
    request = MakeFlagRequest('B', 3, Operation::kAdd, 1);
    request.minSecurity = 20000;
  }
  // Queues one answer and asks for the confirmation. With the last argument true, the summary
  // leaves out its opening line and the words up to the operation, and begins at "Flag".
  bool Confirm(const std::string& answer, bool fromFlagLine) {
    device.Answer(answer);
    return ConfirmRequest(console, trap, request, "C:\\EZY\\USERS.BBS", fromFlagLine);
  }

  ScriptedDevice device;
  Console console;
  ErrorTrap trap;
  FlagRequest request;
};

TEST_F(SummaryTest, FullSummaryOfTheExample) {
  ASSERT_TRUE(Confirm("y", false));
  EXPECT_EQ(console.RowText(1),
            Row("Please verify the entries below.  This is your LAST opportunity to abort."));
  EXPECT_EQ(console.RowText(2),
            Row("You have elected to add Flag B # 3  for all users in C:\\EZY\\USERS.BBS"));
  EXPECT_EQ(console.RowText(3), Row("based on security level equal to or greater than  20000 "));
  EXPECT_EQ(console.RowText(4), Row(" Enter <Y> if this is correct, <N> to abort:  ? y"));
  EXPECT_EQ(console.cursorRow(), 5);
}

TEST_F(SummaryTest, FromTheFlagLine) {
  ASSERT_FALSE(Confirm("n", true));
  EXPECT_EQ(console.RowText(1), Row("Flag B # 3  for all users in C:\\EZY\\USERS.BBS"));
  EXPECT_EQ(console.RowText(2), Row("based on security level equal to or greater than  20000 "));
  EXPECT_EQ(console.RowText(3), Row(" Enter <Y> if this is correct, <N> to abort:  ? n"));
}

// The remove operation is worded "delete" here, although the dialogue offers it as "remove".
TEST_F(SummaryTest, OperationWords) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "add "}, {2, "delete "}, {3, "invert "}};
  for (const auto& [operation, word] : cases) {
    SCOPED_TRACE("operation " + std::to_string(operation));
    // The console is shared by all rounds of the loop, so it is cleared to let each summary begin
    // on row 1 again.
    console.ClearScreen();
    request.operation = static_cast<Operation>(operation);
    Confirm("n", false);
    EXPECT_EQ(console.RowText(2), Row("You have elected to " + word +
                                      "Flag B # 3  for all users in C:\\EZY\\USERS.BBS"));
  }
}

// Only the exact values 1, 2 and 3 produce a condition line. 1.5 isn't taken for 1, and 4 and -1
// show nothing, just as 0 does.
TEST_F(SummaryTest, ConditionLines) {
  request.birthDateText = "19700101";
  request.groupLetter = "B";
  request.minSecurity = 100.5f;
  const std::vector<std::pair<float, std::string>> cases = {
      {0, ""},
      {1, "based on security level equal to or greater than  100.5 "},
      {2, "based on a Date of Birth equal to or earlier than 19700101"},
      {3, "based on belonging to User Group of B"},
      {4, ""},
      {1.5f, ""},
      {-1, ""},
  };
  for (const auto& [condition, line] : cases) {
    SCOPED_TRACE("condition " + std::to_string(condition));
    console.ClearScreen();
    request.condition = condition;
    Confirm("n", true);
    // Without a condition line the question moves up one row, to directly below the flag line.
    const int promptRow = line.empty() ? 2 : 3;
    if (!line.empty()) {
      EXPECT_EQ(console.RowText(2), Row(line));
    }
    EXPECT_TRUE(StartsWith(console.RowText(promptRow), " Enter <Y> if this is correct"))
        << ScreenDump(console.image());
  }
}

// The words before the name take 29 columns and the name 58. Together that is 87, too many for a
// row of 80, so the name starts a new row and isn't split.
TEST_F(SummaryTest, LongNameMovesAsAWholeToTheNextRow) {
  const std::string name = "C:\\BBS\\SOME\\VERY\\DEEP\\DIRECTORY\\OF\\THE\\USER\\BASE\\USERS.BBS";
  device.Answer("n");
  ConfirmRequest(console, trap, request, name, true);
  EXPECT_EQ(console.RowText(1), Row("Flag B # 3  for all users in "));
  EXPECT_EQ(console.RowText(2), Row(name));
}

// The request on one line, as the command-line pass reports it: the summary's words from the
// operation on, numbers plain.
TEST_F(SummaryTest, RequestInWordsFollowsTheSummary) {
  struct WordsCase {
    int operation;
    float condition;
    std::string line;
  };
  // Texts for conditions 2 and 3 are set once for all cases, beside the level 20000 from the
  // fixture. Only the one the condition selects may appear in the line.
  request.birthDateText = "19700101";
  request.groupLetter = "C";
  const std::string in = " for all users in C:\\EZY\\USERS.BBS";
  const std::vector<WordsCase> cases = {
      {1, 0, "add Flag B # 3" + in},
      {2, 0, "delete Flag B # 3" + in},
      {3, 0, "invert Flag B # 3" + in},
      {1, 1, "add Flag B # 3" + in + " based on security level equal to or greater than 20000"},
      {2, 2,
       "delete Flag B # 3" + in + " based on a Date of Birth equal to or earlier than 19700101"},
      {3, 3, "invert Flag B # 3" + in + " based on belonging to User Group of C"},
      {1, 4, "add Flag B # 3" + in},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.line);
    request.operation = static_cast<Operation>(c.operation);
    request.condition = c.condition;
    EXPECT_EQ(RequestInWords(request, "C:\\EZY\\USERS.BBS"), c.line);

    // The same words as the summary on the screen, whose numbers carry a blank on each side.
    console.ClearScreen();
    Confirm("n", false);
    // Row 3 is joined on only for conditions 1 to 3; otherwise it already holds the confirmation
    // question, which isn't part of the wording.
    std::string shown = console.RowText(2) + " " +
                        (c.condition >= 1 && c.condition <= 3 ? console.RowText(3) : std::string());
    shown.erase(0, std::string("You have elected to ").size());
    std::string collapsed;
    // A blank is kept only if the last kept character isn't one. That shrinks the padding at the
    // row's end and the double blank in "# 3  for" to a single blank, and the loop after it drops
    // what is left at the end.
    for (char ch : shown)
      if (ch != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += ch;
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    EXPECT_EQ(collapsed, c.line) << ScreenDump(console.image());
  }
}

TEST_F(SummaryTest, RequestInWordsShowsAFractionalLevelAsTheSummaryDoes) {
  request.minSecurity = 100.5f;
  EXPECT_EQ(RequestInWords(request, "USERS.BBS"),
            "add Flag B # 3 for all users in USERS.BBS based on security level equal to or "
            "greater than 100.5");
}

// A command-line pass's further conditions on one line each, after the request's own: the first
// line "based on", the others "and"; the groups one condition, any of them.
TEST(RequestInWords, EveryConditionOfACommandLinePass) {
  const std::string in = "add Flag B # 3 for all users in U";
  // The lambdas capture nothing and so convert to this plain function pointer; each one fills in
  // only the extra conditions of its case.
  struct Case {
    float condition;
    void (*more)(MoreConditions&);
    std::string words;
  };
  const Case cases[] = {
      {0, [](MoreConditions& m) { m.maxLevel = 100; },
       in + " based on security level equal to or less than 100"},
      {1, [](MoreConditions& m) { m.maxLevel = 100; },
       in + " based on security level equal to or greater than 5 and security level equal to or "
            "less than 100"},
      {2, [](MoreConditions& m) { m.bornAfter = "19500101"; },
       in + " based on a Date of Birth equal to or earlier than 19991231 and a Date of Birth "
            "later than 19500101"},
      {3, [](MoreConditions& m) { m.groups = "DY"; },
       in + " based on belonging to User Group of C or D or Y"},
      {1, [](MoreConditions& m) { m.groups = "DY"; },
       in + " based on security level equal to or greater than 5 and belonging to User Group of "
            "D or Y"},
      {0,
       [](MoreConditions& m) {
         m.minLevel = 7;
         m.bornBy = "20000101";
         // The expected line names the lacked flag before the one to have, although they are set
         // here in the opposite order.
         m.has = FlagBytesBit(MakeFlagBit('D', 8));
         m.lacks = FlagBytesBit(MakeFlagBit('A', 1));
       },
       in + " based on security level equal to or greater than 7 and a Date of Birth equal to "
            "or earlier than 20000101 and lacking Flag A # 1 and having Flag D # 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    FlagRequest request = MakeFlagRequest('B', 3, Operation::kAdd, c.condition);
    // Level 5, the date and group C are filled in for every case but worded only when the main
    // condition selects them. Condition 3 with the extra groups "DY" gives "C or D or Y", while
    // condition 1 with the same groups gives only "D or Y".
    request.minSecurity = 5;
    request.birthDateText = "19991231";
    request.groupLetter = "C";
    c.more(request.more);
    EXPECT_EQ(RequestInWords(request, "U"), c.words);
  }
}

TEST_F(SummaryTest, OnlyYIsYesAndClearsTheLastError) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y", true}, {"Y", true}, {" y ", true}, {"yes", false}, {"", false}, {"N", false}};
  for (const auto& [answer, yes] : cases) {
    SCOPED_TRACE("confirmation \"" + answer + "\"");
    // A nonzero code is planted before each answer to make the effect visible: a yes resets it to
    // 0, and any other answer leaves it at 53.
    trap.LastErrorCode = 53;
    EXPECT_EQ(Confirm(answer, false), yes);
    EXPECT_EQ(trap.LastErrorCode, yes ? 0 : 53);
  }
}

}  // namespace
}  // namespace tagsmith
