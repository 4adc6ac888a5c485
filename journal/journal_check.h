#pragma once

#include <cstdint>
#include <string>

#include "journal/pass_history.h"
#include "platform/files.h"
#include "userbase/user_record.h"

namespace tagsmith {

// What an undo checks before it writes: a journal says nothing that the undo believes blindly.
//
// Against itself: the flag offset is the byte of the flag set (94 to 97), the mask the bit of the
// flag number, the edit holds the operation on that bit (a pass of several flags names its first
// in these fields; a journal may name none and have the edit alone), each bit is in at most one
// of the edit's masks, and every record number
// below the record count of the file at the start. Against the file the undo opened (a regular
// file: the open takes no other): the same device and inode, and a name that is USERS.BBS in
// any case.
struct JournalDoubt {
  std::string text;        // why the undo may not believe the journal; empty when it may
  bool forceable = false;  // --force lets it go on all the same (another file, another name)
};

// The first doubt about `pass` (read through, its highestRecord known) before an undo writes the
// file `opened` (its identity now, its host path as the journal names it).
JournalDoubt DoubtBeforeUndo(const PassRecord& pass, const FileIdentity& opened);

// The edit in the command line's words, from its masks alone: "add A1", "remove B3; invert D8",
// "add A1, A2"; "no flag" for none.
std::string FlagEditWords(const FlagEdit& edit);

// What undoing the journal of `header` does, in words from the fields the undo applies: "take
// back add A1" (a pass, or an undo of an undo), "redo add A1" (an undo that took a pass back).
std::string UndoWords(const JournalHeader& header);

}  // namespace tagsmith
