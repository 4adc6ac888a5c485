#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "journal/pass_history.h"
#include "platform/files.h"

namespace tagsmith {

struct UndoOptions {
  // Undo on a USERS.BBS that is not the file the pass changed, or the sound frames of a damaged
  // journal.
  bool force = false;
  bool journal = true;  // keep the undo's own journal (false: --no-journal)
  // Told the number (from 1) of a record the undo waits for while a board keeps it locked,
  // before each pause of the wait.
  std::function<void(uint64_t number)> waitingForRecord = {};
  // Also beside a board whose emulator cannot share the file (--while-online).
  bool whileOnline = false;
};

struct UndoOutcome {
  enum class Result {
    kDone,     // every record of the journal was handled
    kRefused,  // nothing was done: `message` says why
    kFailed,   // a read or write failed during the undo: `error` and `fileName`
  };
  Result result = Result::kDone;
  int error = 0;
  std::string fileName;
  std::string message;
  // Each record of the journal counted once, by its verdict (undo_rule.h), or as beyond today's
  // end of USERS.BBS.
  uint64_t restored = 0;  // records whose touched bits hold their values before the pass again
  uint64_t alreadyAsBefore = 0;
  uint64_t changedSince = 0;
  uint64_t movedOrReplaced = 0;
  uint64_t beyondEnd = 0;
  uint64_t notReached = 0;
  uint64_t undoNumber = 0;  // the undo's own pass number, 0 without a journal
  std::string journalPath;  // the undo's own journal
  // kFailed as busy (another pass, a record locked too long, a board that cannot share the
  // file): `message` says why, and it may be run again later.
  bool busy = false;
  // The pass's journal could not be read to its end (pass.goodBytes of pass.fileBytes): records
  // after that are not covered.
  bool journalDamaged = false;
  // The journal is damaged (PassRecord::damagedFrame) and only its sound frames were undone
  // (`force`): the pass stays partly undone.
  bool partial = false;
};

// Undoes `pass` (read by ListPasses): for every record its journal names, the pass's flag bit
// gets back its value before the pass where it still holds the value the pass left; a record
// whose bit changed since, or that lies beyond today's end of USERS.BBS, is left alone and
// counted. No other bit or byte changes. USERS.BBS is the file the journal names by host path,
// opened by that path through `files` (FileSystem::OpenHostPath), which holds the journals too; a
// file there that is not the one the pass changed (another device or inode) is
// refused without `force`. The undo is a pass of its own, with its own journal in `folder`, ahead
// of its writes as for every pass; USERS.BBS is synced before it ends. Like every pass it holds the
// pass lock of USERS.BBS (another pass holding it fails the undo with Permission denied before
// anything is read) and shares the file with a running board (user_file_sharing.h): shared, each
// record is locked, read afresh, and written only where its bit still holds the value the pass
// left; a record the board keeps locked for the whole wait fails the undo there.
UndoOutcome UndoPass(FileSystem& files, const std::string& folder, const PassRecord& pass,
                     const UndoOptions& options);

// The one-line report of an undo that was done, every record of the journal counted once by its
// verdict: restored, already as before, changed since, moved or replaced, beyond the end, not
// reached; the path shown by VisibleText for an output that is UTF-8 when `utf8`.
std::string UndoReportLine(const PassRecord& pass, const UndoOutcome& outcome, bool utf8);

}  // namespace tagsmith
