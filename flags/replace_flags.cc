#include "flags/replace_flags.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/program_end.h"
#include "flags/change_request.h"
#include "flags/record_filter.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// Records per block: 64 KiB of USERS.BBS and 96 KiB of USERSEXT.BBS at a time.
constexpr size_t kBlockRecords = 512;
// Qualifying records at most this many records apart go to the file in one write. Copying the
// records between costs less than a write of its own up to about 4 KiB.
constexpr size_t kMergeGap = 32;

// Why a run could not start, and so which name the operator is asked for again.
enum class OpenOutcome { kReady, kUsersInvalid, kUsersReadOnly, kUsersExtInvalid };

OpenOutcome OpenUserBase(RunContext& run, const RecordFilter& filter,
                         std::unique_ptr<HostFile>& users, std::unique_ptr<HostFile>& usersExt) {
  const std::string& usersPath = run.paths.usersPath;
  // Neither file is ever created: a missing USERS.BBS is a name to correct, not an empty base.
  if (int error = run.files.OpenForUpdate(usersPath, FileSystem::Missing::kFail, &users)) {
    run.trap.TrapError(error, usersPath);
    users.reset();
    return OpenOutcome::kUsersInvalid;
  }
  if (!users->writable()) {
    // The open fell back to reading alone; every write would fail, so nothing is read.
    run.trap.TrapError(kPathFileAccessError, usersPath);
    users.reset();
    return OpenOutcome::kUsersReadOnly;
  }
  if (!filter.needsExtension()) return OpenOutcome::kReady;
  const std::string& usersExtPath = run.paths.usersExtPath;
  if (int error = run.files.OpenForReading(usersExtPath, &usersExt)) {
    run.trap.TrapError(error, usersExtPath);
    usersExt.reset();
    users.reset();
    return OpenOutcome::kUsersExtInvalid;
  }
  return OpenOutcome::kReady;
}

// One run over the records, a block at a time. The screen and the counters follow the writes:
// a record is shown and counted as changed only once its write has returned.
class RecordWalk {
 public:
  RecordWalk(RunContext& run, const RecordFilter& filter, HostFile& users, HostFile* usersExt)
      : run_(run),
        filter_(filter),
        users_(users),
        usersExt_(usersExt),
        block_(kBlockRecords * kUserRecordSize),
        extStride_(filter.needsExtension() ? kUserExtRecordSize : 0),
        extBlock_(std::max(kBlockRecords * extStride_, kUserExtRecordSize)) {}

  void Run() {
    run_.counters = RunCounters{};
    for (;;) {
      const int64_t got = users_.ReadAt(first_ * kUserRecordSize, block_.data(), block_.size());
      if (got < 0) {
        run_.trap.TrapError(static_cast<int>(-got), run_.paths.usersPath);
        return;
      }
      // A remainder shorter than a record is no record and is never written.
      const size_t records = static_cast<size_t>(got) / kUserRecordSize;
      if (records == 0) return;
      if (usersExt_ != nullptr) ReadExtensions(records);
      ProcessBlock(records);
      first_ += records;
      if (records < kBlockRecords) return;
    }
  }

 private:
  void ReadExtensions(size_t records) {
    const size_t size = records * kUserExtRecordSize;
    int64_t got = usersExt_->ReadAt(first_ * kUserExtRecordSize, extBlock_.data(), size);
    if (got < 0) {
      run_.trap.TrapError(static_cast<int>(-got), run_.paths.usersExtPath);
      got = 0;
    }
    // Users beyond the end of USERSEXT.BBS have extension records of zero bytes.
    std::fill(extBlock_.begin() + got, extBlock_.begin() + size, 0);
  }

  void ProcessBlock(size_t records) {
    const int offset = filter_.flagOffset();
    size_t spanStart = kNoRecord;  // the first qualifying record of the write being gathered
    size_t spanEnd = 0;            // one past its last qualifying record
    for (size_t k = 0; k < records; ++k) {
      uint8_t* record = block_.data() + k * kUserRecordSize;
      qualifies_[k] = filter_.Qualifies(record, extBlock_.data() + k * extStride_);
      if (!qualifies_[k]) continue;
      oldFlags_[k] = record[offset];
      record[offset] = filter_.NewFlagByte(record[offset]);
      if (spanStart != kNoRecord && k - spanEnd > kMergeGap) {
        WriteRecords(spanStart, spanEnd);
        spanStart = kNoRecord;
      }
      if (spanStart == kNoRecord) spanStart = k;
      spanEnd = k + 1;
    }
    const bool anyQualified = spanStart != kNoRecord;
    if (anyQualified) WriteRecords(spanStart, spanEnd);

    processed_ += records;
    // The rows as the record-by-record order leaves them: row 19 was last written by the last
    // qualifying record, row 20 by the last record.
    const bool lastQualified = qualifies_[records - 1];
    if (anyQualified && !lastQualified) ShowChanged();
    ShowProcessed(processed_);
    if (lastQualified) ShowChanged();
    StoreCounters();
    run_.console.Progress();
  }

  // Writes the records [begin, end) of the block with one write; the first and the last qualify.
  // A record between them that does not qualify goes back with the very bytes just read from it,
  // so the file ends as the record-by-record run leaves it, with one write instead of several
  // small ones. When the write fails, the records stored before the failure stay, a partly stored
  // qualifying record gets its old bytes back, and the program ends.
  void WriteRecords(size_t begin, size_t end) {
    size_t written = 0;
    const uint8_t* data = block_.data() + begin * kUserRecordSize;
    const int error = users_.WriteAt((first_ + begin) * kUserRecordSize, data,
                                     (end - begin) * kUserRecordSize, &written);
    const size_t stored =
        begin + (error == 0 ? end - begin : std::min(written / kUserRecordSize, end - begin));
    for (size_t k = begin; k < stored; ++k) {
      if (!qualifies_[k]) continue;
      ++changed_;
      lastChanged_ = first_ + k + 1;
    }
    if (error == 0) return;

    // The failure belongs to the first qualifying record not wholly stored; one that does not
    // qualify was stored, wholly or in part, with its own bytes.
    size_t failed = std::min(stored, end - 1);
    const size_t partial = written - (failed - begin) * kUserRecordSize;
    if (qualifies_[failed] && partial > 0 && partial < kUserRecordSize) {
      uint8_t* record = block_.data() + failed * kUserRecordSize;
      record[filter_.flagOffset()] = oldFlags_[failed];
      users_.WriteAt((first_ + failed) * kUserRecordSize, record, partial);
    }
    while (!qualifies_[failed]) ++failed;
    if (lastChanged_ != 0) ShowChanged();
    ShowProcessed(first_ + failed + 1);
    run_.counters.processed = static_cast<float>(first_ + failed + 1);
    run_.counters.changed = static_cast<float>(changed_);
    const std::string& usersPath = run_.paths.usersPath;
    run_.trap.TrapError(error, usersPath);
    // A refused write is no error to go on after here: the record would be lost silently.
    throw ProgramEnd{1, std::string(ErrorName(error)) + ": " + usersPath};
  }

  void ShowProcessed(uint64_t number) {
    run_.console.MoveCursor(20, 1);
    run_.console.ShowText("Record #");
    run_.console.ShowNumber(static_cast<float>(number));
    run_.console.ShowLine(" processed");
  }

  void ShowChanged() {
    run_.console.MoveCursor(19, 1);
    run_.console.ShowText("Record #");
    run_.console.ShowNumber(static_cast<float>(lastChanged_));
    run_.console.ShowLine(" changed");
  }

  // The counters are kept exactly as integers: a float stops counting at 2^24.
  void StoreCounters() {
    run_.counters.processed = static_cast<float>(processed_);
    run_.counters.changed = static_cast<float>(changed_);
  }

  static constexpr size_t kNoRecord = SIZE_MAX;

  RunContext& run_;
  const RecordFilter& filter_;
  HostFile& users_;
  HostFile* usersExt_;
  std::vector<uint8_t> block_;
  // Without a condition on the extension record every record is tested with the same unused
  // zero record.
  size_t extStride_;
  std::vector<uint8_t> extBlock_;
  std::array<uint8_t, kBlockRecords> oldFlags_{};
  std::array<bool, kBlockRecords> qualifies_{};
  uint64_t first_ = 0;  // index of the block's first record
  uint64_t processed_ = 0;
  uint64_t changed_ = 0;
  uint64_t lastChanged_ = 0;  // number (from 1) of the last record written, 0 for none
};

// Shows why the run could not start and takes the corrected name.
void AskForName(RunContext& run, OpenOutcome outcome) {
  Console& console = run.console;
  std::string& name =
      outcome == OpenOutcome::kUsersExtInvalid ? run.paths.usersExtPath : run.paths.usersPath;
  console.ShowText(name);
  console.ShowLine(outcome == OpenOutcome::kUsersReadOnly ? " cannot be written."
                                                          : " is not a valid path/file name.");
  name = console.AskText("Please reenter the correct path and filename: ");
}

}  // namespace

void ReplaceFlags(RunContext& run) {
  const RecordFilter filter(run.request);
  for (;;) {
    std::unique_ptr<HostFile> users;
    std::unique_ptr<HostFile> usersExt;
    const OpenOutcome outcome = OpenUserBase(run, filter, users, usersExt);
    if (outcome == OpenOutcome::kReady) {
      RecordWalk(run, filter, *users, usersExt.get()).Run();
      users.reset();
      usersExt.reset();
      ShowTotals(run.console, run.counters);
      return;
    }
    AskForName(run, outcome);
    run.trap.LastErrorCode = 0;
    if (!ConfirmRequest(run.console, run.trap, run.request, run.paths.usersPath,
                        /*fromFlagLine=*/true)) {
      ShowTotals(run.console, run.counters);
      return;
    }
  }
}

void ShowTotals(Console& console, const RunCounters& counters) {
  console.MoveCursor(21, 1);
  console.ShowNumber(counters.changed);
  console.ShowLine(" records changed.");
  console.ShowNumber(counters.processed);
  console.ShowLine(" records processed.");
}

}  // namespace tagsmith
