#pragma once

#include <cstddef>
#include <cstdint>

namespace tagsmith {

// CRC-32C by the processor's own instruction (SSE 4.2 on x86-64), where it has one: continues the
// register value `*crc` (taken as it is, without the checksum's inversions) over `data` and
// returns true; returns false, leaving `*crc`, on a processor without it.
bool ContinueCrc32cInstructions(uint32_t* crc, const uint8_t* data, size_t size);

}  // namespace tagsmith
