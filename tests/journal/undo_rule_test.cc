// The one rule by which the undo, its report and --history N judge a record of a journal: what
// the record holds now against what the pass found and did, the user it belongs to, and whether
// the pass came to it at all.
#include "journal/undo_rule.h"

#include <gtest/gtest.h>

#include <optional>

namespace tagsmith::testing {
namespace {

// Each case is plain values, with no file or journal behind it: a header and an optional end make
// the rule, and the rule judges one entry against the flags and fingerprint the record holds now.
TEST(UndoRuleTest, EachRecordGetsOneVerdict) {
  const FlagEdit add = MakeFlagEdit(Operation::kAdd, MakeFlagBit('B', 3));  // bit 10
  // Bit 0, so an entry's 0x01 is the bit set before the pass and 0x00 is what the inversion
  // leaves.
  const FlagEdit invert = MakeFlagEdit(Operation::kInvert, MakeFlagBit('A', 1));
  constexpr uint32_t kB3 = 1u << 10;
  JournalEnd complete;
  complete.lastRecord = 100;  // records 0 to 99 were written
  // The bound is exclusive: with lastRecord 11, record 10 was written and may be restored, while
  // record 20 was journaled but not reached.
  JournalEnd cutAt11 = complete;
  cutAt11.state = PassEndState::kCutShort;
  cutAt11.processed = 11;
  cutAt11.lastRecord = 11;
  JournalEnd countless;  // an end of a pass cut short recorded without its counts
  countless.state = PassEndState::kCutShort;
  struct Case {
    const char* what;
    FlagEdit edit;
    // Set for the journal of an undo. The edit is still the add, but the pass cleared the bit, so
    // a clear bit is now the value it left and kB3 the value to give back.
    bool takesBack;
    std::optional<JournalEnd> end;
    // In order: the record number, the flags found before the pass, the user's fingerprint, and
    // whether the entry has one. Without one, a differing fingerprint now must not count as
    // another user.
    JournalEntry entry;
    uint32_t flagsNow;
    uint32_t fingerprintNow;
    RecordVerdict verdict;
    // Only the pass's bit comes from the entry; the rest stay as they are now. In the first case
    // 0xF0 | kB3 with an old value of 0x00 gives 0xF0, not 0x00.
    uint32_t restored;  // for kRestore
  };
  const Case cases[] = {
      {"add: holds what the pass left",
       add,
       false,
       complete,
       {5, 0x00, 7, true},
       0xF0 | kB3,
       7,
       RecordVerdict::kRestore,
       0xF0},
      {"add: found set already",
       add,
       false,
       complete,
       {5, kB3, 7, true},
       0xF0 | kB3,
       7,
       RecordVerdict::kAlreadyAsBefore,
       0},
      {"add: cleared again since",
       add,
       false,
       complete,
       {5, 0x00, 7, true},
       0xF0,
       7,
       RecordVerdict::kChangedSince,
       0},
      {"another user there now",
       add,
       false,
       complete,
       {5, 0x00, 7, true},
       kB3,
       8,
       RecordVerdict::kMovedOrReplaced,
       0},
      {"a version 1 entry has no fingerprint",
       add,
       false,
       complete,
       {5, 0x00, 0, false},
       kB3,
       8,
       RecordVerdict::kRestore,
       0},
      {"journaled after the last record written",
       invert,
       false,
       cutAt11,
       {20, 0x01, 7, true},
       0x00,
       7,
       RecordVerdict::kNotReached,
       0},
      {"written before the pass was cut",
       invert,
       false,
       cutAt11,
       {10, 0x01, 7, true},
       0x00,
       7,
       RecordVerdict::kRestore,
       0x01},
      {"no end: old values are not reached",
       invert,
       false,
       std::nullopt,
       {20, 0x01, 7, true},
       0x01,
       7,
       RecordVerdict::kNotReached,
       0},
      {"no end: the pass's value is restored",
       invert,
       false,
       std::nullopt,
       {20, 0x01, 7, true},
       0x00,
       7,
       RecordVerdict::kRestore,
       0x01},
      {"an end without counts tells nothing",
       invert,
       false,
       countless,
       {20, 0x01, 7, true},
       0x00,
       7,
       RecordVerdict::kRestore,
       0x01},
      {"redo: holds what the undo gave back",
       add,
       true,
       complete,
       {5, kB3, 7, true},
       0x00,
       7,
       RecordVerdict::kRestore,
       kB3},
      {"redo: holds what the pass left",
       add,
       true,
       complete,
       {5, kB3, 7, true},
       kB3,
       7,
       RecordVerdict::kAlreadyAsBefore,
       0},
  };
  for (const Case& c : cases) {
    JournalHeader header;
    header.edit = c.edit;
    header.takesBack = c.takesBack;
    const UndoRule rule = MakeUndoRule(header, c.end);
    uint32_t restored = 0;
    EXPECT_EQ(JudgeRecord(rule, c.entry, c.flagsNow, c.fingerprintNow, &restored), c.verdict)
        << c.what;
    // The other verdicts write nothing back, so the 0 in their rows is a filler and is not
    // compared.
    if (c.verdict == RecordVerdict::kRestore) {
      EXPECT_EQ(restored, c.restored) << c.what;
    }
  }
}

}  // namespace
}  // namespace tagsmith::testing
