// A whole run over arbitrary USERS.BBS and USERSEXT.BBS contents and an arbitrary request, in the
// in-memory file system: only the qualifying records change, each at its flag byte alone, as a
// shared reference run works it out; the remainder and USERSEXT.BBS stay as they were; the
// counters and the totals on the screen match. Some inputs make a write fail part-way, or leave
// a file unusable, which must change nothing beyond the records written before. Each input runs
// twice: alone with the files, and shared with a board (each qualifying record alone, locked).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_trap.h"
#include "base/program_end.h"
#include "console/console.h"
#include "console/number_text.h"
#include "flags/flag_request.h"
#include "flags/replace_flags.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/reference_run.h"
#include "tests/support/scripted_device.h"

namespace {

using tagsmith::FlagRequest;
using tagsmith::testing::MemoryFileSystem;
using tagsmith::testing::ScriptExhausted;

constexpr size_t kUser = tagsmith::kUserRecordSize;
constexpr size_t kHeader = 22;
constexpr char kUsersName[] = "USERS.BBS";
constexpr char kUsersExtName[] = "USERSEXT.BBS";

const FlagRequest* g_request = nullptr;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  const FlagRequest& r = *g_request;
  std::fprintf(stderr,
               "run: %s %s\nrequest: offset %d mask %d operation %d condition %g security %g "
               "date '%s' group '%s'\n",
               what, detail.c_str(), r.flagBit().offset, r.flagBit().mask,
               static_cast<int>(r.operation), r.condition, r.minSecurity, r.birthDateText.c_str(),
               r.groupLetter.c_str());
  std::abort();
}

FlagRequest DecodeRequest(const uint8_t* h) {
  constexpr float kConditions[] = {0, 1, 2, 3, 4, 1.5f, -1};
  FlagRequest request = tagsmith::MakeFlagRequest(static_cast<char>('A' + h[0] % 4), h[1] % 8 + 1,
                                                  static_cast<tagsmith::Operation>(h[2] % 3 + 1),
                                                  kConditions[h[3] % std::size(kConditions)]);
  // The dialogue takes levels from 0 to 653555, fractions included.
  const uint32_t level = (h[4] | h[5] << 8 | (h[6] & 0x0f) << 16) % 653556u;
  request.minSecurity = static_cast<float>(level) + (h[7] & 1 ? 0.5f : 0);
  if (h[7] & 2) request.minSecurity = static_cast<float>(level % 65537);
  // Eight characters as typed: digits mostly, any byte 32-255 sometimes.
  for (int i = 0; i < 8; ++i) {
    const uint8_t b = h[8 + i];
    request.birthDateText +=
        h[7] & 4 ? static_cast<char>(32 + b % 224) : static_cast<char>('0' + b % 10);
  }
  request.groupLetter = std::string(1, static_cast<char>('A' + h[16] % 26));
  return request;
}

std::string TotalsRow(float count, const char* words) {
  std::string row = tagsmith::NumberText(count) + " " + words;
  return row + std::string(80 - row.size(), ' ');
}

std::string RecordRow(uint64_t number, const char* word) {
  std::string row = "Record #" + tagsmith::NumberText(static_cast<float>(number)) + " " + word;
  return row + std::string(80 - row.size(), ' ');
}

void RunOnce(const uint8_t* data, size_t size, bool shared) {
  const FlagRequest request = DecodeRequest(data);
  g_request = &request;
  const uint8_t mode = data[17];
  const bool extMissing = mode & 1;
  const bool usersReadOnly = (mode & 0x0e) == 0x0e;  // now and then
  const bool failWrite = mode & 0x10;
  const bool large = mode & 0x20;  // several blocks of records
  const size_t rest = size - kHeader;
  const size_t usersLength = std::min<size_t>(data[20] | data[21] << 8, rest);

  std::vector<uint8_t> users(data + kHeader, data + kHeader + usersLength);
  const std::vector<uint8_t> ext(data + kHeader + usersLength, data + size);
  if (large && !users.empty()) {
    // About 600 records: past the first block of 512.
    while (users.size() < 600 * kUser) {
      const size_t half = users.size();
      users.resize(2 * half);
      std::copy_n(users.begin(), half, users.begin() + half);
    }
  }
  const size_t records = users.size() / kUser;

  MemoryFileSystem files;
  MemoryFileSystem::File& usersFile = files.Add(kUsersName, users);
  usersFile.readOnly = usersReadOnly;
  usersFile.locks.boardThere = shared;
  if (!extMissing) files.Add(kUsersExtName, ext);
  uint64_t faultOffset = UINT64_MAX;
  if (failWrite && !users.empty()) {
    faultOffset = (data[18] | data[19] << 8) % users.size();
    files.faultOffset = faultOffset;
  }

  tagsmith::testing::ScriptedDevice device;
  tagsmith::Console console(device);
  tagsmith::ErrorTrap trap;
  tagsmith::UserBasePaths paths{kUsersName, kUsersExtName};
  const tagsmith::RunCounters before{7, 3};
  tagsmith::RunCounters counters = before;
  tagsmith::RunContext run{console, files, trap, request, paths, counters};
  // Records between qualifying ones are never written, so that a fault in one shows nothing.
  run.options.mergeGap = 0;

  // The reference: the records as they must be after the run.
  std::vector<size_t> written;
  const std::vector<uint8_t> expected =
      tagsmith::testing::ReferenceRun(request, users, ext, &written);
  std::vector<bool> qualifying(records);
  for (size_t index : written) qualifying[index] = true;
  const uint64_t changed = written.size();
  const uint64_t lastQualifying = written.empty() ? 0 : written.back() + 1;  // from 1, 0 for none
  const bool needsExt = request.condition == 2 || request.condition == 3;
  const bool refused = usersReadOnly || (extMissing && needsExt);
  const size_t faultRecord = faultOffset == UINT64_MAX ? SIZE_MAX : faultOffset / kUser;
  // A qualifying record is written, so a fault in it must end the run; a record that does not
  // qualify is never written, so a fault there never shows. Nothing after the failed record is
  // changed.
  const bool mustFail = !refused && faultRecord < records && qualifying[faultRecord];
  const bool mayFail = mustFail;

  try {
    tagsmith::ReplaceFlags(run);
    if (refused) Fail("a run started on a base it cannot use");
    if (mustFail) Fail("a failed write did not end the program");
  } catch (const ScriptExhausted&) {
    // The name is asked for again: nothing was read or written.
    if (!refused) Fail("a run asked for a name on a usable base");
    if (!files.writes.empty()) Fail("a refused base was written");
    if (counters.processed != before.processed || counters.changed != before.changed)
      Fail("a refused run changed the counters");
    if (files.Find(kUsersName)->bytes != users) Fail("a refused run changed USERS.BBS");
    if (extMissing && files.Find(kUsersExtName) != nullptr) Fail("the run made USERSEXT.BBS");
    return;
  } catch (const tagsmith::ProgramEnd& end) {
    if (!mayFail) Fail("the program ended:", end.message);
    if (end.status != 1 || end.message != "Device I/O error: USERS.BBS")
      Fail("a failed write ends with another status or line:", end.message);
    // The records before the failed one are written, the rest are as they were.
    std::vector<uint8_t> partial = users;
    std::memcpy(partial.data(), expected.data(), faultRecord * kUser);
    if (files.Find(kUsersName)->bytes != partial)
      Fail("after a failed write USERS.BBS is not the records before it, changed",
           "record " + std::to_string(faultRecord));
    return;
  }

  const std::vector<uint8_t>& result = files.Find(kUsersName)->bytes;
  if (result.size() != users.size()) Fail("USERS.BBS changed its size");
  if (result != expected) {
    const size_t at =
        std::mismatch(result.begin(), result.end(), expected.begin()).first - result.begin();
    Fail("USERS.BBS differs from the reference at byte", std::to_string(at));
  }
  if (const auto* extFile = files.Find(kUsersExtName); extFile != nullptr && extFile->bytes != ext)
    Fail("USERSEXT.BBS was changed");
  if (extMissing && files.Find(kUsersExtName) != nullptr) Fail("the run made USERSEXT.BBS");
  for (const auto& [offset, length] : files.writes) {
    if (offset % kUser != 0 || length % kUser != 0 || offset + length > records * kUser)
      Fail("a write covers more than whole records", std::to_string(offset));
    for (uint64_t at = offset; at < offset + length; at += kUser)
      if (!qualifying[at / kUser])
        Fail("a record that does not qualify was written", std::to_string(at / kUser));
  }
  if (shared) {
    for (const auto& write : files.writes)
      if (write.second != kUser) Fail("a shared write covers more than one record");
    if (files.Find(kUsersName)->locks.unlockedWrites != 0) Fail("a shared write was not locked");
  }
  if (counters.processed != static_cast<float>(records) ||
      counters.changed != static_cast<float>(changed))
    Fail("the counters do not match the records");

  if (console.RowText(21) != TotalsRow(counters.changed, " records changed.") ||
      console.RowText(22) != TotalsRow(counters.processed, " records processed."))
    Fail("the totals on rows 21 and 22 are wrong:", console.RowText(21));
  const std::string blank(80, ' ');
  if (console.RowText(20) != (records > 0 ? RecordRow(records, " processed") : blank))
    Fail("row 20 does not show the last record:", console.RowText(20));
  if (console.RowText(19) != (lastQualifying > 0 ? RecordRow(lastQualifying, " changed") : blank))
    Fail("row 19 does not show the last changed record:", console.RowText(19));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  RunOnce(data, size, false);
  RunOnce(data, size, true);
  return 0;
}
