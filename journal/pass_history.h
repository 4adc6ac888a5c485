#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "platform/files.h"

namespace tagsmith {

// One journal of the folder, read through to its end.
struct PassRecord {
  uint64_t number = 0;  // from its file name
  std::string path;
  bool hasHeader = false;
  JournalHeader header;
  std::optional<JournalEnd> end;
  JournalStop stop = JournalStop::kNoJournal;
  int readError = 0;           // when stop is kReadError (also a failed open)
  uint64_t entries = 0;        // records in its sound block frames
  uint64_t highestRecord = 0;  // one past the highest record they name, 0 for none
  uint64_t goodBytes = 0;      // bytes of sound frames
  uint64_t fileBytes = 0;
  uint64_t damagedFrame = 0;  // the first damaged frame (JournalReader), 0 for none
  uint64_t undoneBy = 0;  // the number of the complete undo that undid it and is itself not undone
  // The number of the complete undo that undid only the sound frames of its damaged journal
  // (--force) and is itself not undone: the pass is partly undone, and may be undone again.
  uint64_t partlyUndoneBy = 0;
  // Why the journal (or its folder) is not the running user's own, empty when it is: a journal
  // that is not is neither read nor undone.
  std::string notOurs;
};

// What --history says of a pass.
enum class PassState {
  kComplete,
  kCutShort,
  kFailed,
  kDamaged,
  kUndone,
  kPartlyUndone,
  kUnreadable,
  kNotTrusted,
};

// A pass without an end frame was cut short: killed, or the machine lost its power. An undone
// pass is undone whatever its end was; a journal damaged before its end is damaged whatever its
// end says.
PassState StateOf(const PassRecord& pass);
const char* StateName(PassState state);
// The state as --history writes it: "undone by 4", "damaged at frame 3", "not trusted: ...".
std::string StateText(const PassRecord& pass);

// The journals of one folder.
struct FolderListing {
  std::vector<PassRecord> passes;  // by ascending number
  // The names in the folder that are no journal's (a journal's is six digits and ".journal"),
  // passed over.
  std::vector<std::string> ignored;
  // Why the folder is not the running user's own, empty when it is; then no journal in it is read.
  std::string notOurs;
};

// Reads every journal of `folder` (six digits and ".journal"), by ascending number, and works out
// which passes are undone: a pass is undone when a complete undo names it (by number and id) and
// that undo is not undone itself, so that undoing an undo makes its pass not undone again; a
// journal that is not the user's own is not read and undoes nothing. A missing folder has no
// passes. Returns 0 or the error number of listing the folder.
int ListJournalFolder(FileSystem& files, const std::string& folder, FolderListing* listing);
// The same, the passes alone.
int ListPasses(FileSystem& files, const std::string& folder, std::vector<PassRecord>* passes);

// Reads one journal (as ListPasses does, without the undone state).
PassRecord ReadPass(FileSystem& files, const std::string& path, uint64_t number);

// The pass --undo takes without a number: the newest readable pass that is not undone and is not
// itself an undo (so that undo after undo goes further back). Null when there is none.
const PassRecord* DefaultUndoTarget(const std::vector<PassRecord>& passes);

// "2026-12-24 08:30:12" in local time.
std::string FormatTime(int64_t seconds);

// The one line of --history for a pass, at most kHistoryColumns wide: number, start, state, the
// counts (processed, qualifying, changed) and the request in the summary's words without the
// name of USERS.BBS (HistoryHeading names it once), cut short with "..." where it would not fit
// (--history N gives the whole). Texts from the journal are shown by VisibleText for an output
// that is UTF-8 when `utf8`.
constexpr size_t kHistoryColumns = 100;
std::string HistoryLine(const PassRecord& pass, bool utf8);

// The line above the passes of one USERS.BBS in --history: "Passes on /srv/bbs/c/EZY/USERBASE/
// USERS.BBS (C:\EZY\USERBASE\USERS.BBS):", the host path and the name the program used.
std::string HistoryHeading(const PassRecord& pass, bool utf8);

// How the records a pass wrote stand in USERS.BBS now, by the undo's verdict (undo_rule.h).
struct RecordsNow {
  uint64_t holdingLeft = 0;  // still hold what the pass left: an undo would restore them
  uint64_t alreadyAsBefore = 0;
  uint64_t changedSince = 0;
  uint64_t movedOrReplaced = 0;
  uint64_t beyondEnd = 0;  // lie beyond today's end of the file
  uint64_t notReached = 0;
};

// Reads USERS.BBS (`users`) for every record of the journal of `pass`. Returns 0 or the error
// number of a read.
int CompareWithFile(FileSystem& files, const PassRecord& pass, HostFile& users, RecordsNow* now);

}  // namespace tagsmith
