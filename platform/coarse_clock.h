#pragma once

#include <cstdint>

namespace tagsmith {

// Milliseconds on the coarse monotonic clock: cheap enough to read at every key and block, and
// never stepped back by a change of the wall clock. The default clock of the terminal's Escape
// delay and of the progress line.
int64_t CoarseMonotonicMs();

}  // namespace tagsmith
