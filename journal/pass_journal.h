#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "flags/flag_request.h"
#include "flags/run_engine.h"
#include "journal/journal_writer.h"
#include "platform/state_files.h"

namespace tagsmith {

// Records per block of a pass that keeps a journal over a USERS.BBS of `usersBytes`. Each
// block's frame is made durable before the block's writes, so the block is the batch of the
// journal's syncs: a thirty-second of the records, at least the 512 of a pass without a journal
// and at most 32,768 (4 MiB of USERS.BBS and 6 MiB of USERSEXT.BBS at a time). A pass over
// 1,000,000 users writes 32 block frames and syncs its journal 35 times in all.
size_t JournaledBlockRecords(uint64_t usersBytes);

// The journal of one pass of the run engine: made before the first write (a pass without it does
// not start), a frame durable ahead of each block's writes (a frame that cannot be written
// refuses its block, which ends the pass as a failed write does), and the end recorded once
// USERS.BBS is synced, before the totals are shown.
class PassJournal {
 public:
  // Makes the journal in `folder` for the pass `engine` is about to run (one that writes: a dry
  // run keeps none) on the USERS.BBS named
  // `usersName` with `users` its identity, and hooks it into the engine, which it must outlive.
  // Returns 0, or an error number with `*path` naming the folder or file it concerns.
  static int Attach(RunEngine& engine, StateFiles& files, const std::string& folder,
                    const FlagRequest& request, const std::string& usersName,
                    const FileIdentity& users, std::unique_ptr<PassJournal>* journal,
                    std::string* path);

  // A pass whose end was never told (the program ended inside it, by a signal) is recorded as
  // cut short.
  ~PassJournal();
  PassJournal(const PassJournal&) = delete;
  PassJournal& operator=(const PassJournal&) = delete;

  const std::string& path() const { return writer_->path(); }
  // The error number of writing the end, 0 when it was written.
  int endError() const { return endError_; }
  uint64_t syncs() const { return writer_->syncs(); }

 private:
  explicit PassJournal(std::unique_ptr<JournalWriter> writer) : writer_(std::move(writer)) {}
  void Ended(const PassOutcome& outcome);

  std::unique_ptr<JournalWriter> writer_;
  bool ended_ = false;
  int endError_ = 0;
};

// The journal's header of a pass of `request` on `usersName`: the request, its words, and
// `users`.
JournalHeader PassHeader(const FlagRequest& request, const std::string& usersName,
                         const FileIdentity& users);

}  // namespace tagsmith
