// The run of a whole request over generated user bases, against the least work that leaves the
// same bytes on disk. Bases of 10,000, 100,000 and 1,000,000 users are made on first use in
// TAGSMITH_BENCH_DIR, or in a temporary directory that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_base.h"

namespace tagsmith::bench {
namespace {

namespace fs = std::filesystem;

// The user bases, one directory per size, made when first asked for.
class BaseStore {
 public:
  BaseStore() {
    const char* dir = std::getenv("TAGSMITH_BENCH_DIR");
    if (dir != nullptr && *dir != '\0') {
      root_ = dir;
    } else {
      std::string pattern = (fs::temp_directory_path() / "tagsmith-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
      root_ = pattern;
      owned_ = true;
    }
  }
  ~BaseStore() {
    std::error_code ignored;
    if (owned_) fs::remove_all(root_, ignored);
  }

  const std::string& Get(size_t count) {
    auto it = bases_.find(count);
    if (it != bases_.end()) return it->second;
    const std::string dir = root_ + "/" + std::to_string(count);
    std::string error;
    if (!MakeBenchBase(dir, count, &error)) throw std::runtime_error(error);
    return bases_[count] = dir;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  bool owned_ = false;
  std::map<size_t, std::string> bases_;
};

BaseStore* store = nullptr;

// kShared: the run while another process keeps USERS.BBS open, as a board does, so that the pass
// runs shared: each qualifying record locked, read afresh and written on its own.
// kSynced and kJournalFloor: the blocks baseline with the least that durability costs
// (bench_base.h).
enum class Method { kRun, kJournaled, kCommand, kBlocks, kMapped, kShared, kSynced, kJournalFloor };

// A board that keeps USERS.BBS open and does nothing else, for the runs of kShared.
class IdleBoard {
 public:
  IdleBoard(Method method, const std::string& root) {
    if (method != Method::kShared) return;
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("no pipe");
    const std::string path = UsersPath(root);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("no fork");
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR);
      const char byte = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool opened = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    if (!opened) throw std::runtime_error("the idle board cannot open " + path);
  }
  ~IdleBoard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  IdleBoard(const IdleBoard&) = delete;
  IdleBoard& operator=(const IdleBoard&) = delete;

 private:
  pid_t pid_ = -1;
};

const char* MethodName(Method method) {
  switch (method) {
    case Method::kRun:
      return "run";
    case Method::kJournaled:
      return "journaled";
    case Method::kCommand:
      return "command";
    case Method::kBlocks:
      return "blocks";
    case Method::kMapped:
      return "mapped";
    case Method::kShared:
      return "shared";
    case Method::kSynced:
      return "synced";
    case Method::kJournalFloor:
      return "journal-floor";
  }
  return "?";
}

// The journals of the journaled runs, beside the base (on the same file system).
std::string JournalFolderOf(const std::string& root) {
  return root + "-journal";
}

RunResult RunOnce(Method method, const std::string& root, RunCase runCase) {
  switch (method) {
    case Method::kRun:
    case Method::kShared:
      return RunReplaceFlags(root, runCase);
    case Method::kJournaled:
      return RunJournaledReplaceFlags(root, runCase, JournalFolderOf(root));
    case Method::kCommand:
      return RunCommandLinePass(root, runCase);
    case Method::kBlocks:
      return BaselineBlocks(root, runCase);
    case Method::kMapped:
      return BaselineMapped(root, runCase);
    case Method::kSynced:
      return BaselineBlocks(root, runCase, BlockSync::kSynced);
    case Method::kJournalFloor:
      return BaselineBlocks(root, runCase, BlockSync::kJournalBytes, JournalFolderOf(root));
  }
  return {};
}

// `pauseMs`: a pause before each run, untimed, as the operator's answers make before the run of
// the program: the run then starts on a machine that has been idle.
void Measure(benchmark::State& state, Method method, size_t count, RunCase runCase, int pauseMs) {
  const std::string& root = store->Get(count);
  const IdleBoard board(method, root);
  RunResult result;
  for (auto _ : state) {
    if (pauseMs > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      state.ResumeTiming();
    }
    result = RunOnce(method, root, runCase);
    benchmark::DoNotOptimize(result);
    if (method == Method::kJournaled || method == Method::kJournalFloor) {
      // Each run leaves a journal of its own; they are taken away untimed.
      state.PauseTiming();
      std::error_code ignored;
      fs::remove_all(JournalFolderOf(root), ignored);
      state.ResumeTiming();
    }
  }
  if (result.records != count) state.SkipWithError("not every record was processed");
  const double bytesPerRun =
      static_cast<double>(count) * static_cast<double>(128 + (NeedsExtension(runCase) ? 192 : 0));
  const double runs = static_cast<double>(state.iterations());
  state.counters["records/s"] =
      benchmark::Counter(runs * static_cast<double>(count), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] = benchmark::Counter(runs * bytesPerRun, benchmark::Counter::kIsRate,
                                                 benchmark::Counter::kIs1024);
  state.counters["changed"] = static_cast<double>(result.changed);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each way of doing the work, on a base of its own, must leave the same bytes in USERS.BBS and
// count the same records; otherwise the comparison means nothing.
bool SameBytesOnDisk() {
  const size_t count = 10'000;
  for (RunCase runCase : {RunCase::kAll, RunCase::kBirthDate, RunCase::kGroup}) {
    std::string reference;
    RunResult referenceResult;
    for (Method method :
         {Method::kRun, Method::kJournaled, Method::kCommand, Method::kBlocks, Method::kMapped,
          Method::kShared, Method::kSynced, Method::kJournalFloor}) {
      const std::string dir = store->root() + "/check-" + MethodName(method);
      std::string error;
      if (!MakeBenchBase(dir, count + 0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
      }
      RunResult result;
      {
        const IdleBoard board(method, dir);
        result = RunOnce(method, dir, runCase);
      }
      const std::string users = ReadAll(UsersPath(dir));
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      fs::remove_all(JournalFolderOf(dir), ignored);
      if (method == Method::kRun) {
        reference = users;
        referenceResult = result;
        continue;
      }
      if (users != reference || result.changed != referenceResult.changed ||
          result.records != referenceResult.records) {
        std::fprintf(stderr, "%s leaves other bytes than the run in case %s\n", MethodName(method),
                     CaseName(runCase));
        return false;
      }
    }
  }
  return true;
}

// The sizes of TAGSMITH_BENCH_SIZES (users, separated by commas), else 10,000, 100,000 and
// 1,000,000.
std::vector<size_t> Sizes() {
  std::vector<size_t> sizes;
  const char* text = std::getenv("TAGSMITH_BENCH_SIZES");
  std::stringstream list(text != nullptr ? text : "");
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) sizes.push_back(std::stoul(item));
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  return sizes;
}

void RegisterAll() {
  for (size_t count : Sizes()) {
    for (RunCase runCase : {RunCase::kAll, RunCase::kBirthDate, RunCase::kGroup}) {
      for (Method method : {Method::kRun, Method::kJournaled, Method::kCommand, Method::kBlocks,
                            Method::kMapped, Method::kSynced, Method::kJournalFloor}) {
        const std::string name =
            std::string(MethodName(method)) + "/" + CaseName(runCase) + "/" + std::to_string(count);
        benchmark::RegisterBenchmark(name.c_str(), Measure, method, count, runCase, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      const std::string name =
          std::string("shared/") + CaseName(runCase) + "/" + std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), Measure, Method::kShared, count, runCase, 0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // Several flags and conditions against the one flag with the first condition (kBirthDate):
    // the program's own runs only, the baselines change one byte.
    for (Method method : {Method::kRun, Method::kJournaled, Method::kCommand}) {
      const std::string name = std::string(MethodName(method)) + "/" + CaseName(RunCase::kSeveral) +
                               "/" + std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), Measure, method, count, RunCase::kSeveral, 0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("run-after-pause/all/1000000", Measure, Method::kRun, 1'000'000,
                               RunCase::kAll, 300)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
}

}  // namespace
}  // namespace tagsmith::bench

int main(int argc, char** argv) {
  using namespace tagsmith::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BaseStore bases;
  store = &bases;
  if (!SameBytesOnDisk()) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
