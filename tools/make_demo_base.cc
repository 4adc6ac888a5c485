// make_demo_base DIR [COUNT [SEED]]: writes a demo user base of synthetic users under DIR, which
// stands for drive C: (run the program with TAGSMITH_DRIVE_C=DIR and EZY=C:\EZY).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/demo_base.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR [COUNT [SEED]]\n", argv[0]);
    return 2;
  }
  const size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300;
  const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
  std::string error;
  if (!tagsmith::WriteDemoBase(argv[1], count, seed, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  std::printf("%zu users written under %s/EZY/USERBASE\n", count, argv[1]);
  return 0;
}
