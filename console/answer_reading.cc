#include "console/answer_reading.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ascii_case.h"

namespace tagsmith {

namespace {

constexpr char kBlank = ' ';
constexpr int kMaxSignificantDigits = 18;
// Far beyond any exponent a single-precision number can carry, and far from overflowing an int.
constexpr int kExponentLimit = 100000;

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && line[i] == kBlank) ++i;
  return i;
}

bool OnlyBlanksFrom(std::string_view line, size_t i) {
  return SkipBlanks(line, i) == line.size();
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

ReadOutcome ReadTextAnswer(std::string_view line, std::string* text) {
  size_t i = SkipBlanks(line, 0);
  if (i < line.size() && line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) {
      *text = std::string(line.substr(i + 1));
      return ReadOutcome::kAccepted;
    }
    if (!OnlyBlanksFrom(line, close + 1)) return ReadOutcome::kRedo;
    *text = std::string(line.substr(i + 1, close - i - 1));
    return ReadOutcome::kAccepted;
  }
  // A comma ends the answer; whatever follows it, even nothing, makes a second item that this
  // question has no place for.
  const size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return ReadOutcome::kRedo;
  std::string_view answer = line.substr(i);
  while (!answer.empty() && answer.back() == kBlank) answer.remove_suffix(1);
  *text = std::string(answer);
  return ReadOutcome::kAccepted;
}

ReadOutcome ReadNumberAnswer(std::string_view line, float* value) {
  size_t i = 0;
  // The next character of the number, blanks inside it skipped.
  auto peek = [&]() -> char {
    i = SkipBlanks(line, i);
    return i < line.size() ? UpperAscii(line[i]) : '\0';
  };

  bool negative = false;
  if (char c = peek(); c == '+' || c == '-') {
    negative = c == '-';
    ++i;
  }

  // The first 18 significant digits make the mantissa; later digits before the point only raise
  // the scale, later digits after it are dropped.
  uint64_t mantissa = 0;
  int significant = 0;
  int scale = 0;
  bool point = false;
  // The digits before the point, kept for the range check of the type marks % and &; saturated
  // once it is beyond any range checked.
  int64_t wholePart = 0;
  for (char c = peek(); IsDigit(c) || (c == '.' && !point); c = peek()) {
    ++i;
    if (c == '.') {
      point = true;
      continue;
    }
    const int digit = c - '0';
    if (!point && wholePart < (int64_t{1} << 40)) wholePart = wholePart * 10 + digit;
    if (significant < kMaxSignificantDigits) {
      mantissa = mantissa * 10 + digit;
      if (mantissa != 0) ++significant;
      if (point) --scale;
    } else if (!point) {
      ++scale;
    }
  }

  if (char c = peek(); c == 'E' || c == 'D') {
    ++i;
    bool negativeExponent = false;
    if (char s = peek(); s == '+' || s == '-') {
      negativeExponent = s == '-';
      ++i;
    }
    int exponent = 0;
    for (char d = peek(); IsDigit(d); d = peek()) {
      ++i;
      if (exponent < kExponentLimit) exponent = exponent * 10 + (d - '0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }

  char mark = peek();
  if (mark == '!' || mark == '#' || mark == '%' || mark == '&') {
    ++i;
  } else {
    mark = '\0';
  }
  if (!OnlyBlanksFrom(line, i)) return ReadOutcome::kRedo;

  const int64_t signedWhole = negative ? -wholePart : wholePart;
  if (mark == '%' && (signedWhole < -32768 || signedWhole > 32767)) {
    return ReadOutcome::kTypeMismatch;
  }
  if (mark == '&' && (signedWhole < INT32_MIN || signedWhole > INT32_MAX)) {
    return ReadOutcome::kTypeMismatch;
  }

  if (mantissa == 0) {
    *value = 0;
    return ReadOutcome::kAccepted;
  }
  // The C library rounds the decimal mantissa and exponent correctly to single precision. The text
  // has no point, so the locale's decimal point does not matter.
  if (scale > kExponentLimit) scale = kExponentLimit;
  if (scale < -kExponentLimit) scale = -kExponentLimit;
  const std::string decimal = std::to_string(mantissa) + "e" + std::to_string(scale);
  errno = 0;
  const float magnitude = std::strtof(decimal.c_str(), nullptr);
  if (std::isinf(magnitude)) return ReadOutcome::kOverflow;
  *value = negative ? -magnitude : magnitude;
  return ReadOutcome::kAccepted;
}

}  // namespace tagsmith
