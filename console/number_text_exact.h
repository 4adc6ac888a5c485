#pragma once

#include <string>

namespace tagsmith {

// The display form of `value` computed by expanding the float exactly in decimal; NumberText
// takes a shortcut for whole numbers below 10^7 and must agree with this for every value.
std::string NumberTextExact(float value);

}  // namespace tagsmith
