#include "console/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/number_text_exact.h"

namespace tagsmith {

namespace {

constexpr int kSignificantDigits = 7;

// A non-negative whole number as decimal digits, least significant first.
class DecimalDigits {
 public:
  explicit DecimalDigits(uint32_t n) {
    do {
      digits_.push_back(static_cast<uint8_t>(n % 10));
      n /= 10;
    } while (n != 0);
  }

  void MultiplyBy(int factor) {
    int carry = 0;
    for (uint8_t& d : digits_) {
      int product = d * factor + carry;
      d = static_cast<uint8_t>(product % 10);
      carry = product / 10;
    }
    while (carry != 0) {
      digits_.push_back(static_cast<uint8_t>(carry % 10));
      carry /= 10;
    }
  }

  // Most significant first, as characters.
  std::string Text() const {
    std::string text;
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) text += char('0' + *it);
    return text;
  }

 private:
  std::vector<uint8_t> digits_;
};

// Lays out the digits d1..dn times 10^exponent in plain or exponent form, behind `sign`.
std::string Layout(char sign, const std::string& digits, int exponent) {
  const int n = static_cast<int>(digits.size());
  std::string text(1, sign);
  if (exponent < -kSignificantDigits || exponent > kSignificantDigits ||
      n + exponent > kSignificantDigits) {
    text += digits[0];
    if (n > 1) {
      text += '.';
      text.append(digits, 1);
    }
    int shown = exponent + n - 1;
    text += 'E';
    text += shown < 0 ? '-' : '+';
    shown = std::abs(shown);
    text += char('0' + shown / 10);
    text += char('0' + shown % 10);
    return text;
  }
  const int before = n + exponent;  // digits before the point
  if (before >= 1) {
    if (before >= n) {
      text += digits;
      text.append(before - n, '0');
    } else {
      text.append(digits, 0, before);
      text += '.';
      text.append(digits, before);
    }
  } else {
    text += '.';
    text.append(-before, '0');
    text += digits;
  }
  return text;
}

}  // namespace

std::string NumberTextExact(float value) {
  const char sign = value < 0 ? '-' : ' ';
  if (std::isnan(value)) return std::string(1, sign) + "NaN";
  if (std::isinf(value)) return std::string(1, sign) + "Inf";
  if (value == 0) return " 0";

  // |value| = mantissa * 2^power exactly.
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t mantissa = bits & 0x7FFFFF;
  int power;
  if (biased == 0) {
    power = -149;  // subnormal
  } else {
    mantissa |= 0x800000;
    power = biased - 150;
  }

  // mantissa * 2^power = whole * 10^exponent, with whole an exact decimal integer:
  // 2^-k = 5^k / 10^k.
  DecimalDigits whole(mantissa);
  int exponent = 0;
  for (int i = 0; i < power; ++i) whole.MultiplyBy(2);
  for (int i = 0; i < -power; ++i) whole.MultiplyBy(5);
  if (power < 0) exponent = power;

  std::string digits = whole.Text();
  if (static_cast<int>(digits.size()) > kSignificantDigits) {
    // The expansion is exact, so a next digit of 5 or more is a remainder of one half or more.
    const bool roundUp = digits[kSignificantDigits] >= '5';
    exponent += static_cast<int>(digits.size()) - kSignificantDigits;
    digits.resize(kSignificantDigits);
    if (roundUp) {
      int i = kSignificantDigits - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits = "1";  // the carry ran out of the first digit
        exponent += kSignificantDigits;
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return Layout(sign, digits, exponent);
}

std::string NumberText(float value) {
  // Whole numbers below 10^7 have at most 7 digits and come out as their digits: the counters of
  // a run take this way once per record.
  const float magnitude = std::fabs(value);
  if (magnitude < 1e7f && magnitude == std::trunc(magnitude)) {
    return NumberText(static_cast<int>(value));
  }
  return NumberTextExact(value);
}

std::string NumberText(int value) {
  char buffer[16];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // Negated in 64 bits so that the most negative int has a magnitude too.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--p = value < 0 ? '-' : ' ';
  return std::string(p, end);
}

}  // namespace tagsmith
