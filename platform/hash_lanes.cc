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

// Eight rows of eight 32-bit words, turned so that word j holds word j of every row.
__attribute__((target("avx2"))) inline void Transpose(__m256i* w) {
  __m256i t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(w[k], w[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(w[k], w[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    w[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
    w[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
  }
}

// Thirty-two strings: each step loads 32 bytes of every string, turns them so that a register
// holds four bytes of eight strings, and takes the bytes in turn, a lane whose string has ended
// keeping its hash.
__attribute__((target("avx2"))) void ContinueLanes(const uint8_t* const* data,
                                                   const uint32_t* lengths, uint32_t* hashes) {
  const __m256i prime = _mm256_set1_epi32(static_cast<int>(kPrime));
  const __m256i low = _mm256_set1_epi32(0xFF);
  __m256i length[kGroups], hash[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    length[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengths + 8 * g));
    hash[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hashes + 8 * g));
  }
  const uint32_t longest = *std::max_element(lengths, lengths + kLanes);
  // Up to the shortest string every lane takes every byte.
  const uint32_t together = *std::min_element(lengths, lengths + kLanes);
  for (uint32_t i = 0; i < longest; i += 32) {
    __m256i word[kGroups][8];
    for (size_t g = 0; g < kGroups; ++g) {
      for (size_t l = 0; l < 8; ++l)
        word[g][l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[8 * g + l] + i));
      Transpose(word[g]);
    }
    const uint32_t end = std::min(longest - i, 32u);
    for (uint32_t k = 0; k < end; ++k) {
      if (i + k < together) {
        for (size_t g = 0; g < kGroups; ++g) {
          __m256i& w = word[g][k / 4];
          hash[g] = _mm256_mullo_epi32(_mm256_xor_si256(hash[g], _mm256_and_si256(w, low)), prime);
          w = _mm256_srli_epi32(w, 8);
        }
      } else {
        // Lanes whose length is above i + k take the byte.
        const __m256i at = _mm256_set1_epi32(static_cast<int>(i + k));
        for (size_t g = 0; g < kGroups; ++g) {
          __m256i& w = word[g][k / 4];
          const __m256i next =
              _mm256_mullo_epi32(_mm256_xor_si256(hash[g], _mm256_and_si256(w, low)), prime);
          hash[g] = _mm256_blendv_epi8(hash[g], next, _mm256_cmpgt_epi32(length[g], at));
          w = _mm256_srli_epi32(w, 8);
        }
      }
    }
  }
  for (size_t g = 0; g < kGroups; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + 8 * g), hash[g]);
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
      if (!small) break;
      ContinueLanes(data + done, lengths + done, hashes + done);
    }
  }
#endif
  for (; done < count; ++done) ContinueOne(data[done], lengths[done], &hashes[done]);
}

}  // namespace tagsmith
