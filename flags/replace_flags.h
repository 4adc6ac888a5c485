#pragma once

#include <functional>

#include "base/error_trap.h"
#include "console/console.h"
#include "flags/flag_request.h"
#include "flags/run_engine.h"
#include "platform/files.h"
#include "userbase/user_base_paths.h"

namespace tagsmith {

// Everything a run works with.
struct RunContext {
  Console& console;
  FileSystem& files;
  ErrorTrap& trap;
  const FlagRequest& request;
  UserBasePaths& paths;
  RunCounters& counters;
  RunOptions options = {};
  // Makes the log the stage keeps ahead of its writes (the journal), once USERS.BBS is open and
  // before anything is read; null keeps none. May end the program.
  std::function<StageLog*(const FileIdentity& users)> startLog = {};
};

// Carries out a confirmed request over the whole user base, with progress on rows 19 and 20, and
// ends with the totals shown. Asks for the name of USERS.BBS again (and has the request confirmed
// again) when it cannot be opened. A pass that fails part way (a refused write or read, a file
// that shrank) ends the program, naming the error and the file, with the rows and the counters
// matching the disk.
void ReplaceFlags(RunContext& run);

// Shows the counts on rows 21 and 22.
void ShowTotals(Console& console, const RunCounters& counters);

// The face of the interactive program: rows 19 and 20 as the record-by-record run leaves them,
// the counters kept in `counters`.
class ConsoleRunFace : public RunFace {
 public:
  ConsoleRunFace(Console& console, RunCounters& counters)
      : console_(console), counters_(counters) {}
  void BlockDone(const RunCounts& counts, const BlockReport& block) override;
  void PassEnded(const PassOutcome& outcome) override;
  // The rows stand still while the pass waits; the terminal still follows signals.
  void WaitingForRecord(uint64_t number) override;

 private:
  void ShowProcessed(uint64_t number);
  void ShowChanged(uint64_t number);
  void Store(const RunCounts& counts);

  Console& console_;
  RunCounters& counters_;
};

}  // namespace tagsmith
