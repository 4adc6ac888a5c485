#include "flags/count_words.h"

namespace tagsmith {

std::string CountWords(uint64_t processed, uint64_t qualifying, uint64_t changed, bool dryRun) {
  return std::to_string(processed) + " processed, " + std::to_string(qualifying) + " qualifying, " +
         std::to_string(changed) + (dryRun ? " would change" : " changed");
}

}  // namespace tagsmith
