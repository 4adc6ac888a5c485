#include "journal/undo_rule.h"

namespace tagsmith {

UndoRule MakeUndoRule(const JournalHeader& header, const std::optional<JournalEnd>& end) {
  UndoRule rule;
  rule.edit = header.edit;
  rule.takesBack = header.takesBack;
  // An end frame of a pass cut short that counts nothing was written without the counts (as the
  // program did before it recorded them at a signal); version 1 undos did not record their last
  // record.
  const bool countless = end && end->state == PassEndState::kCutShort && end->processed == 0;
  const bool oldUndo = header.version < 2 && header.kind == PassKind::kUndo;
  rule.reachKnown = end.has_value() && !countless && !oldUndo;
  rule.reachedEnd = end ? end->lastRecord : 0;
  return rule;
}

RecordVerdict JudgeRecord(const UndoRule& rule, const JournalEntry& entry, uint32_t flagsNow,
                          uint32_t fingerprintNow, uint32_t* restored) {
  if (entry.hasFingerprint && entry.fingerprint != fingerprintNow)
    return RecordVerdict::kMovedOrReplaced;
  if (rule.reachKnown && entry.record >= rule.reachedEnd) return RecordVerdict::kNotReached;
  const uint32_t touched = rule.edit.touched();
  const uint32_t now = flagsNow & touched;
  const uint32_t before = entry.oldFlags & touched;
  *restored = (flagsNow & ~touched) | before;
  if (rule.takesBack) {
    // The journal's undo took its records from `before` to values the pass's edit turns into
    // `before` again: a record that holds such a value gets `before` back.
    if (now == before) return RecordVerdict::kAlreadyAsBefore;
    if ((rule.edit.Apply(flagsNow) & touched) == before) return RecordVerdict::kRestore;
    return RecordVerdict::kChangedSince;
  }
  const uint32_t left = rule.edit.Apply(entry.oldFlags) & touched;
  if (now == before) {
    if (left == before) return RecordVerdict::kAlreadyAsBefore;
    // Old values where the pass's would be: it did not come to the record, or its write was
    // lost, unless its end says it wrote it (then someone changed it back since).
    return rule.reachKnown ? RecordVerdict::kChangedSince : RecordVerdict::kNotReached;
  }
  if (now == left) return RecordVerdict::kRestore;
  return RecordVerdict::kChangedSince;
}

}  // namespace tagsmith
