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
#include "flags/write_stage.h"
#include "platform/files.h"
#include "userbase/user_base_paths.h"

namespace tagsmith {

// How a pass goes about its work (write_stage.h). The defaults are the interactive program's;
// blockRecords 0 chooses blocks of 512 records; a pass that keeps a journal has one frame for
// each batch of them, growing up to JournaledBlockRecords (run_engine.cc says how).
struct RunOptions : StageOptions {
  size_t blockRecords = 0;  // records read and examined at a time
  // A pass beside a board whose emulator cannot share the file writes anyway (--while-online).
  bool whileOnline = false;
};

// The ways a pass cannot start, and so which name the operator is asked for again.
enum class OpenOutcome {
  kReady,
  kUsersInvalid,     // USERS.BBS cannot be opened (missing, 52, 53, 75, 76)
  kUsersReadOnly,    // USERS.BBS opens for reading alone
  kUsersExtInvalid,  // the condition reads USERSEXT.BBS, which cannot be opened
};

// A pass of a request over the user base: opens the two files by the run's rules and walks
// USERS.BBS a block at a time through the write stage (with USERSEXT.BBS in step when the
// condition reads it), testing each record; the stage writes the qualifying ones back and tells
// a face. The interactive program's face draws rows 19 to 22; a pass from the command line has
// its own.
class RunEngine {
 public:
  // `files`, `trap` and `request` must outlive the engine. A failed open is reported to `trap`,
  // which ends the program for the errors it does not pass over.
  RunEngine(FileSystem& files, ErrorTrap& trap, const FlagRequest& request,
            RunOptions options = {});
  ~RunEngine();
  RunEngine(const RunEngine&) = delete;
  RunEngine& operator=(const RunEngine&) = delete;

  // Opens the files for a pass: USERS.BBS for reading and writing (reading alone in a dry run),
  // never created, refused when it may only be read, and refused as a name that cannot be used
  // (kUsersInvalid, 75) when it is the same file (device and inode) as the configuration file
  // or USERSEXT.BBS of `paths`, which are only ever read; USERSEXT.BBS for reading, only when
  // the condition reads it. Nothing is read. On anything but kReady no file stays open.
  //
  // A pass that writes then holds the pass lock of USERS.BBS until its end, and its write lease
  // while nobody else has the file open (write_stage.h). Another pass holding the user base, or
  // a board that denies writing, ends the program with Permission denied (70) through `trap`,
  // before anything is read.
  OpenOutcome Open(const UserBasePaths& paths, ShareCheck check = {});

  // The pass over the files Open opened, through the stage: the walk, the writes with `log`
  // kept ahead of them (when given), the sync, the end. Returns how it ended. Without an Open
  // that returned kReady it does nothing and ends as a failed read (52).
  PassOutcome Run(RunFace& face, StageLog* log = nullptr);

  // The whole records of USERS.BBS when Open succeeded: what the pass is about to examine.
  uint64_t recordsAtOpen() const { return recordsAtOpen_; }
  // USERS.BBS as Open found it (host path, device, inode, size).
  FileIdentity usersIdentity() const { return stage_ ? stage_->identityAtStart() : FileIdentity{}; }

  const RecordFilter& filter() const { return filter_; }
  // Whether the pass is shared with a board now; after its end, whether it was at the end.
  bool shared() const { return stage_ != nullptr && stage_->shared(); }
  const RunOptions& options() const { return options_; }
  // The error number of recording the end of a complete pass in its journal, 0 when recorded.
  int logEndError() const { return stage_ ? stage_->logEndError() : 0; }

 private:
  class Pass;

  // Whether the open USERS.BBS is the configuration file or USERSEXT.BBS of `paths`.
  bool IsOnlyRead(HostFile& users, const UserBasePaths& paths);

  FileSystem& files_;
  ErrorTrap& trap_;
  RecordFilter filter_;
  RunOptions options_;
  UserBasePaths paths_;
  std::unique_ptr<WriteStage> stage_;
  std::unique_ptr<HostFile> usersExt_;
  uint64_t recordsAtOpen_ = 0;
  bool ready_ = false;
};

}  // namespace tagsmith
