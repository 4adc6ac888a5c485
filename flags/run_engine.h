#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error_trap.h"
#include "flags/flag_request.h"
#include "flags/record_filter.h"
#include "platform/files.h"
#include "userbase/user_base_paths.h"
#include "userbase/user_file_sharing.h"

namespace tagsmith {

// The pass over the user base, without a screen: opens the two files by the run's rules, walks
// USERS.BBS a block at a time (with USERSEXT.BBS in step when the condition reads it), tests
// each record, writes the qualifying ones back and reports what happened to a face. The
// interactive program's face draws rows 19 to 22; a pass from the command line has its own.

// How a pass goes about its work. The defaults are the interactive program's.
struct RunOptions {
  // Records read and examined at a time (at least 1). The face, the block guard and the size
  // check see the run a block at a time.
  size_t blockRecords = 512;
  // Qualifying records with at most this many records that do not qualify between them go to the
  // file in one write, the records between with the very bytes just read from them. The default,
  // 0, writes runs of neighbouring qualifying records only, so that a record that does not
  // qualify is never written: another program's change to it between the read and the write
  // would be lost. With 0, a block whose qualifying records are scattered has only their flag
  // bytes set in place where the file can do that at less cost (MakeFlagByteWriter).
  size_t mergeGap = 0;
  // Counts as the pass would and writes nothing; USERS.BBS is opened for reading only.
  bool dryRun = false;
};

// One qualifying record of a block, as it is about to be written.
struct FlagChange {
  uint64_t record = 0;  // its index in USERS.BBS, from 0
  uint8_t oldFlags = 0;
  uint8_t newFlags = 0;
  uint32_t fingerprint = 0;  // of its name field (NameFingerprint), for the journal
};

// The counts of a pass so far, matching the disk: a record is counted once its bytes have been
// handed to the file system.
struct RunCounts {
  uint64_t processed = 0;       // records examined; at a failed write, the number (from 1) of
                                // the record whose write failed
  uint64_t qualifying = 0;      // qualifying records written (in a dry run: that would be)
  uint64_t changed = 0;         // of those, the records whose flag bit really changed
  uint64_t lastQualifying = 0;  // the number (from 1) of the last record counted in
                                // `qualifying`, 0 for none
};

// How a pass ended.
enum class PassEnd {
  kComplete,     // every record examined, every qualifying one written and synced
  kWriteFailed,  // a write of USERS.BBS, or its sync at the end, failed
  kReadFailed,   // a read of USERS.BBS or USERSEXT.BBS failed
  kShrunk,       // USERS.BBS became shorter than the block about to be written (error 62)
  kRefused,      // the block guard refused a block
};

struct PassOutcome {
  PassEnd end = PassEnd::kComplete;
  int error = 0;         // the error number of every end but kComplete
  std::string fileName;  // the file the error concerns
  RunCounts counts;
};

// The ways a pass cannot start, and so which name the operator is asked for again.
enum class OpenOutcome {
  kReady,
  kUsersInvalid,     // USERS.BBS cannot be opened (missing, 52, 53, 75, 76)
  kUsersReadOnly,    // USERS.BBS opens for reading alone
  kUsersExtInvalid,  // the condition reads USERSEXT.BBS, which cannot be opened
};

// One block of the pass, once handled.
struct BlockReport {
  uint64_t firstRecord = 0;  // index of its first record
  size_t records = 0;        // records in it
  size_t qualifying = 0;     // of them, qualifying (all written)
  bool lastRecordQualified = false;
  std::span<const FlagChange> changes;  // its qualifying records as written, in file order
};

// What the pass tells its caller while it goes.
class RunFace {
 public:
  virtual ~RunFace() = default;
  // A block was handled: its qualifying records are written. The report tells whether the
  // block's last record qualified, so that a face showing the record-by-record order draws the
  // last qualifying record and the last record in the order they came.
  virtual void BlockDone(const RunCounts& counts, const BlockReport& block) = 0;
  // The pass ended: USERS.BBS was synced, both files are closed and the end hook was called.
  // `outcome.counts` match the disk.
  virtual void PassEnded(const PassOutcome& outcome) = 0;
  // A shared pass waits for record `number` (from 1), which another program keeps locked; called
  // before each pause of the wait, every 50 to 100 ms, for at most the wait's time. The screen
  // stays as it is; a face may tell where the pass waits, and may end the program (a signal).
  virtual void WaitingForRecord(uint64_t number) { (void)number; }
};

// A face that shows nothing and keeps the latest counts and the end, for callers that report
// them their own way.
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

// A block's qualifying records as they go to the file.
struct BlockToWrite {
  uint64_t firstRecord = 0;    // index of the block's first record
  uint8_t* records = nullptr;  // the block as read, `count` records; the qualifying ones already
                               // hold their new flag byte
  size_t count = 0;
  std::span<const uint32_t> qualifying;  // indexes in the block, ascending
  std::span<const FlagChange> changes;   // one per qualifying record, in the same order
  RecordBit flag;                        // the byte and bit that changes
};

struct WriteReport {
  size_t stored = 0;  // the first `stored` qualifying records are wholly on the file
  int error = 0;      // 0, or the error number of the write that failed
};

// How a block's qualifying records get to the file.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // Writes the qualifying records of `block` to `users` in file order. When a write fails, the
  // qualifying records stored before it stay, none after it is written, and one stored in part
  // gets its old bytes back; a record that does not qualify is written, if at all, only with the
  // bytes read from it.
  virtual WriteReport Write(HostFile& users, const BlockToWrite& block) = 0;
};

// Each run of qualifying records (joined across gaps of up to `mergeGap` records that do not
// qualify) with one write; the default writer with a merge gap.
std::unique_ptr<RecordWriter> MakeCoalescingWriter(size_t mergeGap);

// The default writer: the flag byte of each qualifying record of a block alone, set in place
// (HostFile::SetBytes), when the file answers that this costs less than the writes of the runs
// (HostFile::CanSetBytes); otherwise the runs, as MakeCoalescingWriter(0). Either way the bytes
// on the file are the same, and no byte of a record that does not qualify is written.
std::unique_ptr<RecordWriter> MakeFlagByteWriter();

class RunEngine {
 public:
  // `files`, `trap` and `request` must outlive the engine. A failed open is reported to `trap`,
  // which ends the program for the errors it does not pass over.
  RunEngine(FileSystem& files, ErrorTrap& trap, const FlagRequest& request,
            RunOptions options = {});
  ~RunEngine();
  RunEngine(const RunEngine&) = delete;
  RunEngine& operator=(const RunEngine&) = delete;

  // Called before each block's writes (in a dry run too) with the block's first record (index
  // from 0) and the qualifying records about to be written, in file order; not called for a block
  // without one. A non-zero error number ends the pass before the block is written
  // (PassEnd::kRefused), naming `fileName`.
  using BlockGuard = std::function<int(uint64_t firstRecord, std::span<const FlagChange> changes)>;
  void SetBlockGuard(BlockGuard guard, std::string fileName);
  // Called once at the end of every pass that started, however it ended, after USERS.BBS was
  // synced (when the pass wrote to it) and closed, before the face hears of the end.
  using PassEndHook = std::function<void(const PassOutcome& outcome)>;
  void SetPassEndHook(PassEndHook hook);
  // Replaces the default writer (MakeFlagByteWriter, or MakeCoalescingWriter of a merge gap).
  void SetRecordWriter(std::unique_ptr<RecordWriter> writer);

  // Opens the files for a pass: USERS.BBS for reading and writing (reading alone in a dry run),
  // never created, refused when it may only be read, and refused as a name that cannot be used
  // (kUsersInvalid, 75) when it is the same file (device and inode) as the configuration file
  // or USERSEXT.BBS of `paths`, which are only ever read; USERSEXT.BBS for reading, only when
  // the condition reads it. Nothing is read. On anything but kReady no file stays open.
  //
  // A pass that writes then holds the pass lock of USERS.BBS until its end, and finds out
  // whether a board is using the file (user_file_sharing.h); the pass is shared from the start
  // when one is, or from the block where a lock of another program is first seen. Another pass
  // holding the user base, or a board that denies writing, ends the program with Permission
  // denied (70) through `trap`, before anything is read.
  OpenOutcome Open(const UserBasePaths& paths);

  // The pass over the files Open opened: the walk, the sync of USERS.BBS, closing both files,
  // the end hook, the face's end. Returns how it ended. Without an Open that returned kReady it
  // does nothing and ends as a failed read (52). An exception from the face (the program's end
  // at a signal) leaves the pass at once, as a crash would: no sync, no end hook.
  //
  // Shared, each qualifying record goes to the file on its own, under its own record lock and
  // read afresh, with only its flag bit changed (the record writer is not used); a record that
  // another program keeps locked for the whole wait ends the pass there as a failed write with
  // Permission denied (70), every record before it whole and counted.
  PassOutcome Run(RunFace& face);

  // The whole records of USERS.BBS when Open succeeded: what the pass is about to examine.
  uint64_t recordsAtOpen() const { return recordsAtOpen_; }

  const RecordFilter& filter() const { return filter_; }
  // Whether the pass is shared with a board now; after its end, whether it was at the end.
  bool shared() const { return sharing_ != nullptr ? sharing_->shared() : wasShared_; }
  const RunOptions& options() const { return options_; }

 private:
  class Walk;

  // Whether the open USERS.BBS is the configuration file or USERSEXT.BBS of `paths`.
  bool IsOnlyRead(const UserBasePaths& paths);

  FileSystem& files_;
  ErrorTrap& trap_;
  RecordFilter filter_;
  RunOptions options_;
  BlockGuard guard_;
  std::string guardFileName_;
  PassEndHook passEnded_;
  std::unique_ptr<RecordWriter> writer_;
  UserBasePaths paths_;
  std::unique_ptr<HostFile> users_;
  std::unique_ptr<HostFile> usersExt_;
  uint64_t recordsAtOpen_ = 0;
  std::unique_ptr<UserFileSharing> sharing_;  // of USERS.BBS, for a pass that writes
  bool wasShared_ = false;
};

}  // namespace tagsmith
