#include "flags/write_stage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "base/error_numbers.h"
#include "userbase/board_judgement.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

constexpr char kReplacedWhy[] = "the file was replaced during the pass";
constexpr uint64_t kNameCheckRecords = 32768;

PassOutcome Ending(PassEnd end, int error, std::string fileName, const RunCounts& counts,
                   std::string why = {}) {
  return {end, error, std::move(fileName), std::move(why), counts};
}

}  // namespace

bool StageRequest::Recheck(const StagedRecord& staged, uint8_t* record) {
  const uint32_t bits = touched();
  SetFlagBytes(record, (FlagBytes(record) & ~bits) | (staged.after & bits));
  return true;
}

size_t JournaledBlockRecords(uint64_t usersBytes) {
  constexpr uint64_t kBatches = 32;
  constexpr uint64_t kLeast = 512;
  constexpr uint64_t kMost = 262144;
  return static_cast<size_t>(
      std::clamp<uint64_t>(usersBytes / kUserRecordSize / kBatches, kLeast, kMost));
}

WriteStage::WriteStage(std::unique_ptr<HostFile> users, std::string name, StageOptions options)
    : users_(std::move(users)), name_(std::move(name)), options_(options) {}

WriteStage::~WriteStage() {
  if (leased_ && locks_ != nullptr) locks_->ReleaseLease();
}

PassOutcome WriteStage::Begin(ShareCheck check) {
  check_ = std::move(check);
  if (!users_) return Ending(PassEnd::kReadFailed, kBadFileNameOrNumber, name_, counts_);
  atStart_ = users_->Identity();
  began_ = true;
  // A file opened for reading alone is never written (a dry run): it needs no lock.
  if (options_.dryRun || !users_->writable()) return {};
  locks_ = users_->locks();
  if (locks_ == nullptr) return {};  // a file that can have no locks: nothing could coordinate
  if (locks_->LockPass() != kNoError)
    return Ending(PassEnd::kBusy, kPermissionDenied, name_, counts_, AnotherPassText(name_));
  // Exclusive only while nobody else has the file open, which the lease alone can tell.
  leased_ = locks_->TakeLease();
  leasedAtStart_ = leased_;
  if (!leased_) {
    if (int error = GoShared())
      return Ending(PassEnd::kBusy, error, name_, counts_, std::move(shareWhy_));
  }
  return {};
}

int WriteStage::GoShared() {
  if (leased_) locks_->ReleaseLease();
  leased_ = false;
  shared_ = true;
  shareWhy_.clear();
  if (check_) return check_(*locks_, &shareWhy_);
  const int error = locks_->CheckShareModes();
  if (error != kNoError) shareWhy_ = "the board has the file open denying others to write";
  return error;
}

PassOutcome WriteStage::Run(StageRequest& request, StageLog* log, RunFace& face) {
  if (!began_ || !users_)
    return Ended(Ending(PassEnd::kReadFailed, kBadFileNameOrNumber, name_, counts_), log, face);
  // With a journal, neighbouring stretches go together under one frame and one sync; each is
  // chosen and noted right after its read, while its records are still in the near caches, and
  // is kept for its writes, or read again for them in a batch too large to keep.
  const bool batching = log != nullptr && options_.batchRecords > 0 && !options_.dryRun;
  struct Piece {
    uint64_t first;
    size_t count;
    size_t stagedBegin, stagedEnd;  // its records in `staged`, their indices the piece's
  };
  std::vector<uint8_t> buffer;
  std::vector<StagedRecord> staged;
  std::vector<StagedRecord> chosen;
  std::vector<Piece> pieces;
  std::vector<FlagChange> changes;
  batchRecords_ = options_.firstBatchRecords != 0
                      ? std::min(options_.firstBatchRecords, options_.batchRecords)
                      : options_.batchRecords;
  using Clock = std::chrono::steady_clock;
  try {
    uint64_t first = 0;
    size_t count = 0;
    bool more = request.NextStretch(&first, &count);
    while (more) {
      // A shared pass takes the lease once nobody else has the file open any more (the other
      // program closed it), before anything of the batch is read: the records then read are the
      // file's until the writes, as nobody else can open it meanwhile.
      if (shared_ && locks_->TakeLease()) {
        leased_ = true;
        shared_ = false;
      }
      // The batch's stretches read and chosen, their records noted in the log.
      staged.clear();
      pieces.clear();
      size_t batched = 0;
      const bool keep = batching && batchRecords_ <= options_.keptRecords;
      // Once the batches are too large to keep, the memory of the last kept one goes back.
      if (!keep && buffer.size() > count * kUserRecordSize) std::vector<uint8_t>().swap(buffer);
      const Clock::time_point batchStart = Clock::now();
      for (;;) {
        const size_t at = keep ? batched : 0;
        buffer.resize(std::max(buffer.size(), (at + count) * kUserRecordSize));
        uint8_t* records = buffer.data() + at * kUserRecordSize;
        const int64_t got =
            users_->ReadAt(first * kUserRecordSize, records, count * kUserRecordSize);
        if (got < 0)
          return Ended(Ending(PassEnd::kReadFailed, static_cast<int>(-got), name_, counts_), log,
                       face);
        // A remainder shorter than a record is no record and is never written.
        const StageBlock block{first, records, static_cast<size_t>(got) / kUserRecordSize};
        chosen.clear();
        std::string fileName;
        if (int error = request.Choose(block, &chosen, &fileName))
          return Ended(Ending(PassEnd::kReadFailed, error, fileName, counts_), log, face);
        if (!chosen.empty() && log != nullptr && !options_.dryRun) log->Note(block, chosen);
        pieces.push_back({first, block.count, staged.size(), staged.size() + chosen.size()});
        staged.insert(staged.end(), chosen.begin(), chosen.end());
        // A kept batch is written as one block: its records are counted from the batch's first.
        if (at > 0)
          for (size_t i = staged.size() - chosen.size(); i < staged.size(); ++i)
            staged[i].index += static_cast<uint32_t>(at);
        batched += block.count;
        const uint64_t next = first + block.count;
        const bool whole = block.count == count;
        more = request.NextStretch(&first, &count);
        if (!batching || !more || !whole || first != next || batched >= batchRecords_) break;
      }
      if (keep && pieces.size() > 1) pieces = {{pieces.front().first, batched, 0, staged.size()}};
      Clock::duration syncTime{};
      if (!staged.empty() && !options_.dryRun) {
        if (log != nullptr) {
          if (int error = log->Commit())
            return Ended(Ending(PassEnd::kRefused, error, log->path(), counts_), log, face);
          syncTime = log->lastSyncTime();
        }
        if (PassOutcome replaced = NameCheck(pieces.front().first, batched);
            replaced.end != PassEnd::kComplete)
          return Ended(std::move(replaced), log, face);
      }
      // The writes, stretch by stretch (a kept batch as one), each told to the face once its
      // records are written; each starts at the buffer's start.
      for (const Piece& piece : pieces) {
        const StageBlock block{piece.first, buffer.data(), piece.count};
        const std::span<const StagedRecord> mine(staged.data() + piece.stagedBegin,
                                                 piece.stagedEnd - piece.stagedBegin);
        if (batching && !keep && !mine.empty()) {
          // Read again, as the first read found it while the lease was held, or found afresh
          // record by record if it is shared by the writes.
          const int64_t got = users_->ReadAt(piece.first * kUserRecordSize, block.records,
                                             piece.count * kUserRecordSize);
          if (got < 0)
            return Ended(Ending(PassEnd::kReadFailed, static_cast<int>(-got), name_, counts_), log,
                         face);
          if (static_cast<size_t>(got) < piece.count * kUserRecordSize)
            return Ended(Ending(PassEnd::kShrunk, kInputPastEndOfFile, name_, counts_), log, face);
          for (const StagedRecord& r : mine)
            SetFlagBytes(block.records + r.index * kUserRecordSize, r.after);
        }
        changes.clear();
        if (!mine.empty()) {
          PassOutcome outcome = WriteBlock(block, mine, request, face, &changes);
          if (outcome.end != PassEnd::kComplete) return Ended(std::move(outcome), log, face);
        }
        if (block.count == 0) continue;
        counts_.processed = std::max(counts_.processed, piece.first + block.count);
        BlockReport report;
        report.firstRecord = piece.first;
        report.records = block.count;
        report.qualifying = mine.size();
        report.lastRecordQualified = !mine.empty() && mine.back().index == block.count - 1;
        report.changes = changes;
        report.users = block.records;
        report.usersExt = batching ? nullptr : request.extensionBytes();
        face.BlockDone(counts_, report);
      }
      // Two slow syncs in a row make the next batch larger: one may be a moment's delay.
      if (batching && options_.firstBatchRecords != 0 && !staged.empty()) {
        const bool slow = syncTime * 32 > Clock::now() - batchStart - syncTime;
        if (slow && slowSync_) batchRecords_ = std::min(2 * batchRecords_, options_.batchRecords);
        slowSync_ = slow;
      }
    }
    std::string fileName;
    if (int error = request.StretchesError(&fileName))
      return Ended(Ending(PassEnd::kReadFailed, error, fileName, counts_), log, face);
  } catch (...) {
    // The program ends here (a signal): the journal still learns what was written.
    Ended(Ending(PassEnd::kCutShort, 0, name_, counts_), log, face, /*tellFace=*/false);
    throw;
  }
  return Ended(Ending(PassEnd::kComplete, 0, {}, counts_), log, face);
}

PassOutcome WriteStage::NameCheck(uint64_t first, size_t records) {
  // The name is looked up again for each 4 MiB of records at most (a look walks the path), and
  // at the end.
  if (nameChecked_ && first + records <= nameCheckedAt_ + kNameCheckRecords) return {};
  if (users_->Replaced())
    return Ending(PassEnd::kReplaced, kPathFileAccessError, name_, counts_, kReplacedWhy);
  nameChecked_ = true;
  nameCheckedAt_ = first;
  return {};
}

PassOutcome WriteStage::WriteBlock(const StageBlock& block, std::span<const StagedRecord> staged,
                                   StageRequest& request, RunFace& face,
                                   std::vector<FlagChange>* changes) {
  Written written{staged.size(), kNoError};
  if (!options_.dryRun) {
    // Another program may have cut the file short since the block was read: a write at the old
    // place would make it grow again, with a hole of zero "users". A pass never changes the
    // file's length.
    if (users_->Size() < (block.firstRecord + block.count) * kUserRecordSize)
      return Ending(PassEnd::kShrunk, kInputPastEndOfFile, name_, counts_);
    // The last look before the writes: a lease that broke (another program opens the file, and
    // waits until it is given back) or that the kernel took away makes this block shared.
    if (leased_ && !locks_->LeaseHeld()) {
      if (int error = GoShared()) {
        counts_.processed = block.firstRecord + staged.front().index + 1;
        return Ending(PassEnd::kBusy, error, name_, counts_, std::move(shareWhy_));
      }
    }
    written = shared_ ? WriteShared(block, staged, request, face, changes)
                      : WriteExclusive(block, staged);
  }
  if (!shared_ || options_.dryRun) {
    for (size_t i = 0; i < written.stored; ++i)
      changes->push_back({block.firstRecord + staged[i].index, staged[i].before, staged[i].after});
  }
  counts_.qualifying += changes->size();
  if (!changes->empty()) counts_.lastQualifying = changes->back().record + 1;
  for (const FlagChange& change : *changes)
    if (change.oldFlags != change.newFlags) ++counts_.changed;
  if (written.error == kNoError) return {};
  // The failure belongs to the first staged record not wholly stored (to the block's last
  // record when the writes failed after storing them all).
  counts_.processed = written.stored < staged.size()
                          ? block.firstRecord + staged[written.stored].index + 1
                          : block.firstRecord + block.count;
  if (written.error == kPermissionDenied && shared_) {
    // Named with the processes whose locks cover it, as far as they can be seen.
    return Ending(
        PassEnd::kBusy, written.error, name_, counts_,
        RecordHeldText(name_, counts_.processed, RecordHolders(atStart_, counts_.processed - 1)));
  }
  const PassEnd end =
      written.error == kInputPastEndOfFile ? PassEnd::kShrunk : PassEnd::kWriteFailed;
  return Ending(end, written.error, name_, counts_);
}

WriteStage::Written WriteStage::WriteExclusive(const StageBlock& block,
                                               std::span<const StagedRecord> staged) {
  Written report;
  for (size_t i = 0; i < staged.size();) {
    size_t j = i + 1;
    while (j < staged.size() && staged[j].index - staged[j - 1].index - 1 <= options_.mergeGap) ++j;
    // Records i to j - 1 with one write; those between go back with the very bytes just read
    // from them, which nobody else can have changed while the lease is held.
    const size_t begin = staged[i].index;
    const size_t end = staged[j - 1].index + 1;
    uint8_t* data = block.records + begin * kUserRecordSize;
    size_t stored = 0;
    const int error = users_->WriteAt((block.firstRecord + begin) * kUserRecordSize, data,
                                      (end - begin) * kUserRecordSize, &stored);
    if (error == kNoError) {
      report.stored += j - i;
      i = j;
      continue;
    }
    const size_t whole = std::min(stored / kUserRecordSize, end - begin);
    size_t k = i;
    while (k < j && staged[k].index - begin < whole) ++k;
    report.stored += k - i;
    report.error = error;
    // A staged record the write stopped inside gets its old bytes back: no record is left
    // half written. One that was not staged was stored, wholly or in part, with its own bytes.
    const size_t part = stored - whole * kUserRecordSize;
    if (k < j && staged[k].index == begin + whole && part > 0) {
      uint8_t* record = block.records + staged[k].index * kUserRecordSize;
      SetFlagBytes(record, staged[k].before);
      users_->WriteAt((block.firstRecord + staged[k].index) * kUserRecordSize, record, part);
    }
    return report;
  }
  return report;
}

WriteStage::Written WriteStage::WriteShared(const StageBlock& block,
                                            std::span<const StagedRecord> staged,
                                            StageRequest& request, RunFace& face,
                                            std::vector<FlagChange>* changes) {
  Written report;
  std::array<uint8_t, kUserRecordSize> old;
  for (const StagedRecord& s : staged) {
    const uint64_t index = block.firstRecord + s.index;
    const uint64_t offset = index * kUserRecordSize;
    // Locked, read afresh, changed and written at once, as the board's nodes do, so that
    // neither side loses the other's update.
    if (int error = locks_->LockRecord(offset, kUserRecordSize,
                                       [&] { face.WaitingForRecord(index + 1); })) {
      report.error = error;
      return report;
    }
    uint8_t* record = block.records + s.index * kUserRecordSize;
    const int64_t got = users_->ReadAt(offset, old.data(), old.size());
    int error = kNoError;
    if (got < 0) {
      error = static_cast<int>(-got);
    } else if (static_cast<size_t>(got) < old.size()) {
      error = kInputPastEndOfFile;  // the file was cut short meanwhile: nothing is written
    } else {
      std::copy(old.begin(), old.end(), record);
      if (request.Recheck(s, record)) {
        size_t stored = 0;
        error = users_->WriteAt(offset, record, kUserRecordSize, &stored);
        if (error == kNoError) {
          changes->push_back({index, FlagBytes(old.data()), FlagBytes(record)});
        } else if (stored > 0 && stored < kUserRecordSize) {
          users_->WriteAt(offset, old.data(), stored);  // no record is left half written
        }
      }
    }
    locks_->UnlockRecord(offset, kUserRecordSize);
    if (error != kNoError) {
      report.error = error;
      return report;
    }
    ++report.stored;
  }
  return report;
}

PassOutcome WriteStage::Ended(PassOutcome outcome, StageLog* log, RunFace& face, bool tellFace) {
  if (users_ && !options_.dryRun && counts_.qualifying > 0) {
    // What was handed to the file system is made durable before the end is told; a sync that
    // fails is a failed write of what the pass wrote.
    const int error = users_->Sync();
    if (error != kNoError && outcome.end == PassEnd::kComplete)
      outcome = Ending(PassEnd::kWriteFailed, error, name_, outcome.counts);
  }
  if (users_ && !options_.dryRun && outcome.end == PassEnd::kComplete && users_->Replaced())
    outcome = Ending(PassEnd::kReplaced, kPathFileAccessError, name_, outcome.counts, kReplacedWhy);
  if (leased_) locks_->ReleaseLease();
  leased_ = false;
  users_.reset();
  if (log != nullptr) {
    const int error = log->Ended(outcome);
    if (error != kNoError && outcome.end == PassEnd::kComplete) logEndError_ = error;
  }
  if (tellFace) face.PassEnded(outcome);
  return outcome;
}

}  // namespace tagsmith
