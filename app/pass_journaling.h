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

// What a pass that writes keeps beside the run: its journal. The pass of the screen and the
// pass from the command line both prepare theirs here, so that the two keep the same. A dry run
// keeps nothing.
class PassKeeping {
 public:
  // `files` must outlive the object.
  PassKeeping(const JournalSetting& journal, FileSystem& files, bool dryRun)
      : journal_(journal), files_(files), keeps_(journal.files != nullptr && !dryRun) {}

  // Before the engine is made: the block size of a journaled pass, from the size of the
  // USERS.BBS named `usersPath` (a name that cannot be opened is the run's to report).
  void PrepareOptions(const std::string& usersPath, RunOptions& options) const;

  // Once the engine's files are open, before the walk: hooks the journal into `engine`, which it
  // must outlive, or ends the program, by ProgramEnd naming the error and the file, before
  // anything is written.
  void Attach(RunEngine& engine, const FlagRequest& request, const std::string& usersPath);

  // After the pass: the error number of recording its end (0 when it was recorded, or when
  // nothing is kept) and the journal's path.
  int endError() const { return passJournal_ ? passJournal_->endError() : 0; }
  std::string path() const { return passJournal_ ? passJournal_->path() : std::string(); }

 private:
  const JournalSetting& journal_;
  FileSystem& files_;
  bool keeps_;
  std::unique_ptr<PassJournal> passJournal_;
};

}  // namespace tagsmith
