#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tagsmith {

// --list: the qualifying records of a pass, one tab-separated line each below a header line.
//
// The user's name is the first field of the users record, `name : userstring` with `userstring =
// string[35]` (a length byte, then up to 35 characters), as the board's published structures give
// it ("Ezycom Structures V1.48g0", the EZYCOM.INC of version 1.48; user_layout::kName).

// One record of the list, as read from the two user files.
struct ListedRecord {
  uint64_t record = 0;  // its index in USERS.BBS, from 0 (shown from 1, as the screen counts)
  std::string name;     // the name field's characters, code page 437
  int securityLevel = 0;
  std::string birthDate;  // the date text, empty when the user has no extension record
  uint32_t before = 0;    // the four flag bytes before the pass (FlagBytes)
  uint32_t after = 0;     // after it; for a pass of the journal, what they hold now
  bool changed = false;   // whether the pass really changed its bit (would, in a dry run)
};

// One qualifying record as a pass wrote it: its index, the four flag bytes before and after (of
// which the list shows the sets the pass touches), and whether its bit really changed.
struct ListedChange {
  uint64_t record = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  bool changed = false;
};

// The user's name as a line may show it: bytes 32-126 as they are, except the backslash, which
// is "\\"; bytes 128-255 as the UTF-8 of their code page 437 glyphs when `utf8` (IsUtf8Locale)
// and as "\xNN" otherwise; control bytes (0-31, 127) always as "\xNN". So no byte of a name acts
// on a terminal, and a tab never splits a column.
std::string ShownName(std::string_view cp437, bool utf8);

// The bytes of `sets` (TouchedFlagBytes: bit 0 for set A, bit 3 for D) among the four flag bytes
// `flags` as "B:--3-----": the set's letter, then for flags 1 to 8 the flag's digit where it is set
// and '-' where it is not; several sets separated by a blank.
std::string FlagBytesText(uint32_t flags, unsigned sets);

// The header line: "record, name, level, born, before, after, changed", tab-separated; `now`
// names the after column "now", for the records of a pass of the journal.
std::string ListHeader(bool now);

// One line of the list; `sets` as for FlagBytesText.
std::string ListLine(const ListedRecord& record, unsigned sets, bool utf8);

// Reads the name, security level and date of birth of each record of `changes` (ascending
// indexes) from `users` and `usersExt` (null when there is none: no date then), a few blocks at
// a time; with `afterIsNow`, the after column is the flag bytes the record holds now. A record
// beyond the end of USERS.BBS is left out. Returns 0 or the error number of a read.
int ReadListedRecords(HostFile& users, HostFile* usersExt, std::span<const ListedChange> changes,
                      std::vector<ListedRecord>* records, bool afterIsNow = false);

}  // namespace tagsmith
