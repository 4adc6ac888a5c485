#include "flags/run_engine.h"

#include <algorithm>
#include <utility>

#include "base/error_numbers.h"
#include "flags/shared_writer.h"

namespace tagsmith {

namespace {

class CoalescingWriter : public RecordWriter {
 public:
  explicit CoalescingWriter(size_t mergeGap) : mergeGap_(mergeGap) {}

  WriteReport Write(HostFile& users, const BlockToWrite& block) override {
    const std::span<const uint32_t> q = block.qualifying;
    WriteReport report;
    for (size_t i = 0; i < q.size();) {
      size_t j = i + 1;
      while (j < q.size() && q[j] - q[j - 1] - 1 <= mergeGap_) ++j;
      const int error = WriteSpan(users, block, i, j, &report.stored);
      if (error != 0) {
        report.error = error;
        return report;
      }
      i = j;
    }
    return report;
  }

 private:
  // Writes the records from qualifying record i to qualifying record j - 1 with one write; those
  // between that do not qualify go back with the very bytes just read from them. Adds to *stored
  // the qualifying records wholly stored. When the write fails, a qualifying record stored in
  // part gets its old bytes back.
  static int WriteSpan(HostFile& users, const BlockToWrite& block, size_t i, size_t j,
                       size_t* stored) {
    const size_t begin = block.qualifying[i];
    const size_t end = block.qualifying[j - 1] + 1;
    uint8_t* data = block.records + begin * kUserRecordSize;
    size_t written = 0;
    const int error = users.WriteAt((block.firstRecord + begin) * kUserRecordSize, data,
                                    (end - begin) * kUserRecordSize, &written);
    if (error == 0) {
      *stored += j - i;
      return 0;
    }
    const size_t whole = std::min(written / kUserRecordSize, end - begin);
    size_t k = i;
    while (k < j && block.qualifying[k] - begin < whole) ++k;
    *stored += k - i;
    // The record the write stopped in; one that does not qualify was stored, wholly or in
    // part, with its own bytes.
    const size_t stoppedIn = begin + std::min(whole, end - begin - 1);
    const size_t partial = written - (stoppedIn - begin) * kUserRecordSize;
    if (k < j && block.qualifying[k] == stoppedIn && partial > 0 && partial < kUserRecordSize) {
      uint8_t* record = block.records + stoppedIn * kUserRecordSize;
      record[block.flag.offset] = block.changes[k].oldFlags;
      users.WriteAt((block.firstRecord + stoppedIn) * kUserRecordSize, record, partial);
    }
    return error;
  }

  size_t mergeGap_;
};

// The flag byte of each qualifying record alone, set in place, where the file can do that at less
// cost than the writes of the runs; the runs otherwise.
class FlagByteWriter : public RecordWriter {
 public:
  WriteReport Write(HostFile& users, const BlockToWrite& block) override {
    const std::span<const uint32_t> q = block.qualifying;
    if (q.empty()) return {};
    size_t runs = 1;
    for (size_t i = 1; i < q.size(); ++i)
      if (q[i] != q[i - 1] + 1) ++runs;
    const uint64_t first = block.firstRecord;
    const uint64_t offset = block.flag.offset;
    const uint64_t begin = (first + q.front()) * kUserRecordSize + offset;
    const uint64_t end = (first + q.back()) * kUserRecordSize + offset + 1;
    if (!users.CanSetBytes(begin, end, runs)) return runs_.Write(users, block);
    bytes_.clear();
    for (size_t i = 0; i < q.size(); ++i)
      bytes_.push_back({(first + q[i]) * kUserRecordSize + offset, block.changes[i].newFlags});
    // A record is wholly old or wholly new whatever the outcome: only one of its bytes changes.
    WriteReport report;
    report.error = users.SetBytes(bytes_, &report.stored);
    return report;
  }

 private:
  CoalescingWriter runs_{0};
  std::vector<ByteChange> bytes_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCoalescingWriter(size_t mergeGap) {
  return std::make_unique<CoalescingWriter>(mergeGap);
}

std::unique_ptr<RecordWriter> MakeFlagByteWriter() {
  return std::make_unique<FlagByteWriter>();
}

// One pass over the open files, a block at a time. The counts follow the writes: a record is
// counted as written only once its write has returned.
class RunEngine::Walk {
 public:
  Walk(RunEngine& engine, RunFace& face)
      : engine_(engine),
        face_(face),
        filter_(engine.filter_),
        users_(*engine.users_),
        usersExt_(engine.usersExt_.get()),
        blockRecords_(std::max<size_t>(engine.options_.blockRecords, 1)),
        block_(blockRecords_ * kUserRecordSize),
        extStride_(usersExt_ != nullptr ? kUserExtRecordSize : 0),
        extBlock_(std::max(blockRecords_ * extStride_, kUserExtRecordSize)) {
    qualifying_.reserve(blockRecords_);
    changes_.reserve(blockRecords_);
    if (engine.sharing_ != nullptr) {
      sharedWriter_ = std::make_unique<SharedRecordWriter>(
          *engine.sharing_, [this](uint64_t number) { face_.WaitingForRecord(number); });
    }
  }

  PassOutcome Run() {
    for (;;) {
      const int64_t got = users_.ReadAt(first_ * kUserRecordSize, block_.data(), block_.size());
      if (got < 0) return Failed(PassEnd::kReadFailed, static_cast<int>(-got), UsersPath());
      // A remainder shorter than a record is no record and is never written.
      const size_t records = static_cast<size_t>(got) / kUserRecordSize;
      if (records == 0) break;
      if (usersExt_ != nullptr) {
        if (int error = ReadExtensions(records))
          return Failed(PassEnd::kReadFailed, error, engine_.paths_.usersExtPath);
      }
      Tested(records);
      if (!qualifying_.empty()) {
        PassOutcome outcome;
        if (!WriteBlock(records, &outcome)) return outcome;
      }
      first_ += records;
      counts_.processed = first_;
      const bool lastQualified = !qualifying_.empty() && qualifying_.back() == records - 1;
      face_.BlockDone(counts_,
                      {first_ - records, records, qualifying_.size(), lastQualified, changes_});
      if (records < blockRecords_) break;
    }
    PassOutcome outcome;
    outcome.counts = counts_;
    return outcome;
  }

 private:
  const std::string& UsersPath() const { return engine_.paths_.usersPath; }

  PassOutcome Failed(PassEnd end, int error, const std::string& fileName) const {
    return {end, error, fileName, counts_};
  }

  // Users beyond the end of USERSEXT.BBS have extension records of zero bytes.
  int ReadExtensions(size_t records) {
    const size_t size = records * kUserExtRecordSize;
    const int64_t got = usersExt_->ReadAt(first_ * kUserExtRecordSize, extBlock_.data(), size);
    if (got < 0) return static_cast<int>(-got);
    std::fill(extBlock_.begin() + got, extBlock_.begin() + static_cast<int64_t>(size), 0);
    return kNoError;
  }

  // Tests the block's records and puts the new flag byte into the qualifying ones.
  void Tested(size_t records) {
    qualifying_.clear();
    changes_.clear();
    const RecordBit flag = filter_.flagBit();
    for (size_t k = 0; k < records; ++k) {
      const UserRecordView user(block_.data() + k * kUserRecordSize);
      if (!filter_.Qualifies(user, UserExtRecordView(extBlock_.data() + k * extStride_))) continue;
      const uint8_t old = user.flagByte(flag.offset);
      const uint8_t changed = filter_.NewFlagByte(old);
      user.setFlagByte(flag.offset, changed);
      qualifying_.push_back(static_cast<uint32_t>(k));
      changes_.push_back({first_ + k, old, changed, NameFingerprint(user.bytes())});
    }
  }

  // The block's qualifying records to the file (none in a dry run), after the guard allowed it.
  // False, with *outcome set, when the pass ends in it.
  bool WriteBlock(size_t records, PassOutcome* outcome) {
    // A board that started to lock records since the last block makes the pass shared before
    // anything more is written (or ends it, when the board denies writing).
    if (engine_.sharing_ != nullptr) {
      if (int error = engine_.sharing_->BeforeWrites()) {
        counts_.processed = changes_.front().record + 1;
        *outcome = Failed(PassEnd::kWriteFailed, error, UsersPath());
        return false;
      }
    }
    if (engine_.guard_) {
      if (int error = engine_.guard_(first_, changes_)) {
        *outcome = Failed(PassEnd::kRefused, error, engine_.guardFileName_);
        return false;
      }
    }
    WriteReport report{qualifying_.size(), kNoError};
    if (!engine_.options_.dryRun) {
      // Another program may have cut the file short since the block was read: a write at the
      // old place would make it grow again, with a hole of zero "users". A pass never changes
      // the file's length.
      if (users_.Size() < (first_ + records) * kUserRecordSize) {
        *outcome = Failed(PassEnd::kShrunk, kInputPastEndOfFile, UsersPath());
        return false;
      }
      const BlockToWrite block{first_,      block_.data(), records,
                               qualifying_, changes_,      filter_.flagBit()};
      RecordWriter& writer = engine_.shared() ? *sharedWriter_ : *engine_.writer_;
      report = writer.Write(users_, block);
      report.stored = std::min(report.stored, changes_.size());
    }
    counts_.qualifying += report.stored;
    if (report.stored > 0) counts_.lastQualifying = changes_[report.stored - 1].record + 1;
    for (size_t i = 0; i < report.stored; ++i)
      if (changes_[i].oldFlags != changes_[i].newFlags) ++counts_.changed;
    if (report.error == 0) return true;
    // The failure belongs to the first qualifying record not wholly stored (to the block's last
    // record when a writer failed after storing them all).
    counts_.processed =
        report.stored < changes_.size() ? changes_[report.stored].record + 1 : first_ + records;
    *outcome = Failed(PassEnd::kWriteFailed, report.error, UsersPath());
    return false;
  }

  RunEngine& engine_;
  RunFace& face_;
  const RecordFilter& filter_;
  HostFile& users_;
  HostFile* usersExt_;
  size_t blockRecords_;
  std::vector<uint8_t> block_;
  // Without a condition on the extension record every record is tested with the same unused
  // zero record.
  size_t extStride_;
  std::vector<uint8_t> extBlock_;
  std::vector<uint32_t> qualifying_;
  std::vector<FlagChange> changes_;
  std::unique_ptr<RecordWriter> sharedWriter_;  // once the pass is shared
  uint64_t first_ = 0;                          // index of the block's first record
  RunCounts counts_;
};

RunEngine::RunEngine(FileSystem& files, ErrorTrap& trap, const FlagRequest& request,
                     RunOptions options)
    : files_(files),
      trap_(trap),
      filter_(request),
      options_(options),
      writer_(options.mergeGap > 0 ? MakeCoalescingWriter(options.mergeGap)
                                   : MakeFlagByteWriter()) {}

RunEngine::~RunEngine() = default;

void RunEngine::SetBlockGuard(BlockGuard guard, std::string fileName) {
  guard_ = std::move(guard);
  guardFileName_ = std::move(fileName);
}

void RunEngine::SetPassEndHook(PassEndHook hook) {
  passEnded_ = std::move(hook);
}

void RunEngine::SetRecordWriter(std::unique_ptr<RecordWriter> writer) {
  writer_ = std::move(writer);
}

bool RunEngine::IsOnlyRead(const UserBasePaths& paths) {
  const FileIdentity users = users_->Identity();
  if (users.inode == 0) return false;  // a file that cannot tell which it is
  for (const std::string* name : {&paths.configPath, &paths.usersExtPath}) {
    std::unique_ptr<HostFile> other;
    if (name->empty() || files_.OpenForReading(*name, &other) != 0) continue;
    const FileIdentity identity = other->Identity();
    if (identity.inode == users.inode && identity.device == users.device) return true;
  }
  return false;
}

OpenOutcome RunEngine::Open(const UserBasePaths& paths) {
  paths_ = paths;
  sharing_.reset();
  wasShared_ = false;
  users_.reset();
  usersExt_.reset();
  const std::string& usersPath = paths.usersPath;
  // Neither file is ever created: a missing USERS.BBS is a name to correct, not an empty base.
  const int error = options_.dryRun
                        ? files_.OpenForReading(usersPath, &users_)
                        : files_.OpenForUpdate(usersPath, FileSystem::Missing::kFail, &users_);
  if (error != 0) {
    trap_.TrapError(error, usersPath);
    users_.reset();
    return OpenOutcome::kUsersInvalid;
  }
  if (IsOnlyRead(paths)) {
    // A name that leads to CONFIG.EZY or USERSEXT.BBS (a name re-entered by mistake, a link) is
    // no name of USERS.BBS: those files are only ever read, and would be rewritten as records.
    trap_.TrapError(kPathFileAccessError, usersPath);
    users_.reset();
    return OpenOutcome::kUsersInvalid;
  }
  if (!options_.dryRun && !users_->writable()) {
    // The open fell back to reading alone; every write would fail, so nothing is read.
    trap_.TrapError(kPathFileAccessError, usersPath);
    users_.reset();
    return OpenOutcome::kUsersReadOnly;
  }
  if (!options_.dryRun) {
    // One pass at a time, and a board that may be there, are settled before anything is read.
    sharing_ = std::make_unique<UserFileSharing>(*users_);
    if (int busy = sharing_->Begin()) {
      sharing_.reset();
      users_.reset();
      trap_.EndWith(busy, usersPath);
    }
  }
  recordsAtOpen_ = users_->Size() / kUserRecordSize;
  if (!filter_.needsExtension()) return OpenOutcome::kReady;
  const std::string& usersExtPath = paths.usersExtPath;
  if (int extError = files_.OpenForReading(usersExtPath, &usersExt_)) {
    trap_.TrapError(extError, usersExtPath);
    usersExt_.reset();
    sharing_.reset();
    users_.reset();
    return OpenOutcome::kUsersExtInvalid;
  }
  return OpenOutcome::kReady;
}

PassOutcome RunEngine::Run(RunFace& face) {
  // Without a successful Open there is nothing to walk: as a file that is not open.
  if (!users_) return {PassEnd::kReadFailed, kBadFileNameOrNumber, paths_.usersPath, {}};
  PassOutcome outcome = Walk(*this, face).Run();
  if (!options_.dryRun && outcome.counts.qualifying > 0) {
    // What was handed to the file system is made durable before the end is told; a sync that
    // fails is a failed write of what the pass wrote.
    const int error = users_->Sync();
    if (error != 0 && outcome.end == PassEnd::kComplete)
      outcome = {PassEnd::kWriteFailed, error, paths_.usersPath, outcome.counts};
  }
  wasShared_ = shared();
  sharing_.reset();
  users_.reset();
  usersExt_.reset();
  if (passEnded_) passEnded_(outcome);
  face.PassEnded(outcome);
  return outcome;
}

}  // namespace tagsmith
