#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "journal/journal_writer.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "userbase/locate_user_base.h"

namespace tagsmith {

// What the command line changes in the interactive program.
struct ProgramSettings {
  // --ezy: the EzyCom directory, before TAGSMITH.CFG and EZY.
  std::optional<std::string> ezy;
  // --dry-run: row 4 of the banner says so, and every run counts as it would but writes
  // nothing, with USERS.BBS opened for reading only.
  bool dryRun = false;
  // --while-online: a pass beside a board that cannot share the file writes anyway
  // (board_judgement.h).
  bool whileOnline = false;
  // Each pass that writes keeps its journal here; a journal that cannot be made ends the program
  // before the pass writes anything.
  JournalSetting journal;
};

// Runs the program from start-up to its end: the welcome line and banner, the locating of the
// user base, and the passes of flag changes until the operator wants no more. Never returns
// normally: the program's end, normal or not, is thrown as ProgramEnd.
//
// When the program ends before the user base was found (Ctrl+C at the question, a signal, a
// fatal error), `unlocated`, when given, receives every name the locating tried, so that where
// it looked can be told below the screen.
[[noreturn]] void RunProgram(Console& console, FileSystem& files, const Environment& environment,
                             std::vector<UserBaseLocator::Attempt>* unlocated = nullptr,
                             const ProgramSettings& settings = {});

}  // namespace tagsmith
