#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "console/number_text_exact.h"

namespace tagsmith {
namespace {

struct Case {
  float value;
  const char* text;
};

std::string Describe(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g (%a)", value, value);
  return buffer;
}

void ExpectForms(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(Describe(c->value));
    EXPECT_EQ(NumberText(c->value), c->text);
    EXPECT_EQ(NumberTextExact(c->value), c->text);
  }
}

TEST(NumberTextTest, DisplayTable) {
  const Case cases[] = {
      {5, " 5"},
      {-3, "-3"},
      {0, " 0"},
      {12.5f, " 12.5"},
      {1200, " 1200"},
      {0.1f, " .1"},
      {0.05f, " .05"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {16777216, " 1.677722E+07"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
  };
  ExpectForms(std::begin(cases), std::end(cases));
}

TEST(NumberTextTest, RoundingAndCarry) {
  const Case cases[] = {
      // 9999999.5 is not a float: it is stored as 10000000.
      {9999999.5f, " 1E+07"},
      // The float nearest 0.99999995 is 0.99999994039..., whose 8th digit is 4.
      {0.99999995f, " .9999999"},
      // Seven nines and a 5 in the exact expansion: the carry runs out of the first digit.
      {0x1.cd2b28p-54f, " 1E-16"},   // 9.9999995068...E-17
      {0x1.9f623cp-107f, " 1E-32"},  // 9.9999995027...E-33
      // Exactly half way at the 8th digit rounds up, away from zero, also for odd neighbours.
      {1234568.5f, " 1234569"},
      {1234567.5f, " 1234568"},
      {-1234568.5f, "-1234569"},
      {8388607.5f, " 8388608"},
      // A carry inside the digits, with the zeros it leaves dropped.
      {1.2999999523f, " 1.3"},
      {99999.9921875f, " 99999.99"},
      {-0.1f, "-.1"},
      {0.3f, " .3"},
      {1.0f / 3, " .3333333"},
      {2.0f / 3, " .6666667"},
      {3.14159265f, " 3.141593"},
  };
  ExpectForms(std::begin(cases), std::end(cases));
}

TEST(NumberTextTest, ExponentBoundaries) {
  const Case cases[] = {
      {1e-7f, " .0000001"},
      // The exponent form as soon as the last digit lies beyond the 7th place after the point.
      {1.5e-7f, " 1.5E-07"},
      {1.234567e-7f, " 1.234567E-07"},
      {0.001234567f, " 1.234567E-03"},
      {0.1234567f, " .1234567"},
      {1e-8f, " 1E-08"},
      {-1e-8f, "-1E-08"},
      {1e7f, " 1E+07"},
      {12345678, " 1.234568E+07"},
      {1.5e7f, " 1.5E+07"},
      {1234567.0f, " 1234567"},
      {123456.7f, " 123456.7"},
      {1e38f, " 1E+38"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::min(), " 1.175494E-38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
      {-std::numeric_limits<float>::max(), "-3.402823E+38"},
  };
  ExpectForms(std::begin(cases), std::end(cases));
}

TEST(NumberTextTest, NegativeZeroGetsTheBlank) {
  EXPECT_EQ(NumberText(-0.0f), " 0");
  EXPECT_EQ(NumberTextExact(-0.0f), " 0");
}

// Whole numbers come out as sign position and digits; the int and float forms agree.
TEST(NumberTextTest, EveryWholeNumberOfSixteenBits) {
  for (int n = -32768; n <= 32767; ++n) {
    const std::string expected = (n < 0 ? "-" : " ") + std::to_string(std::abs(n));
    ASSERT_EQ(NumberText(n), expected) << n;
    ASSERT_EQ(NumberText(static_cast<float>(n)), expected) << n;
  }
}

// The shortcut for whole numbers must give what the exact expansion gives, across its edge.
TEST(NumberTextTest, ShortcutAgreesWithExactExpansion) {
  auto check = [](float value) {
    ASSERT_EQ(NumberText(value), NumberTextExact(value)) << Describe(value);
    ASSERT_EQ(NumberText(-value), NumberTextExact(-value)) << Describe(-value);
  };
  for (int n = 0; n <= 100000; ++n) check(static_cast<float>(n));
  for (int n = 9999000; n <= 10001000; ++n) check(static_cast<float>(n));
  for (int n = 16777000; n <= 16777300; ++n) check(static_cast<float>(n));
  // Numbers just off a whole number take the long way; their neighbours must still be right.
  for (float v = 9999990.0f; v < 10000010.0f; v = std::nextafter(v, 2e7f)) check(v);
  for (int n = 1; n < 1000; ++n) check(n + 0.5f);
}

}  // namespace
}  // namespace tagsmith
