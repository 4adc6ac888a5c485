#include "app/command_pass.h"

#include <string>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "base/program_end.h"
#include "flags/change_request.h"
#include "flags/count_words.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"
#include "platform/local_time.h"
#include "platform/signals.h"
#include "platform/utf8_locale.h"
#include "userbase/board_judgement.h"
#include "userbase/locate_user_base.h"
#include "userbase/locating_report.h"

namespace tagsmith {

namespace {

constexpr char kPrefix[] = "tagsmith: ";

// Why a pass cannot start on the named file, with where the host has it and what is there.
std::string OpenFailure(FileSystem& files, const std::string& name, std::string_view what,
                        int error) {
  std::string line = kPrefix + name + std::string(what);
  if (error != 0) line += ": " + std::string(ErrorName(error));
  return line + "; " + DescribeAttempt({name, files.Examine(name)});
}

// The list of --list below the line: the records of `changes` as the two files hold them.
void ShowList(FileSystem& files, const UserBasePaths& paths, const FlagRequest& request,
              const std::vector<ListedChange>& changes, bool utf8, const PlainOutput& output) {
  std::unique_ptr<HostFile> users;
  std::unique_ptr<HostFile> usersExt;
  if (int error = files.Open(paths.usersPath, NameOpen::kRead, &users)) {
    output.err(kPrefix + ErrorLine(error, paths.usersPath));
    return;
  }
  // Without USERSEXT.BBS the users have no date of birth to show.
  if (files.Open(paths.usersExtPath, NameOpen::kRead, &usersExt) != 0) usersExt.reset();
  std::vector<ListedRecord> records;
  if (int error = ReadListedRecords(*users, usersExt.get(), changes, &records)) {
    output.err(kPrefix + ErrorLine(error, paths.usersPath));
    return;
  }
  const unsigned sets = TouchedFlagBytes(request.edit().touched());
  output.out(ListHeader(false));
  for (const ListedRecord& record : records) output.out(ListLine(record, sets, utf8));
}

}  // namespace

std::string PassLine(const FlagRequest& request, std::string_view usersPath,
                     const RunCounts& counts, const PassLineFrame& frame) {
  std::string line = IsoLocalTime(frame.startSeconds) + " ";
  if (frame.dryRun)
    line += "dry run";
  else if (frame.passNumber != 0)
    line += "pass " + std::to_string(frame.passNumber);
  else
    line += "pass (no journal)";
  line += ": " + RequestInWords(request, usersPath) + ": " +
          CountWords(counts.processed, counts.qualifying, counts.changed, frame.dryRun) + "; " +
          frame.state;
  if (frame.state != "complete" && frame.passNumber != 0 && !frame.dryRun)
    line += "; tagsmith --undo " + std::to_string(frame.passNumber) + " takes it back";
  return line;
}

void PlainRunFace::BlockDone(const RunCounts& counts, const BlockReport& block) {
  counts_ = counts;
  if (list_ != nullptr) {
    for (const FlagChange& change : block.changes)
      list_->push_back(
          {change.record, change.oldFlags, change.newFlags, change.oldFlags != change.newFlags});
  }
  // Between two blocks, as the interactive run ends between two of its screen updates.
  if (SignalWatch::Pending() && SignalWatch::EndSignal() != 0)
    ErrorTrap::EndBySignal(SignalWatch::EndSignal());
  if (progress_ != nullptr) progress_->Update(counts.processed, totalRecords_);
}

void PlainRunFace::WaitingForRecord(uint64_t number) {
  if (SignalWatch::Pending() && SignalWatch::EndSignal() != 0)
    ErrorTrap::EndBySignal(SignalWatch::EndSignal());
  if (number == waitingFor_ || !err_) return;
  waitingFor_ = number;
  if (progress_ != nullptr) progress_->Erase();
  err_(kPrefix + std::string("waiting for record ") + std::to_string(number) + " of " + usersPath_ +
       ", which another program has locked");
}

void PlainRunFace::PassEnded(const PassOutcome& outcome) {
  counts_ = outcome.counts;
  if (progress_ != nullptr) progress_->Erase();
}

int RunCommandPass(const Options& options, FileSystem& files, const Environment& environment,
                   const PlainOutput& output, ProgressLine* progress,
                   const JournalSetting& journal) {
  ErrorTrap trap;
  UserBasePaths paths;
  UserBaseLocator locator(files, environment, trap);
  if (options.ezy) locator.SetCommandLineDirectory(*options.ezy);
  locator.ReadConfigLine();
  if (!locator.LocateWithoutOperator(paths)) {
    // Where the interactive program would ask, nobody is there to answer.
    output.err(kPrefix + NotFoundText(locator) + "; nothing was changed");
    for (const std::string& line : LocatingFailureLines(locator.attempts()))
      output.err(kPrefix + line);
    output.err(std::string(kPrefix) + "'tagsmith --check' shows where the user base is looked for");
    return 1;
  }
  // An empty directory field would mean USERS.BBS of whatever directory the pass runs in.
  if (NamesNoDirectory(paths)) {
    output.err(kPrefix + std::string(kNoDirectoryText) + " (" + paths.configPath +
               "); nothing was changed");
    return 1;
  }

  // Another pass at work is told by the opening of USERS.BBS (refused while that pass holds it
  // alone) or by the pass lock, before anything is read. Nothing looks for it earlier: a read of
  // /proc/locks waits for a grace period of the kernel's, 15 to 60 ms where the pass itself takes
  // about as long over 1,000,000 users.

  const FlagRequest& request = options.request;
  RunOptions runOptions;
  runOptions.dryRun = options.dryRun;
  runOptions.whileOnline = options.whileOnline;
  RunEngine engine(files, trap, request, runOptions);
  trap.LastErrorCode = 0;
  switch (engine.Open(paths)) {
    case OpenOutcome::kReady:
      break;
    case OpenOutcome::kUsersInvalid:
      output.err(OpenFailure(files, paths.usersPath, " is not a valid path/file name",
                             trap.LastErrorCode));
      return 1;
    case OpenOutcome::kUsersReadOnly:
      output.err(OpenFailure(files, paths.usersPath, " cannot be written", 0));
      return 1;
    case OpenOutcome::kUsersExtInvalid:
      output.err(OpenFailure(files, paths.usersExtPath, " is not a valid path/file name",
                             trap.LastErrorCode) +
                 "; " + ExtensionReaders(request));
      return 1;
  }

  // An ending signal that came while the pass was being set up ends it before its first write.
  if (SignalWatch::Pending() && SignalWatch::EndSignal() != 0)
    ErrorTrap::EndBySignal(SignalWatch::EndSignal());
  // A dry run writes nothing and keeps no journal.
  std::unique_ptr<JournalWriter> log;
  if (!options.dryRun)
    log = StartPassJournal(journal, request, paths.usersPath, engine.usersIdentity());
  PassLineFrame frame;
  frame.startSeconds = WallClockSeconds();
  frame.dryRun = options.dryRun;
  if (log) frame.passNumber = log->header().number;
  std::vector<ListedChange> listed;
  PlainRunFace face(options.quiet ? nullptr : progress, engine.recordsAtOpen(), output.err,
                    paths.usersPath, options.list ? &listed : nullptr);
  // The line of a pass that did not complete is an error report, which --quiet keeps.
  const auto tell = [&](const RunCounts& counts) {
    const std::string line = PassLine(request, paths.usersPath, counts, frame);
    if (!options.quiet)
      output.out(line);
    else if (frame.state != "complete")
      output.err(kPrefix + line);
  };
  PassOutcome outcome;
  try {
    outcome = engine.Run(face, log.get());
  } catch (const ProgramEnd& end) {
    // An ending signal: the records counted are those written before it.
    if (progress != nullptr) progress->Erase();
    frame.state = "cut short at record " + std::to_string(face.counts().processed + 1);
    tell(face.counts());
    if (end.status > 128)
      output.err(kPrefix + std::string("ended by signal ") + std::to_string(end.status - 128) +
                 " between two blocks; the counts are those of the records written");
    throw;
  }
  frame.state = outcome.end == PassEnd::kComplete
                    ? "complete"
                    : "failed: " + ErrorLine(outcome.error, outcome.fileName);
  // Busy (a record locked too long, a board come up that cannot share the file) cuts the pass
  // short at the record it stopped at, to be run again later.
  if (outcome.end == PassEnd::kBusy)
    frame.state = "cut short at record " + std::to_string(outcome.counts.processed);
  tell(outcome.counts);
  if (outcome.end == PassEnd::kBusy) {
    output.err(kPrefix + outcome.why);
    return kBusyStatus;
  }
  if (outcome.end != PassEnd::kComplete) {
    output.err(kPrefix + ErrorLine(outcome.error, outcome.fileName) +
               (outcome.why.empty() ? "" : ": " + outcome.why));
    return 1;
  }
  if (options.list) ShowList(files, paths, request, listed, IsUtf8Locale(environment), output);
  // USERS.BBS is whole and synced; a journal whose end could not be recorded is still told.
  if (engine.logEndError() != 0) {
    output.err(kPrefix + ErrorLine(engine.logEndError(), log->path()));
    return 1;
  }
  return 0;
}

}  // namespace tagsmith
