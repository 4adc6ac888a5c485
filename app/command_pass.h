#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/record_list.h"
#include "flags/flag_request.h"
#include "flags/run_engine.h"
#include "journal/journal_writer.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/progress_line.h"
#include "userbase/user_record.h"

namespace tagsmith {

// Where the program reports when it has no screen: whole lines for standard output and for
// standard error, each without its line end.
struct PlainOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// What the line of a pass says around its request and counts.
struct PassLineFrame {
  int64_t startSeconds = 0;  // when the pass started, shown in local time
  uint64_t passNumber = 0;   // the number of its journal; 0 for a pass without one
  bool dryRun = false;
  std::string state;  // "complete", "cut short at record N", "failed: <error>: <file>"
};

// The one line a pass from the command line prints, fit for a log: the start in ISO 8601, the
// pass (its number when it keeps a journal), the request in the summary's words, which name
// USERS.BBS, the counts (CountWords) and how it ended, and for a journaled pass that did not
// complete the undo that takes it back:
//   2026-12-25T03:15:00+01:00 pass 7: add Flag B # 3 for all users in C:\EZY\USERS.BBS: 300
//   processed, 56 qualifying, 40 changed; complete
// (one line), "dry run: ... 40 would change; complete", "pass (no journal): ...", and
// "...; cut short at record 1025; tagsmith --undo 7 takes it back".
std::string PassLine(const FlagRequest& request, std::string_view usersPath,
                     const RunCounts& counts, const PassLineFrame& frame);

// The face of a pass without a screen: keeps the counts, shows `progress` (when given) and ends
// the pass between two blocks, by ProgramEnd{128 + n}, when an ending signal n arrived. While a
// shared pass waits for a record that a board keeps locked, it says so once on `err` (when
// given), naming the record and `usersPath`, and ends at a signal as between blocks. With
// `list`, it keeps there each qualifying record written, for --list.
class PlainRunFace : public RunFace {
 public:
  PlainRunFace(ProgressLine* progress, uint64_t totalRecords,
               std::function<void(std::string_view)> err = {}, std::string usersPath = {},
               std::vector<ListedChange>* list = nullptr)
      : progress_(progress),
        totalRecords_(totalRecords),
        err_(std::move(err)),
        usersPath_(std::move(usersPath)),
        list_(list) {}
  void BlockDone(const RunCounts& counts, const BlockReport& block) override;
  void PassEnded(const PassOutcome& outcome) override;
  void WaitingForRecord(uint64_t number) override;
  const RunCounts& counts() const { return counts_; }

 private:
  ProgressLine* progress_;
  uint64_t totalRecords_;
  std::function<void(std::string_view)> err_;
  std::string usersPath_;
  std::vector<ListedChange>* list_;
  uint64_t waitingFor_ = 0;  // the record last told of
  RunCounts counts_;
};

// One pass from the command line: the user base is located as the program locates it (--ezy
// first, else C:\EZY, as the screen's empty answer), without asking anyone; the request of the
// options runs over it on the run engine and its line goes to `output.out` (with --list, the
// list after it; with --quiet, nothing, but the line of a pass that did not complete goes to
// `output.err`). A pass that writes keeps its journal as `journal` says, as an
// interactive pass does (a journal that cannot be made ends it before anything is written); a
// dry run keeps none. Returns the exit status: 0 done, 1 when the user base is not
// found, USERS.BBS cannot be opened or written (before anything is read), or the pass failed,
// each told on `output.err`; 128 + n when signal n ended it. A fatal error the trap ends the
// program with is thrown as ProgramEnd, as anywhere.
int RunCommandPass(const Options& options, FileSystem& files, const Environment& environment,
                   const PlainOutput& output, ProgressLine* progress,
                   const JournalSetting& journal = {});

}  // namespace tagsmith
