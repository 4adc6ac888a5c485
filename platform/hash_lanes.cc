#include "platform/hash_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace tagsmith {
namespace {

constexpr uint32_t kPrime = 16777619u;

void ContinueOne(const uint8_t* data, uint32_t length, uint32_t* hash) {
  uint32_t h = *hash;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ data[i]) * kPrime;
  *hash = h;
}

#if defined(__x86_64__)
constexpr size_t kGroups = 4;  // chains of eight lanes in flight at once, to hide the latency
constexpr size_t kLanes = 8 * kGroups;

// Thirty-two strings whose starts lie within 2 GiB of the first: each step gathers four bytes
// of every string and takes them in turn, a lane whose string has ended keeping its hash.
__attribute__((target("avx2"))) void ContinueLanes(const uint8_t* const* data,
                                                   const uint32_t* lengths, uint32_t* hashes) {
  int32_t offsets[kLanes];
  for (size_t l = 0; l < kLanes; ++l) offsets[l] = static_cast<int32_t>(data[l] - data[0]);
  const int* base = reinterpret_cast<const int*>(data[0]);
  const __m256i prime = _mm256_set1_epi32(static_cast<int>(kPrime));
  const __m256i low = _mm256_set1_epi32(0xFF);
  __m256i offset[kGroups], length[kGroups], hash[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    offset[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + 8 * g));
    length[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengths + 8 * g));
    hash[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hashes + 8 * g));
  }
  const uint32_t longest = *std::max_element(lengths, lengths + kLanes);
  // Up to the shortest string every lane takes every byte.
  const uint32_t together = *std::min_element(lengths, lengths + kLanes) / 4 * 4;
  for (uint32_t i = 0; i < together; i += 4) {
    __m256i word[kGroups];
    for (size_t g = 0; g < kGroups; ++g)
      word[g] = _mm256_i32gather_epi32(
          base, _mm256_add_epi32(offset[g], _mm256_set1_epi32(static_cast<int>(i))), 1);
    for (uint32_t k = 0; k < 4; ++k) {
      for (size_t g = 0; g < kGroups; ++g) {
        hash[g] =
            _mm256_mullo_epi32(_mm256_xor_si256(hash[g], _mm256_and_si256(word[g], low)), prime);
        word[g] = _mm256_srli_epi32(word[g], 8);
      }
    }
  }
  for (uint32_t i = together; i < longest; i += 4) {
    __m256i word[kGroups];
    for (size_t g = 0; g < kGroups; ++g)
      word[g] = _mm256_i32gather_epi32(
          base, _mm256_add_epi32(offset[g], _mm256_set1_epi32(static_cast<int>(i))), 1);
    for (uint32_t k = 0; k < 4; ++k) {
      const __m256i at = _mm256_set1_epi32(static_cast<int>(i + k));
      for (size_t g = 0; g < kGroups; ++g) {
        const __m256i next =
            _mm256_mullo_epi32(_mm256_xor_si256(hash[g], _mm256_and_si256(word[g], low)), prime);
        // Lanes whose length is above i + k take the byte.
        hash[g] = _mm256_blendv_epi8(hash[g], next, _mm256_cmpgt_epi32(length[g], at));
        word[g] = _mm256_srli_epi32(word[g], 8);
      }
    }
  }
  for (size_t g = 0; g < kGroups; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + 8 * g), hash[g]);
}

bool WithinReach(const uint8_t* const* data) {
  for (size_t l = 1; l < kLanes; ++l) {
    const ptrdiff_t d = data[l] - data[0];
    if (d > INT32_MAX - 64 || d < INT32_MIN + 64) return false;
  }
  return true;
}
#endif

}  // namespace

void ContinueFnv1a(const uint8_t* const* data, const uint32_t* lengths, size_t count,
                   uint32_t* hashes) {
  size_t done = 0;
#if defined(__x86_64__)
  // Lengths above 2^31 would read as negative in the comparison: those go one at a time.
  static const bool vectors = __builtin_cpu_supports("avx2");
  if (vectors) {
    for (; done + kLanes <= count; done += kLanes) {
      const bool small = *std::max_element(lengths + done, lengths + done + kLanes) < (1u << 30);
      if (!small || !WithinReach(data + done)) break;
      ContinueLanes(data + done, lengths + done, hashes + done);
    }
  }
#endif
  for (; done < count; ++done) ContinueOne(data[done], lengths[done], &hashes[done]);
}

}  // namespace tagsmith
