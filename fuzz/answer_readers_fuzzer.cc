// Reads arbitrary bytes as a typed answer line, as text and as a number, and checks each outcome
// against the rules of the two readers worked out independently here.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/answer_reading.h"

namespace {

using tagsmith::ReadOutcome;

[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "answer_readers: %s\nline (%zu bytes):", what, line.size());
  for (unsigned char c : line) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void Expect(bool holds, const char* what, std::string_view line) {
  if (!holds) Fail(what, line);
}

bool OnlyBlanks(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

void CheckText(std::string_view line) {
  const std::string untouched = "\x01untouched";
  std::string text = untouched;
  const ReadOutcome outcome = tagsmith::ReadTextAnswer(line, &text);
  Expect(outcome == ReadOutcome::kAccepted || outcome == ReadOutcome::kRedo,
         "a text answer is accepted or asked again, nothing else", line);

  const size_t first = std::min(line.find_first_not_of(' '), line.size());
  if (first < line.size() && line[first] == '"') {
    const size_t close = line.find('"', first + 1);
    const std::string_view inside = line.substr(
        first + 1, close == std::string_view::npos ? std::string_view::npos : close - first - 1);
    const bool readable = close == std::string_view::npos || OnlyBlanks(line.substr(close + 1));
    Expect((outcome == ReadOutcome::kAccepted) == readable,
           "a quoted answer is refused exactly when more than blanks follow its closing quote",
           line);
    if (readable) {
      Expect(text == inside, "a quoted answer is the text between the quotes, taken exactly", line);
    }
  } else {
    const bool comma = line.find(',') != std::string_view::npos;
    Expect((outcome == ReadOutcome::kAccepted) == !comma,
           "an unquoted answer is refused exactly when the line holds a comma", line);
    if (!comma) {
      Expect(line.substr(first).substr(0, text.size()) == text,
             "an unquoted answer is the line from its first non-blank", line);
      Expect(text.empty() || (text.front() != ' ' && text.back() != ' '),
             "an unquoted answer has no blanks at either end", line);
      Expect(OnlyBlanks(line.substr(first + text.size())),
             "only blanks are dropped behind an unquoted answer", line);
    }
  }
  if (outcome != ReadOutcome::kAccepted) {
    Expect(text == untouched, "a refused answer leaves the caller's text as it was", line);
  } else {
    Expect(line.find(text) != std::string_view::npos, "an accepted text is part of the line", line);
  }
}

// The line with its blanks left out: blanks inside a number are ignored, so the grammar of a
// number answer is that of the line without them.
std::string WithoutBlanks(std::string_view line) {
  std::string packed;
  for (char c : line)
    if (c != ' ') packed += c;
  return packed;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

struct NumberParts {
  bool readable = false;
  bool negative = false;
  std::string whole;    // digits before the point
  std::string decimal;  // the number for strtod: digits, point, exponent
  char mark = '\0';
};

// [+-] digits [. digits] [E|D [+-] digits] [! # % &], in either case, all parts optional.
NumberParts ParseNumber(const std::string& packed) {
  NumberParts parts;
  size_t i = 0;
  auto at = [&](size_t k) { return k < packed.size() ? packed[k] : '\0'; };
  if (at(i) == '+' || at(i) == '-') parts.negative = at(i++) == '-';
  std::string mantissa;
  while (IsDigit(at(i))) parts.whole += at(i), mantissa += at(i++);
  if (at(i) == '.') {
    mantissa += at(i++);
    while (IsDigit(at(i))) mantissa += at(i++);
  }
  std::string exponent;
  if (const char e = at(i); e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    ++i;
    if (at(i) == '+' || at(i) == '-') exponent += at(i++);
    while (IsDigit(at(i))) exponent += at(i++);
  }
  if (const char m = at(i); m == '!' || m == '#' || m == '%' || m == '&') parts.mark = at(i++);
  parts.readable = i == packed.size();
  // An exponent of no digits adds nothing; very long exponents are cut where strtod still sees
  // the same infinity or zero.
  if (exponent == "+" || exponent == "-") exponent.clear();
  const size_t digitsFrom = exponent.find_first_of("0123456789");
  if (digitsFrom != std::string::npos) {
    const size_t nonZero = exponent.find_first_not_of('0', digitsFrom);
    std::string digits = nonZero == std::string::npos ? std::string("0") : exponent.substr(nonZero);
    if (digits.size() > 9) digits = "999999999";
    exponent = exponent.substr(0, digitsFrom) + digits;
  }
  parts.decimal = "0" + mantissa + (exponent.empty() ? "" : "e" + exponent);
  if (parts.decimal == "0.") parts.decimal = "0";
  return parts;
}

// Whether the digits (no sign) name a value above `limit`.
bool Above(const std::string& digits, long long limit) {
  const size_t nonZero = digits.find_first_not_of('0');
  if (nonZero == std::string::npos) return false;
  if (digits.size() - nonZero > 12) return true;
  return std::stoll(digits.substr(nonZero)) > limit;
}

void CheckNumber(std::string_view line) {
  const float untouched = -12345.5f;
  float value = untouched;
  const ReadOutcome outcome = tagsmith::ReadNumberAnswer(line, &value);
  const NumberParts parts = ParseNumber(WithoutBlanks(line));

  if (!parts.readable) {
    Expect(outcome == ReadOutcome::kRedo, "a line that is no number is asked again", line);
    Expect(value == untouched, "a refused number leaves the caller's value as it was", line);
    return;
  }
  Expect(outcome != ReadOutcome::kRedo, "a well-formed number is not asked again", line);

  const bool tooLargeForInteger =
      parts.negative ? Above(parts.whole, 32768) : Above(parts.whole, 32767);
  const bool tooLargeForLong =
      parts.negative ? Above(parts.whole, 2147483648LL) : Above(parts.whole, 2147483647LL);
  const bool mismatch =
      (parts.mark == '%' && tooLargeForInteger) || (parts.mark == '&' && tooLargeForLong);
  if (mismatch) {
    Expect(outcome == ReadOutcome::kTypeMismatch,
           "a type mark whose range the whole part leaves is a type mismatch", line);
    return;
  }
  Expect(outcome != ReadOutcome::kTypeMismatch, "a type mark within its range is accepted", line);

  const double exact = std::strtod(parts.decimal.c_str(), nullptr);
  if (outcome == ReadOutcome::kOverflow) {
    Expect(value == untouched, "an overflow leaves the caller's value as it was", line);
    // Within a unit in the last place of the largest single, rounding decides either way.
    Expect(exact >= FLT_MAX, "only a number beyond single precision overflows", line);
    return;
  }
  Expect(std::isfinite(value), "an accepted number is finite", line);
  Expect(std::fabs(value) <= FLT_MAX, "an accepted number lies within single precision", line);
  Expect(exact < static_cast<double>(FLT_MAX) * (1 + 1e-7),
         "a number well beyond single precision is refused", line);
  Expect(!std::signbit(value) || parts.negative, "only a minus sign makes a number negative", line);
  // The nearest single to the exact value, or a neighbour of it where 18 significant digits
  // and rounding twice may decide differently.
  const float nearest = static_cast<float>(exact);
  const float magnitude = std::fabs(value);
  Expect(magnitude == nearest || magnitude == std::nextafter(nearest, 0.0f) ||
             magnitude == std::nextafter(nearest, FLT_MAX),
         "an accepted number is the typed value rounded to single precision", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckText(line);
  CheckNumber(line);
  return 0;
}
