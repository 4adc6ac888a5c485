#pragma once

#include <memory>
#include <string>

#include "flags/flag_request.h"
#include "flags/run_engine.h"
#include "journal/pass_journal.h"
#include "platform/files.h"
#include "platform/state_files.h"

namespace tagsmith {

// Where passes keep their journal: in `folder` through `files`.
struct JournalSetting {
  StateFiles* files = nullptr;  // null: passes without a journal (--no-journal)
  std::string folder;           // empty: no folder could be had
};

// The block size of a pass that keeps a journal, from the size of the USERS.BBS named
// `usersPath` (a name that cannot be opened is the run's to report, and keeps `options`).
void UseJournalBlocks(FileSystem& files, const std::string& usersPath, RunOptions& options);

// Hooks the journal into the pass `engine` is about to run on `usersPath` (its files open), or
// ends the program, by ProgramEnd naming the error and the file, before anything is written.
std::unique_ptr<PassJournal> AttachJournal(RunEngine& engine, const JournalSetting& setting,
                                           FileSystem& files, const FlagRequest& request,
                                           const std::string& usersPath);

}  // namespace tagsmith
