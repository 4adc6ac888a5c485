#include "console/answer_reading.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <ostream>
#include <string>

namespace tagsmith {

std::ostream& operator<<(std::ostream& out, ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kAccepted:
      return out << "accepted";
    case ReadOutcome::kRedo:
      return out << "Redo from start";
    case ReadOutcome::kOverflow:
      return out << "Overflow";
    case ReadOutcome::kTypeMismatch:
      return out << "Type mismatch";
  }
  return out << "?";
}

namespace {

struct TextCase {
  std::string line;
  ReadOutcome outcome;
  std::string text;
};

TEST(ReadTextAnswerTest, Cases) {
  const TextCase cases[] = {
      {"", ReadOutcome::kAccepted, ""},
      {"     ", ReadOutcome::kAccepted, ""},
      {"  C:\\EZY  ", ReadOutcome::kAccepted, "C:\\EZY"},
      {"Yes", ReadOutcome::kAccepted, "Yes"},
      {"two words ", ReadOutcome::kAccepted, "two words"},
      {"\"a, b\"", ReadOutcome::kAccepted, "a, b"},
      {"  \"  padded  \"  ", ReadOutcome::kAccepted, "  padded  "},
      {"\"open to the end, ", ReadOutcome::kAccepted, "open to the end, "},
      {"\"\"", ReadOutcome::kAccepted, ""},
      {"say \"hi\"", ReadOutcome::kAccepted, "say \"hi\""},
      {"tab\t", ReadOutcome::kAccepted, "tab\t"},  // only the blank is trimmed
      {"\xE9t\xE9", ReadOutcome::kAccepted, "\xE9t\xE9"},
      {"C:\\EZY,X", ReadOutcome::kRedo, ""},
      {"a,", ReadOutcome::kRedo, ""},
      {",", ReadOutcome::kRedo, ""},
      {"\"a\" b", ReadOutcome::kRedo, ""},
      {"\"a\",b", ReadOutcome::kRedo, ""},
      {"\"a\"\"b\"", ReadOutcome::kRedo, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("line [" + c.line + "]");
    std::string text = "unchanged";
    EXPECT_EQ(ReadTextAnswer(c.line, &text), c.outcome);
    EXPECT_EQ(text, c.outcome == ReadOutcome::kAccepted ? c.text : "unchanged");
  }
}

struct NumberCase {
  std::string line;
  ReadOutcome outcome;
  float value;
};

TEST(ReadNumberAnswerTest, Cases) {
  const NumberCase cases[] = {
      {"", ReadOutcome::kAccepted, 0},
      {"   ", ReadOutcome::kAccepted, 0},
      {"5", ReadOutcome::kAccepted, 5},
      {"  1 2  ", ReadOutcome::kAccepted, 12},
      {"1.5E3", ReadOutcome::kAccepted, 1500},
      {"1.5e3", ReadOutcome::kAccepted, 1500},
      {"2D2", ReadOutcome::kAccepted, 200},
      {"2d-2", ReadOutcome::kAccepted, 0.02f},
      {"1E+2", ReadOutcome::kAccepted, 100},
      {"1E", ReadOutcome::kAccepted, 1},
      {"- 7", ReadOutcome::kAccepted, -7},
      {"+7", ReadOutcome::kAccepted, 7},
      {"-", ReadOutcome::kAccepted, 0},
      {".", ReadOutcome::kAccepted, 0},
      {".5", ReadOutcome::kAccepted, 0.5f},
      {"0.1", ReadOutcome::kAccepted, 0.1f},
      {"3.", ReadOutcome::kAccepted, 3},
      {"000123", ReadOutcome::kAccepted, 123},
      {"1 . 5 E 1", ReadOutcome::kAccepted, 15},
      {"2.5!", ReadOutcome::kAccepted, 2.5f},
      {"2.5#", ReadOutcome::kAccepted, 2.5f},
      {"2.5 # ", ReadOutcome::kAccepted, 2.5f},
      {"32767%", ReadOutcome::kAccepted, 32767},
      {"-32768%", ReadOutcome::kAccepted, -32768},
      {"1.5%", ReadOutcome::kAccepted, 1.5f},  // the mark changes nothing in range
      {"32768%", ReadOutcome::kTypeMismatch, 0},
      {"-32769%", ReadOutcome::kTypeMismatch, 0},
      {"2147483647&", ReadOutcome::kAccepted, 2147483647.0f},
      {"-2147483648&", ReadOutcome::kAccepted, -2147483648.0f},
      {"2147483648&", ReadOutcome::kTypeMismatch, 0},
      {"99999999999999999999999&", ReadOutcome::kTypeMismatch, 0},
      // The whole-number part is the digits before the exponent.
      {"1E10%", ReadOutcome::kAccepted, 1e10f},
      {"3.4E38", ReadOutcome::kAccepted, 3.4e38f},
      {"1E39", ReadOutcome::kOverflow, 0},
      {"-1E39", ReadOutcome::kOverflow, 0},
      {"1E99999999999", ReadOutcome::kOverflow, 0},
      {"1E-99999999999", ReadOutcome::kAccepted, 0},
      {"0E99999", ReadOutcome::kAccepted, 0},
      // Digits beyond the 18th before the point scale the value; after it they are dropped.
      {"1234567890123456789012345", ReadOutcome::kAccepted, 1.2345678901234568e24f},
      {"0.0000000000000000000000000012345", ReadOutcome::kAccepted, 1.2345e-27f},
      {"1.00000000000000000009", ReadOutcome::kAccepted, 1},
      {"12abc", ReadOutcome::kRedo, 0},
      {"1,2", ReadOutcome::kRedo, 0},
      {"1-", ReadOutcome::kRedo, 0},
      {"1.2.3", ReadOutcome::kRedo, 0},
      {"--1", ReadOutcome::kRedo, 0},
      {"1E2E3", ReadOutcome::kRedo, 0},
      {"5%%", ReadOutcome::kRedo, 0},
      {"5!x", ReadOutcome::kRedo, 0},
      {"&H10", ReadOutcome::kRedo, 0},
      {"Y", ReadOutcome::kRedo, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("line [" + c.line + "]");
    float value = -123;
    EXPECT_EQ(ReadNumberAnswer(c.line, &value), c.outcome);
    EXPECT_EQ(value, c.outcome == ReadOutcome::kAccepted ? c.value : -123);
  }
}

TEST(ReadNumberAnswerTest, EighteenDigitsAreRoundedOnceToSinglePrecision) {
  // 16777217 lies half way between two floats: an 18th digit decides upwards, a 19th is dropped
  // and leaves the tie, which goes to the even neighbour.
  float value = 0;
  ASSERT_EQ(ReadNumberAnswer("16777217.0000000001", &value), ReadOutcome::kAccepted);
  EXPECT_EQ(value, 16777218.0f);
  ASSERT_EQ(ReadNumberAnswer("16777217.00000000001", &value), ReadOutcome::kAccepted);
  EXPECT_EQ(value, 16777216.0f);
}

TEST(ReadNumberAnswerTest, LargestFloatIsNoOverflow) {
  float value = 0;
  ASSERT_EQ(ReadNumberAnswer("3.4028234E38", &value), ReadOutcome::kAccepted);
  EXPECT_EQ(value, FLT_MAX);
  EXPECT_EQ(ReadNumberAnswer("3.41E38", &value), ReadOutcome::kOverflow);
}

}  // namespace
}  // namespace tagsmith
