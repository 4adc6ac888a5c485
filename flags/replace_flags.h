#pragma once

#include "base/error_trap.h"
#include "console/console.h"
#include "flags/flag_request.h"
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
};

// Carries out a confirmed request over the whole user base, with progress on rows 19 and 20, and
// ends with the totals shown. Asks for the name of USERS.BBS again (and has the request confirmed
// again) when it cannot be opened.
void ReplaceFlags(RunContext& run);

// Shows the counts on rows 21 and 22.
void ShowTotals(Console& console, const RunCounters& counters);

}  // namespace tagsmith
