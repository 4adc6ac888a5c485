#include "platform/crc32c_instructions.h"

#include <cstring>

namespace tagsmith {

#if defined(__x86_64__)
namespace {

__attribute__((target("sse4.2"))) uint32_t Continue(uint32_t crc, const uint8_t* data,
                                                    size_t size) {
  uint64_t wide = crc;
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, data, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  crc = static_cast<uint32_t>(wide);
  for (; size > 0; ++data, --size) crc = __builtin_ia32_crc32qi(crc, *data);
  return crc;
}

}  // namespace

bool ContinueCrc32cInstructions(uint32_t* crc, const uint8_t* data, size_t size) {
  static const bool has = __builtin_cpu_supports("sse4.2");
  if (!has) return false;
  *crc = Continue(*crc, data, size);
  return true;
}
#else
bool ContinueCrc32cInstructions(uint32_t*, const uint8_t*, size_t) {
  return false;
}
#endif

}  // namespace tagsmith
