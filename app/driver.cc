#include "app/driver.h"

#include <memory>
#include <string>

#include "app/banner.h"
#include "base/ascii_case.h"
#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "flags/change_request.h"
#include "flags/flag_request.h"
#include "flags/replace_flags.h"
#include "journal/journal_writer.h"
#include "platform/pass_lock_probe.h"
#include "userbase/board_judgement.h"
#include "userbase/locate_user_base.h"
#include "userbase/user_base_paths.h"

namespace tagsmith {

namespace {

// What a further pass starts without: the condition and its three values.
void ClearCondition(FlagRequest& request) {
  request.condition = 0;
  request.groupLetter.clear();
  request.birthDateText.clear();
  request.minSecurity = 0;
}

}  // namespace

void RunProgram(Console& console, FileSystem& files, const Environment& environment,
                std::vector<UserBaseLocator::Attempt>* unlocated, const ProgramSettings& settings) {
  // The trap is in force from here on: every failing step reports to it.
  ErrorTrap trap;
  UserBasePaths paths;
  FlagRequest request;
  RunCounters counters;

  console.ClearScreen();
  UserBaseLocator locator(console, files, environment, trap);
  if (settings.ezy) locator.SetCommandLineDirectory(*settings.ezy);
  try {
    locator.ReadConfigLine();
    console.MoveCursor(1, 1);
    console.ShowLine(kWelcomeLine);
    ShowBanner(console, settings.dryRun);
    locator.LocateUserBase(paths);
  } catch (...) {
    // The end unwinds the locator: what it tried goes out with the end.
    if (unlocated != nullptr) *unlocated = locator.attempts();
    throw;
  }
  // Another pass at work on the user base ends the program before the questions (a dry run
  // takes no lock, and runs beside it).
  if (!settings.dryRun && PassLockHeld(files.Examine(paths.usersPath).hostPath))
    ErrorTrap::EndBusy(AnotherPassText(paths.usersPath));

  const auto showBanner = [&console, &settings] { ShowBanner(console, settings.dryRun); };
  for (;;) {
    AskChangeRequest(console, showBanner, request);
    if (ConfirmRequest(console, trap, request, paths.usersPath, /*fromFlagLine=*/false)) {
      RunContext run{console, files, trap, request, paths, counters};
      run.options.dryRun = settings.dryRun;
      run.options.whileOnline = settings.whileOnline;
      // A dry run writes nothing and keeps no journal.
      std::unique_ptr<JournalWriter> journal;
      run.startLog = [&](const FileIdentity& users) -> StageLog* {
        if (settings.dryRun) return nullptr;
        journal = StartPassJournal(settings.journal, request, paths.usersPath, users);
        return journal.get();
      };
      ReplaceFlags(run);
    } else {
      ShowTotals(console, counters);
    }
    if (UpperCased(console.AskText("Change more flags ")) != "Y") ErrorTrap::EndProgram();
    console.ClearScreen();
    ClearCondition(request);
    console.MoveCursor(1, 1);
  }
}

}  // namespace tagsmith
