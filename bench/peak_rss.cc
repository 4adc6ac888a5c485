// peak_rss make DIR COUNT: makes a benchmark user base of COUNT users under DIR.
// peak_rss run DIR [CASE]: one run of the program's ReplaceFlags over it (CASE 0 every record,
// 1 birth date, 2 group); peak_rss journaled DIR [CASE]: the same with the journal, kept in
// DIR-journal; then prints the records processed and changed and the process's peak
// resident set size in KiB. Run each in a fresh process, so that making the base does not count.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_base.h"

int main(int argc, char** argv) {
  using namespace tagsmith::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) {
    std::string error;
    if (!MakeBenchBase(argv[2], std::strtoull(argv[3], nullptr, 10), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if ((mode == "run" || mode == "journaled") && (argc == 3 || argc == 4)) {
    const auto runCase = static_cast<RunCase>(argc == 4 ? std::atoi(argv[3]) : 0);
    const RunResult result =
        mode == "run"
            ? RunReplaceFlags(argv[2], runCase)
            : RunJournaledReplaceFlags(argv[2], runCase, std::string(argv[2]) + "-journal");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("processed %llu changed %llu maxrss_kib %ld\n",
                static_cast<unsigned long long>(result.records),
                static_cast<unsigned long long>(result.changed), usage.ru_maxrss);
    return 0;
  }
  std::fprintf(stderr, "usage: %s make DIR COUNT | run DIR [CASE] | journaled DIR [CASE]\n",
               argv[0]);
  return 2;
}
