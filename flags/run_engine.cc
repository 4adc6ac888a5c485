#include "flags/run_engine.h"

#include <algorithm>
#include <utility>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "flags/board_share_check.h"
#include "platform/pass_lock_probe.h"
#include "userbase/board_judgement.h"

namespace tagsmith {

// The pass's request to the stage: the user base front to back, a block at a time, each record
// tested by the filter, the qualifying ones given the request's edit.
class RunEngine::Pass : public StageRequest {
 public:
  Pass(const RecordFilter& filter, HostFile* usersExt, const std::string& usersExtPath,
       size_t blockRecords)
      : filter_(filter),
        edit_(filter.edit()),
        usersExt_(usersExt),
        usersExtPath_(usersExtPath),
        blockRecords_(std::max<size_t>(blockRecords, 1)),
        extStride_(usersExt != nullptr ? kUserExtRecordSize : 0),
        extBlock_(std::max(blockRecords_ * extStride_, kUserExtRecordSize)) {}

  bool NextStretch(uint64_t* first, size_t* count) override {
    if (done_) return false;
    *first = next_;
    *count = blockRecords_;
    return true;
  }

  int Choose(const StageBlock& block, std::vector<StagedRecord>* staged,
             std::string* fileName) override {
    next_ += block.count;
    if (block.count < blockRecords_) done_ = true;
    if (usersExt_ != nullptr) {
      // Users beyond the end of USERSEXT.BBS have extension records of zero bytes.
      const size_t size = block.count * kUserExtRecordSize;
      const int64_t got =
          usersExt_->ReadAt(block.firstRecord * kUserExtRecordSize, extBlock_.data(), size);
      if (got < 0) {
        *fileName = usersExtPath_;
        return static_cast<int>(-got);
      }
      std::fill(extBlock_.begin() + got, extBlock_.begin() + static_cast<int64_t>(size), 0);
    }
    // Without a condition on the extension record every record is tested with the same unused
    // zero record.
    for (size_t k = 0; k < block.count; ++k) {
      uint8_t* record = block.records + k * kUserRecordSize;
      if (!filter_.Qualifies(UserRecordView(record),
                             UserExtRecordView(extBlock_.data() + k * extStride_)))
        continue;
      const uint32_t before = FlagBytes(record);
      const uint32_t after = edit_.Apply(before);
      SetFlagBytes(record, after);
      staged->push_back({static_cast<uint32_t>(k), before, after});
    }
    return kNoError;
  }

  uint32_t touched() const override { return edit_.touched(); }
  const uint8_t* extensionBytes() const override {
    return usersExt_ != nullptr ? extBlock_.data() : nullptr;
  }

 private:
  const RecordFilter& filter_;
  const FlagEdit edit_;
  HostFile* usersExt_;
  const std::string& usersExtPath_;
  size_t blockRecords_;
  size_t extStride_;
  std::vector<uint8_t> extBlock_;
  uint64_t next_ = 0;
  bool done_ = false;
};

RunEngine::RunEngine(FileSystem& files, ErrorTrap& trap, const FlagRequest& request,
                     RunOptions options)
    : files_(files), trap_(trap), filter_(request), options_(options) {}

RunEngine::~RunEngine() = default;

bool RunEngine::IsOnlyRead(HostFile& users, const UserBasePaths& paths) {
  const FileIdentity identity = users.Identity();
  if (identity.inode == 0) return false;  // a file that cannot tell which it is
  for (const std::string* name : {&paths.configPath, &paths.usersExtPath}) {
    std::unique_ptr<HostFile> other;
    if (name->empty() || files_.Open(*name, NameOpen::kRead, &other) != 0) continue;
    const FileIdentity found = other->Identity();
    if (found.inode == identity.inode && found.device == identity.device) return true;
  }
  return false;
}

OpenOutcome RunEngine::Open(const UserBasePaths& paths, ShareCheck check) {
  paths_ = paths;
  stage_.reset();
  usersExt_.reset();
  ready_ = false;
  const std::string& usersPath = paths.usersPath;
  std::unique_ptr<HostFile> users;
  // Neither file is ever created: a missing USERS.BBS is a name to correct, not an empty base.
  const NameOpen how = options_.dryRun ? NameOpen::kRead : NameOpen::kUpdate;
  int error = files_.Open(usersPath, how, &users);
  if (error == kPermissionDenied) {
    // An open that may not wait is refused while another pass holds the file alone (its lease):
    // busy, not a name to correct. One that has ended since, its locks gone, let the file go
    // with them: it is opened once more.
    if (PassLockHeld(files_.Examine(usersPath).hostPath))
      ErrorTrap::EndBusy(AnotherPassText(usersPath));
    error = files_.Open(usersPath, how, &users);
  }
  if (error != 0) {
    trap_.TrapError(error, usersPath);
    return OpenOutcome::kUsersInvalid;
  }
  if (IsOnlyRead(*users, paths)) {
    // A name that leads to CONFIG.EZY or USERSEXT.BBS (a name re-entered by mistake, a link) is
    // no name of USERS.BBS: those files are only ever read, and would be rewritten as records.
    trap_.TrapError(kPathFileAccessError, usersPath);
    return OpenOutcome::kUsersInvalid;
  }
  if (!options_.dryRun && !users->writable()) {
    // The open fell back to reading alone; every write would fail, so nothing is read.
    trap_.TrapError(kPathFileAccessError, usersPath);
    return OpenOutcome::kUsersReadOnly;
  }
  if (filter_.needsExtension()) {
    const std::string& usersExtPath = paths.usersExtPath;
    if (int extError = files_.Open(usersExtPath, NameOpen::kRead, &usersExt_)) {
      trap_.TrapError(extError, usersExtPath);
      usersExt_.reset();
      return OpenOutcome::kUsersExtInvalid;
    }
  }
  recordsAtOpen_ = users->Size() / kUserRecordSize;
  // The last open of the pass: the lease the stage takes would be broken by another.
  if (!check) check = BoardShareCheck(users->Identity(), usersPath, options_.whileOnline);
  stage_ = std::make_unique<WriteStage>(std::move(users), usersPath, options_);
  const PassOutcome begun = stage_->Begin(std::move(check));
  if (begun.end != PassEnd::kComplete) {
    stage_.reset();
    usersExt_.reset();
    // Busy is no error: the program ends saying why, to be run again later.
    if (begun.end == PassEnd::kBusy) ErrorTrap::EndBusy(begun.why);
    trap_.EndWith(begun.error, usersPath);
  }
  ready_ = true;
  return OpenOutcome::kReady;
}

PassOutcome RunEngine::Run(RunFace& face, StageLog* log) {
  if (!ready_) {
    // Without a successful Open there is nothing to walk: as a file that is not open.
    (void)face;
    return {PassEnd::kReadFailed, kBadFileNameOrNumber, paths_.usersPath, {}, {}};
  }
  ready_ = false;
  // Blocks of 512 records. With a journal, batches of such blocks under one frame: the first of
  // 2,048 records, growing where the journal's syncs are slow up to a thirty-second of the base;
  // kept in memory from their read to their writes up to 4 MiB (32,768 records), read again for
  // their writes beyond, so that the memory stays the frame's.
  size_t blockRecords = options_.blockRecords != 0 ? options_.blockRecords : 512;
  if (log != nullptr && options_.blockRecords == 0 && options_.batchRecords == 0) {
    constexpr size_t kFirstBatch = 2048;
    constexpr size_t kInMemory = 32768;
    const size_t most = JournaledBlockRecords(recordsAtOpen_ * kUserRecordSize);
    stage_->SetBatches(std::min(kFirstBatch, most), most, kInMemory);
  }
  Pass pass(filter_, usersExt_.get(), paths_.usersExtPath, blockRecords);
  PassOutcome outcome;
  try {
    outcome = stage_->Run(pass, log, face);
  } catch (...) {
    usersExt_.reset();
    throw;
  }
  usersExt_.reset();
  return outcome;
}

}  // namespace tagsmith
