#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// Reading a typed answer line.

enum class ReadOutcome { kAccepted, kRedo, kOverflow, kTypeMismatch };

// Reads `line` as a text answer: leading blanks skipped; an answer in double quotes taken exactly
// (a missing closing quote runs to the end of the line); otherwise up to the first comma, trailing
// blanks removed. Anything but blanks after the answer is kRedo.
ReadOutcome ReadTextAnswer(std::string_view line, std::string* text);

// Reads `line` as a number answer: sign, digits with one point, an E or D exponent, blanks inside
// ignored, no digits read as 0, at most 18 significant digits, an optional type mark ! # % &.
// kOverflow beyond single precision, kTypeMismatch for % or & out of range, kRedo for anything
// else that is not a number.
ReadOutcome ReadNumberAnswer(std::string_view line, float* value);

}  // namespace tagsmith
