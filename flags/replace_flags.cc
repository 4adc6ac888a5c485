#include "flags/replace_flags.h"

#include <string>

#include "flags/change_request.h"

namespace tagsmith {

namespace {

// Shows why the run could not start and takes the corrected name.
void AskForName(RunContext& run, OpenOutcome outcome) {
  Console& console = run.console;
  std::string& name =
      outcome == OpenOutcome::kUsersExtInvalid ? run.paths.usersExtPath : run.paths.usersPath;
  console.ShowText(name);
  console.ShowLine(outcome == OpenOutcome::kUsersReadOnly ? " cannot be written."
                                                          : " is not a valid path/file name.");
  name = console.AskText("Please reenter the correct path and filename: ");
}

}  // namespace

void ConsoleRunFace::BlockDone(const RunCounts& counts, const BlockReport& block) {
  // The rows as the record-by-record order leaves them: row 19 was last written by the last
  // qualifying record, row 20 by the last record.
  if (block.qualifying > 0 && !block.lastRecordQualified) ShowChanged(counts.lastQualifying);
  ShowProcessed(counts.processed);
  if (block.lastRecordQualified) ShowChanged(counts.lastQualifying);
  Store(counts);
  console_.Progress();
}

void ConsoleRunFace::PassEnded(const PassOutcome& outcome) {
  Store(outcome.counts);
  if (outcome.end == PassEnd::kComplete) return;
  // The rows as they stand when the failed record is handled.
  if (outcome.counts.lastQualifying != 0) ShowChanged(outcome.counts.lastQualifying);
  if (outcome.counts.processed != 0) ShowProcessed(outcome.counts.processed);
}

void ConsoleRunFace::WaitingForRecord(uint64_t) {
  console_.Progress();
}

void ConsoleRunFace::ShowProcessed(uint64_t number) {
  console_.MoveCursor(20, 1);
  console_.ShowText("Record #");
  console_.ShowNumber(static_cast<float>(number));
  console_.ShowLine(" processed");
}

void ConsoleRunFace::ShowChanged(uint64_t number) {
  console_.MoveCursor(19, 1);
  console_.ShowText("Record #");
  console_.ShowNumber(static_cast<float>(number));
  console_.ShowLine(" changed");
}

// The counts are kept exactly as integers by the engine: a float stops counting at 2^24.
void ConsoleRunFace::Store(const RunCounts& counts) {
  counters_.processed = static_cast<float>(counts.processed);
  counters_.changed = static_cast<float>(counts.qualifying);
}

void ReplaceFlags(RunContext& run) {
  for (;;) {
    RunEngine engine(run.files, run.trap, run.request, run.options);
    const OpenOutcome outcome = engine.Open(run.paths);
    if (outcome == OpenOutcome::kReady) {
      run.counters = RunCounters{};
      StageLog* log = run.startLog ? run.startLog(engine.usersIdentity()) : nullptr;
      ConsoleRunFace face(run.console, run.counters);
      const PassOutcome result = engine.Run(face, log);
      // Keys typed while the run went on were typed blind: they answer nothing after it.
      run.console.DiscardTypeahead();
      // A refused write or read is no error to go on after here: records would be lost or
      // changed silently.
      // Busy (a record locked too long, a board come up that cannot share the file) ends it
      // too, saying why, to be run again later.
      if (result.end == PassEnd::kBusy) ErrorTrap::EndBusy(result.why);
      if (result.end != PassEnd::kComplete) run.trap.EndWith(result.error, result.fileName);
      ShowTotals(run.console, run.counters);
      // USERS.BBS is whole and synced; a journal whose end could not be recorded is still told.
      if (engine.logEndError() != 0) run.trap.EndWith(engine.logEndError(), log->path());
      return;
    }
    AskForName(run, outcome);
    run.trap.LastErrorCode = 0;
    if (!ConfirmRequest(run.console, run.trap, run.request, run.paths.usersPath,
                        /*fromFlagLine=*/true)) {
      ShowTotals(run.console, run.counters);
      return;
    }
  }
}

void ShowTotals(Console& console, const RunCounters& counters) {
  console.MoveCursor(21, 1);
  console.ShowNumber(counters.changed);
  console.ShowLine(" records changed.");
  console.ShowNumber(counters.processed);
  console.ShowLine(" records processed.");
}

}  // namespace tagsmith
