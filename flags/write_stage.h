#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/record_locks.h"

namespace tagsmith {

// The one place that changes records of USERS.BBS: the screen's run, the command-line pass and
// the undo all hand it a request, and it does the rest on one open file, block by block. Its
// order, and why, is in docs/write-stage.md.

// One record the face hears of: written, with its four flag bytes before and after.
struct FlagChange {
  uint64_t record = 0;  // its index in USERS.BBS, from 0
  uint32_t oldFlags = 0;
  uint32_t newFlags = 0;
};

// The counts of a pass so far, matching the disk: a record is counted once its bytes have been
// handed to the file system.
struct RunCounts {
  uint64_t processed = 0;       // records examined; at a failed write, the number (from 1) of
                                // the record whose write failed
  uint64_t qualifying = 0;      // qualifying records written (in a dry run: that would be)
  uint64_t changed = 0;         // of those, the records whose flag bytes really changed
  uint64_t lastQualifying = 0;  // the number (from 1) of the last record counted in
                                // `qualifying`, 0 for none
};

// How a pass ended.
enum class PassEnd {
  kComplete,     // every record examined, every qualifying one written and synced
  kWriteFailed,  // a write of USERS.BBS, or its sync at the end, failed
  kReadFailed,   // a read of USERS.BBS or USERSEXT.BBS failed
  kShrunk,       // USERS.BBS became shorter than the block about to be written (error 62)
  kRefused,      // the journal could not keep the block ahead of its writes
  kReplaced,     // the name of USERS.BBS leads to another file now: nothing more was written
  kBusy,         // another pass holds the user base, or a record stayed locked (`why` says)
  kCutShort,     // a signal ended the program inside the pass (only the journal hears this)
};

struct PassOutcome {
  PassEnd end = PassEnd::kComplete;
  int error = 0;         // the error number of every end but kComplete
  std::string fileName;  // the file the error concerns
  std::string why;       // kBusy and kReplaced: what happened, in words
  RunCounts counts;
};

// One block of the pass, once handled.
struct BlockReport {
  uint64_t firstRecord = 0;  // index of its first record
  size_t records = 0;        // records in it
  size_t qualifying = 0;     // of them, qualifying (all written)
  bool lastRecordQualified = false;
  std::span<const FlagChange> changes;  // the records written, ascending
  const uint8_t* users = nullptr;       // the block's records of USERS.BBS as written
  const uint8_t* usersExt = nullptr;    // and of USERSEXT.BBS, when the request read them
};

// What the pass tells its caller while it goes.
class RunFace {
 public:
  virtual ~RunFace() = default;
  // A block was handled: its qualifying records are written. The report's pointers are valid
  // during the call only.
  virtual void BlockDone(const RunCounts& counts, const BlockReport& block) = 0;
  // The pass ended: USERS.BBS was synced, the journal told and the files closed.
  virtual void PassEnded(const PassOutcome& outcome) = 0;
  // A shared pass waits for record `number` (from 1), which another program keeps locked; called
  // before each pause of the wait, every 50 to 100 ms. The face may end the program (a signal).
  virtual void WaitingForRecord(uint64_t number) { (void)number; }
};

// A face that shows nothing and keeps the latest counts and the end.
class QuietRunFace : public RunFace {
 public:
  void BlockDone(const RunCounts& counts, const BlockReport&) override {
    counts_ = counts;
    ++blocks_;
  }
  void PassEnded(const PassOutcome& outcome) override {
    counts_ = outcome.counts;
    outcome_ = outcome;
  }
  const RunCounts& counts() const { return counts_; }
  const PassOutcome& outcome() const { return outcome_; }
  int blocks() const { return blocks_; }

 private:
  RunCounts counts_;
  PassOutcome outcome_;
  int blocks_ = 0;
};

// A record of a block that the stage is to write: its place in the block, and its four flag
// bytes as read and as they are to be.
struct StagedRecord {
  uint32_t index = 0;
  uint32_t before = 0;
  uint32_t after = 0;
};

// A block of USERS.BBS as the stage read it.
struct StageBlock {
  uint64_t firstRecord = 0;
  uint8_t* records = nullptr;  // `count` whole records as read
  size_t count = 0;
};

// What a pass (a run or an undo) asks of the stage: which stretches to read, and in each, which
// records get which flag bytes.
class StageRequest {
 public:
  virtual ~StageRequest() = default;
  // The next stretch of USERS.BBS to read; false when there is none left.
  virtual bool NextStretch(uint64_t* first, size_t* count) = 0;
  // Once NextStretch said there is none: 0 when the stretches came to their end, or the error
  // number of what cut them short (a failed read of `*fileName`), which fails the pass.
  virtual int StretchesError(std::string* fileName) {
    (void)fileName;
    return 0;
  }
  // Chooses the records of `block` to write, ascending, into `staged`, and sets their new flag
  // bytes in `block.records`. A non-zero error number ends the pass as a failed read of
  // `*fileName`.
  virtual int Choose(const StageBlock& block, std::vector<StagedRecord>* staged,
                     std::string* fileName) = 0;
  // The bits of the four flag bytes that this request ever changes.
  virtual uint32_t touched() const = 0;
  // Shared, on `record` as it is now (read afresh under its lock): sets its new flag bytes and
  // returns true, or returns false to leave it. The default gives the touched bits the value
  // chosen, so that a board's change to any other bit stays.
  virtual bool Recheck(const StagedRecord& staged, uint8_t* record);
  // The block's records of USERSEXT.BBS as Choose read them, for the face; null when not read.
  virtual const uint8_t* extensionBytes() const { return nullptr; }
};

// What the stage keeps ahead of its writes: the pass's journal.
class StageLog {
 public:
  virtual ~StageLog() = default;
  // Adds to the frame in hand the records of `block` about to be written, with their flag bytes
  // before the pass (`block` holds them as read, and is valid during the call only).
  virtual void Note(const StageBlock& block, std::span<const StagedRecord> staged) = 0;
  // Makes the frame in hand durable, before any of its records is written. Returns 0 or an
  // error number, which refuses its writes.
  virtual int Commit() = 0;
  // How long the last Commit waited for the file system to make its frame durable.
  virtual std::chrono::nanoseconds lastSyncTime() const { return {}; }
  // Records how the pass ended. Returns 0 or an error number.
  virtual int Ended(const PassOutcome& outcome) = 0;
  // The file the log writes, for the errors that concern it.
  virtual const std::string& path() const = 0;
};

struct StageOptions {
  // With a log: neighbouring stretches go together, up to at least this many records, under one
  // frame and one sync (0: each stretch on its own).
  size_t batchRecords = 0;
  // A batch of at most this many records stays in memory from its read to its writes, written
  // as one block; in a larger one each stretch is read again for its writes, so that the memory
  // is a stretch's.
  size_t keptRecords = 0;
  // When not 0, the first batch takes this many records, and the next one twice as many where
  // the log's syncs of the last two batches each took more than a thirty-second of the batch's
  // other work, up to
  // `batchRecords`: where a sync costs next to nothing (a file system in memory) the batches stay
  // small enough for the near caches, and where it costs a disk's flush they grow until it is
  // paid rarely.
  size_t firstBatchRecords = 0;
  // While exclusive, staged records with at most this many others between them go with one
  // write, the records between with the very bytes read from them. Shared, never.
  size_t mergeGap = 32;
  // Counts as the pass would and writes nothing.
  bool dryRun = false;
};

// Asked when the pass starts shared or its lease breaks: whether the stage may share the file
// with whoever has it open. Returns 0, or an error number with `*why` telling why not, which ends
// the pass before its next write. The default tests the board's share modes (record_locks.h).
using ShareCheck = std::function<int(RecordLocks& locks, std::string* why)>;

// The most records per batch of a pass that keeps a journal over a USERS.BBS of `usersBytes`: a
// thirty-second of its records, at least 512 and at most 262,144 (a frame of about 1.5 MiB), so
// that a pass whose syncs are slow syncs its journal about 35 times.
size_t JournaledBlockRecords(uint64_t usersBytes);

class WriteStage {
 public:
  // `users` is USERS.BBS, opened once for the pass (for reading alone in a dry run); `name` is
  // how the program named it, for its errors.
  WriteStage(std::unique_ptr<HostFile> users, std::string name, StageOptions options = {});
  ~WriteStage();
  WriteStage(const WriteStage&) = delete;
  WriteStage& operator=(const WriteStage&) = delete;

  // Before anything is read: takes the pass lock and the write lease (exclusive), or finds that
  // another program has the file open (shared, asking `check`). Returns kComplete with the
  // pass free to go, or the end that stops it first (kBusy when another pass holds the lock).
  PassOutcome Begin(ShareCheck check = {});

  // The pass: reads each stretch of `request`, lets it choose, keeps `log` (when given) ahead of
  // the writes, checks the size and the name, writes, counts and tells `face`; at the end syncs
  // USERS.BBS, records the end in `log`, closes the file and tells `face`. An exception from
  // the face (a signal's end) records the pass as cut short with its counts, and goes on out.
  PassOutcome Run(StageRequest& request, StageLog* log, RunFace& face);

  // USERS.BBS as opened (identity and size), before Run closes it.
  HostFile* users() { return users_.get(); }
  const FileIdentity& identityAtStart() const { return atStart_; }
  // Whether the pass is shared now; after its end, whether it was at the end. A shared pass takes
  // the lease before a block once nobody else has the file open.
  bool shared() const { return shared_; }
  // Whether the pass held the write lease at its start.
  bool leasedAtStart() const { return leasedAtStart_; }
  const StageOptions& options() const { return options_; }
  void SetBatches(size_t first, size_t most, size_t kept) {
    options_.firstBatchRecords = first;
    options_.batchRecords = most;
    options_.keptRecords = kept;
  }
  // The error number of recording the end of a pass that was otherwise complete, 0 when it was
  // recorded: USERS.BBS is whole and synced, but the journal does not say so.
  int logEndError() const { return logEndError_; }

 private:
  struct Written {
    size_t stored = 0;  // the first `stored` staged records are wholly on the file
    int error = 0;
  };
  Written WriteExclusive(const StageBlock& block, std::span<const StagedRecord> staged);
  Written WriteShared(const StageBlock& block, std::span<const StagedRecord> staged,
                      StageRequest& request, RunFace& face, std::vector<FlagChange>* changes);
  // The checks and the writes of one block; kComplete when the pass goes on.
  PassOutcome WriteBlock(const StageBlock& block, std::span<const StagedRecord> staged,
                         StageRequest& request, RunFace& face, std::vector<FlagChange>* changes);
  // Whether the name still leads to the open file, looked up before the writes of the records
  // from `first` on when 4 MiB of records have gone by since the last look.
  PassOutcome NameCheck(uint64_t first, size_t records);
  // Gives the lease back and shares the file from here on, when `check_` allows.
  int GoShared();
  PassOutcome Ended(PassOutcome outcome, StageLog* log, RunFace& face, bool tellFace = true);

  std::unique_ptr<HostFile> users_;
  RecordLocks* locks_ = nullptr;
  std::string name_;
  StageOptions options_;
  ShareCheck check_;
  FileIdentity atStart_;
  bool began_ = false;
  bool leased_ = false;
  bool leasedAtStart_ = false;
  bool shared_ = false;
  std::string shareWhy_;
  int logEndError_ = 0;
  size_t batchRecords_ = 0;  // the records the next batch takes
  bool slowSync_ = false;    // the last batch's sync held the pass up
  bool nameChecked_ = false;
  uint64_t nameCheckedAt_ = 0;  // the first record of the block whose writes last looked
  RunCounts counts_;
};

}  // namespace tagsmith
