#pragma once

#include <cstdint>
#include <string>

namespace tagsmith {

// The counts of a pass in the words every text of the program outside the screen uses:
// "300 processed, 56 qualifying, 34 changed". Processed are the records examined, qualifying
// those that met the condition and were written, changed those of them whose flag bit really
// flipped; a dry run writes nothing and says "34 would change".
std::string CountWords(uint64_t processed, uint64_t qualifying, uint64_t changed, bool dryRun);

}  // namespace tagsmith
