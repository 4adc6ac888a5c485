#pragma once

#include <cstdint>
#include <optional>

#include "journal/journal_format.h"
#include "userbase/user_record.h"

namespace tagsmith {

// How an undo judges one record of the journal it undoes: what the record holds now against what
// the journal says the pass found there and did to it. The undo, its report and --history N all
// judge by this one rule.
enum class RecordVerdict {
  kRestore,          // it holds what the pass left: it gets its values from before the pass back
  kAlreadyAsBefore,  // it holds its values from before the pass already
  kChangedSince,     // its touched bits hold something else: left alone
  kMovedOrReplaced,  // another user's record is there now (the name's fingerprint differs): left
  kNotReached,       // journaled ahead of a write that the pass never came to: left
};

struct UndoRule {
  FlagEdit edit;           // the journal's edit
  bool takesBack = false;  // the journal is an undo that took a pass back (JournalHeader)
  // Records from this index on were never written by the pass: its end recorded the last record
  // it wrote. Without such an end (the pass was killed, or its end was recorded without counts)
  // nothing is known, and a record that holds its old values counts as not reached.
  bool reachKnown = false;
  uint64_t reachedEnd = 0;
};

// The rule for the journal of `header`, which ended with `end` (none when it has no end frame).
UndoRule MakeUndoRule(const JournalHeader& header, const std::optional<JournalEnd>& end);

// The verdict on the record of `entry` whose four flag bytes are `flagsNow` (FlagBytes) and whose
// name has the fingerprint `fingerprintNow`; for kRestore, `*restored` is the four flag bytes it
// gets: the bits the edit touches as the journal holds them from before, the others as they are
// now.
RecordVerdict JudgeRecord(const UndoRule& rule, const JournalEntry& entry, uint32_t flagsNow,
                          uint32_t fingerprintNow, uint32_t* restored);

}  // namespace tagsmith
