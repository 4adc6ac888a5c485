#pragma once

#include <cstddef>
#include <cstdint>

namespace tagsmith {

// Continues the 32-bit FNV-1a hash `hashes[i]` over the `lengths[i]` bytes at `data[i]`, for
// `count` strings side by side (thirty-two at a time in vector registers where the processor has
// them): the hash of one string is a chain of multiplications, the chains of several are not.
// Each `data[i]` may be read for the longest of the lengths rounded up to a multiple of 32.
void ContinueFnv1a(const uint8_t* const* data, const uint32_t* lengths, size_t count,
                   uint32_t* hashes);

}  // namespace tagsmith
