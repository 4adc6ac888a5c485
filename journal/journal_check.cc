#include "journal/journal_check.h"

#include <string_view>

#include "base/ascii_case.h"

namespace tagsmith {

namespace {

std::string Identity(const FileIdentity& identity) {
  return "device " + std::to_string(identity.device) + ", inode " + std::to_string(identity.inode);
}

// The last part of a host path.
std::string_view FileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Why the header disagrees with itself; empty when it does not.
std::string HeaderDoubt(const JournalHeader& h) {
  const FlagEdit& e = h.edit;
  if ((e.set & e.clear) != 0 || (e.set & e.flip) != 0 || (e.clear & e.flip) != 0)
    return "its edit sets, clears or inverts the same bit twice";
  if (e.touched() == 0) return "its edit changes no flag";
  if (h.operation == Operation::kNone) {
    // Several flags: the edit says it all, and the one-flag fields name none.
    if (!h.flagSet.empty() || h.flagNumber != 0 || h.flagOffset != 0 || h.flagMask != 0)
      return "it names one flag but no operation on it";
    return {};
  }
  if (h.flagSet.size() != 1 || !IsFlagSet(h.flagSet[0])) return "its flag set is not one of A to D";
  if (!IsFlagNumber(static_cast<int>(h.flagNumber))) return "its flag number is not one of 1 to 8";
  if (h.flagOffset != static_cast<uint32_t>(FlagSetOffset(h.flagSet[0])))
    return "its flag offset " + std::to_string(h.flagOffset) + " is not the byte of flag set " +
           h.flagSet + " (" + std::to_string(FlagSetOffset(h.flagSet[0])) + ")";
  if (h.flagMask != FlagMask(static_cast<int>(h.flagNumber)))
    return "its flag mask " + std::to_string(h.flagMask) + " is not the bit of flag number " +
           std::to_string(h.flagNumber);
  // The header names the pass's (first) flag: its operation is part of the edit.
  const RecordBit bit = MakeFlagBit(h.flagSet[0], static_cast<int>(h.flagNumber));
  const FlagEdit one = MakeFlagEdit(h.operation, bit);
  if ((e.set & one.set) != one.set || (e.clear & one.clear) != one.clear ||
      (e.flip & one.flip) != one.flip)
    return "its edit does not hold the operation on flag " + h.flagSet +
           std::to_string(h.flagNumber);
  return {};
}

}  // namespace

JournalDoubt DoubtBeforeUndo(const PassRecord& pass, const FileIdentity& opened) {
  const JournalHeader& h = pass.header;
  const std::string journal = "journal " + pass.path;
  if (std::string doubt = HeaderDoubt(h); !doubt.empty())
    return {journal + " is not believed: " + doubt, false};
  const uint64_t records = h.users.size / kUserRecordSize;
  if (pass.highestRecord > records)
    return {journal + " is not believed: it names record " + std::to_string(pass.highestRecord) +
                " of a file that had " + std::to_string(records) + " at the start",
            false};
  if (opened.device != h.users.device || opened.inode != h.users.inode)
    return {"pass " + std::to_string(pass.number) + " changed " + h.users.hostPath + " (" +
                Identity(h.users) + "), but the file there now is another (" + Identity(opened) +
                "); --force undoes it on this file",
            true};
  if (!SameIgnoringCase(FileName(h.users.hostPath), "USERS.BBS"))
    return {"pass " + std::to_string(pass.number) + " changed " + h.users.hostPath +
                ", which is not named USERS.BBS; --force undoes it all the same",
            true};
  return {};
}

std::string FlagEditWords(const FlagEdit& edit) {
  std::string words;
  const auto add = [&](const char* verb, uint32_t bits) {
    if (bits == 0) return;
    if (!words.empty()) words += "; ";
    words += verb;
    bool first = true;
    for (int bit = 0; bit < 8 * kFlagBytes; ++bit) {
      if (!(bits >> bit & 1)) continue;
      words += first ? " " : ", ";
      words += static_cast<char>('A' + bit / 8);
      words += static_cast<char>('1' + bit % 8);
      first = false;
    }
  };
  add("add", edit.set);
  add("remove", edit.clear);
  add("invert", edit.flip);
  return words.empty() ? "no flag" : words;
}

std::string UndoWords(const JournalHeader& header) {
  return (header.takesBack ? "redo " : "take back ") + FlagEditWords(header.edit);
}

}  // namespace tagsmith
