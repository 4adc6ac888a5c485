#pragma once

#include <string>

namespace tagsmith {

// The display form of a single-precision number: a sign position ("-" or a blank), then the
// value rounded to 7 significant digits in plain form (" 12.5", " .05", " 1200") or exponent form
// (" 1.677722E+07", " 1E-08"). Computed from the exact binary value, not by printf.
std::string NumberText(float value);

// Whole numbers -32768 to 32767 come out as their sign position and decimal digits.
std::string NumberText(int value);

}  // namespace tagsmith
