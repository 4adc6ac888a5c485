#pragma once

#include <cstdint>
#include <string>

namespace tagsmith {

// Seconds since the epoch on the wall clock.
int64_t WallClockSeconds();

// `seconds` as the local time in ISO 8601 with the offset from UTC, as a log line starts:
// "2026-12-25T09:30:12+01:00" ("...Z" is never used: the offset is always written).
std::string IsoLocalTime(int64_t seconds);

}  // namespace tagsmith
