// What an undo believes of a journal before it writes: a header that disagrees with itself,
// records beyond the file it was about, another file or another name are each refused, the last
// two only until --force; the request is told from the edit, not from the stored words.
#include "journal/journal_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tagsmith::testing {
namespace {

// A pass that DoubtBeforeUndo believes as it stands, so that a test can break one thing at a time.
// Set C is the third flag byte, 94 + 2 = 96, and flag number 5 is the mask 1 << 4 = 16; together
// they are bit 20 of the edit. The highest record, 100, is the last that fits the size in the
// header.
PassRecord SoundPass() {
  PassRecord pass;
  pass.number = 7;
  pass.path = "/state/tagsmith/000007.journal";
  pass.hasHeader = true;
  JournalHeader& h = pass.header;
  h.users = {"/srv/bbs/EZY/USERBASE/USERS.BBS", 2049, 77, 100 * kUserRecordSize};
  h.operation = Operation::kRemove;
  h.flagSet = "C";
  h.flagNumber = 5;
  h.flagOffset = 96;
  h.flagMask = 16;
  h.edit = MakeFlagEdit(Operation::kRemove, MakeFlagBit('C', 5));
  h.words = "add Flag A # 1 for all users";  // stored words that say something else
  pass.highestRecord = 100;
  return pass;
}

TEST(JournalCheckTest, EachDoubtIsFoundAndOnlyFileDoubtsYieldToForce) {
  struct Case {
    const char* what;
    std::function<void(PassRecord&, FileIdentity&)> change;
    const char* doubt;  // empty: believed
    // Compared only when a doubt is expected; in the sound row it has no effect.
    bool forceable;
  };
  const Case cases[] = {
      {"sound", [](PassRecord&, FileIdentity&) {}, "", false},
      {"offset outside the flag bytes",
       [](PassRecord& p, FileIdentity&) { p.header.flagOffset = 5; },
       "its flag offset 5 is not the byte of flag set C (96)", false},
      {"offset of another set", [](PassRecord& p, FileIdentity&) { p.header.flagOffset = 94; },
       "its flag offset 94 is not the byte of flag set C", false},
      {"mask of another number", [](PassRecord& p, FileIdentity&) { p.header.flagMask = 1; },
       "its flag mask 1 is not the bit of flag number 5", false},
      {"flag set beyond D", [](PassRecord& p, FileIdentity&) { p.header.flagSet = "Q"; },
       "its flag set is not one of A to D", false},
      {"flag number 0", [](PassRecord& p, FileIdentity&) { p.header.flagNumber = 0; },
       "its flag number is not one of 1 to 8", false},
      {"edit of another flag",
       [](PassRecord& p, FileIdentity&) {
         // Bit 3 is A4, so this is a well-formed edit, but not one of C5.
         p.header.edit = {0, 1u << 3, 0};
       },
       "its edit does not hold the operation on flag C5", false},
      {"edit of another operation",
       [](PassRecord& p, FileIdentity&) {
         // Bit 20 is C5, the right flag, but in the invert mask while the header's operation is a
         // removal.
         p.header.edit = {0, 0, 1u << 20};
       },
       "its edit does not hold the operation on flag C5", false},
      {"a bit both set and cleared",
       [](PassRecord& p, FileIdentity&) { p.header.edit.set = p.header.edit.clear; },
       "sets, clears or inverts the same bit twice", false},
      {"no edit", [](PassRecord& p, FileIdentity&) { p.header.edit = {}; },
       "its edit changes no flag", false},
      {"several flags naming one",
       [](PassRecord& p, FileIdentity&) { p.header.operation = Operation::kNone; },
       "it names one flag but no operation on it", false},
      {"a record beyond the file at the start",
       [](PassRecord& p, FileIdentity&) { p.highestRecord = 1ull << 60; },
       "it names record 1152921504606846976 of a file that had 100 at the start", false},
      {"another file", [](PassRecord&, FileIdentity& now) { now.inode = 78; },
       "but the file there now is another (device 2049, inode 78)", true},
      {"another name",
       [](PassRecord& p, FileIdentity&) { p.header.users.hostPath = "/etc/passwd"; },
       "/etc/passwd, which is not named USERS.BBS", true},
  };
  for (const Case& c : cases) {
    PassRecord pass = SoundPass();
    // Built before the change, so a row that alters the journal's path leaves this identity as it
    // was and only the name is in doubt.
    FileIdentity now{pass.header.users.hostPath, 2049, 77, 100 * kUserRecordSize};
    c.change(pass, now);
    const JournalDoubt doubt = DoubtBeforeUndo(pass, now);
    // An empty doubt needs its own check: find with an empty string succeeds at position 0 of any
    // text, so the search below would pass whatever was said.
    if (*c.doubt == 0) {
      EXPECT_EQ(doubt.text, "") << c.what;
      continue;
    }
    EXPECT_NE(doubt.text.find(c.doubt), std::string::npos) << c.what << ": " << doubt.text;
    EXPECT_EQ(doubt.forceable, c.forceable) << c.what;
  }
  // USERS.BBS in any case is its name; several flags with the edit alone are believed.
  PassRecord pass = SoundPass();
  pass.header.users.hostPath = "/srv/bbs/ezy/userbase/users.bbs";
  // The identity now has no path and size 0 and still raises no doubt: the name comes from the
  // journal's header, and the record limit from the size at the start.
  EXPECT_EQ(DoubtBeforeUndo(pass, {"", 2049, 77, 0}).text, "");
  // Several flags, the first named in the flag fields.
  pass.header.edit.set = 1u << 0 | 1u << 1;
  // The clear mask still holds C5, as the flag fields say, so adding A1 and A2 contradicts
  // nothing.
  EXPECT_EQ(DoubtBeforeUndo(pass, {"", 2049, 77, 0}).text, "");
  pass.header.operation = Operation::kNone;
  pass.header.flagSet.clear();
  // Without an operation the flag fields must be empty too; the row that kept C5 beside kNone was
  // refused.
  pass.header.flagNumber = pass.header.flagOffset = pass.header.flagMask = 0;
  pass.header.edit = {1u << 0 | 1u << 1, 1u << 10, 1u << 31};
  EXPECT_EQ(DoubtBeforeUndo(pass, {"", 2049, 77, 0}).text, "");
}

TEST(JournalCheckTest, TheRequestIsToldFromTheEdit) {
  EXPECT_EQ(FlagEditWords(MakeFlagEdit(Operation::kRemove, MakeFlagBit('C', 5))), "remove C5");
  // Bit n is letter n / 8 and number n % 8 + 1: bit 10 gives B3, bit 31 gives D8.
  EXPECT_EQ(FlagEditWords({1u << 0 | 1u << 1, 1u << 10, 1u << 31}),
            "add A1, A2; remove B3; invert D8");
  EXPECT_EQ(FlagEditWords({}), "no flag");
  PassRecord pass = SoundPass();
  // The stored words speak of adding A1, so this holds only if the text is built from the edit.
  EXPECT_EQ(UndoWords(pass.header), "take back remove C5");
  pass.header.takesBack = true;
  EXPECT_EQ(UndoWords(pass.header), "redo remove C5");
}

}  // namespace
}  // namespace tagsmith::testing
