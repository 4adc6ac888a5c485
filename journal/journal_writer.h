#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag_request.h"
#include "flags/write_stage.h"
#include "journal/journal_format.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace tagsmith {

// The journal folder: $TAGSMITH_JOURNAL_DIR, else $XDG_STATE_HOME/tagsmith, else
// $HOME/.local/state/tagsmith. A relative XDG_STATE_HOME is passed over, as the base directory
// rules say. Empty when none can be had.
std::string JournalFolder(const Environment& environment);

// The file name of pass `number` (1 to 999999) in the folder ("000042.journal"), and the number
// of a file name: exactly six digits and ".journal" (0 for any other name, which is no
// journal's).
std::string JournalFileName(uint64_t number);
uint64_t JournalNumber(std::string_view fileName);

// Writes the journal of one pass, ahead of the records it covers: each block's frame is durable
// before the call that commits it returns, so that the block's writes may follow. The write
// stage keeps it as its log: a frame ahead of each block's writes, the end once USERS.BBS is
// synced.
class JournalWriter : public StageLog {
 public:
  // Creates the journal of the next free number in `folder` (made, 0700, when missing), with the
  // file start and `header` (whose number, id and start time it fills in), and makes the file and
  // its entry in the folder durable. Returns 0, or an error number with `*path` naming the folder
  // or the file it concerns: Permission denied (70) for a folder that is not the user's own
  // (FileSystem::WhyNotOurs), File already exists (58) once 999999.journal is taken,
  // `*path` then saying why.
  static int Create(FileSystem& files, const std::string& folder, JournalHeader header,
                    std::unique_ptr<JournalWriter>* writer, std::string* path);

  // One block frame: BeginBlock, Add for each record about to be written in ascending order, then
  // CommitBlock, which writes the frame and makes it durable. Returns 0 or the error number of
  // the write or the sync; after an error the journal takes no further block.
  // Add takes the record's four flag bytes before the pass (FlagBytes; the bytes the header's edit
  // touches are kept) and its name's fingerprint (NameFingerprint).
  void BeginBlock(uint64_t firstRecord) {
    buffer_.clear();
    builder_.Begin(buffer_, header_.id, firstRecord, header_.edit.touched());
  }
  void Add(uint64_t record, uint32_t oldFlagBytes, uint32_t fingerprint) {
    builder_.Add(buffer_, record, oldFlagBytes, fingerprint);
  }
  int CommitBlock();

  // Appends the end frame (its `entries` and end time filled in here) and makes it durable. After a
  // failed block the end frame takes the failed frame's place.
  int Finish(JournalEnd end);

  // StageLog: the block's frame of the records about to be written, with their four flag bytes
  // before the pass and their name's fingerprint; the end frame of a pass's `outcome`.
  void Note(const StageBlock& block, std::span<const StagedRecord> staged) override;
  int Commit() override;
  std::chrono::nanoseconds lastSyncTime() const override { return lastSyncTime_; }
  int Ended(const PassOutcome& outcome) override;

  const std::string& path() const override { return path_; }
  const JournalHeader& header() const { return header_; }
  uint64_t entries() const { return entries_; }
  // The number of syncs of the journal so far (header and folder included).
  uint64_t syncs() const { return syncs_; }

 private:
  JournalWriter(std::unique_ptr<HostFile> file, std::string path, JournalHeader header)
      : file_(std::move(file)), path_(std::move(path)), header_(std::move(header)) {}

  int Append();

  std::unique_ptr<HostFile> file_;
  std::string path_;
  JournalHeader header_;
  std::vector<uint8_t> buffer_;
  BlockFrameBuilder builder_;
  uint64_t offset_ = 0;   // the end of the sound frames
  uint64_t entries_ = 0;  // records in committed block frames
  uint64_t syncs_ = 0;
  std::chrono::nanoseconds lastSyncTime_{};
  int error_ = 0;        // the first failure of a block
  bool inHand_ = false;  // a frame was begun by Note and not yet committed
};

// The state an end frame records for a pass that ended so.
PassEndState EndState(PassEnd end);

// Where passes keep their journal: in `folder` through `files`.
struct JournalSetting {
  FileSystem* files = nullptr;  // null: passes without a journal (--no-journal)
  std::string folder;           // empty: no folder could be had
};

// The journal's header of a pass of `request` on `usersName` with `users` its identity: the
// request, its words, and the file.
JournalHeader PassHeader(const FlagRequest& request, const std::string& usersName,
                         const FileIdentity& users);

// The journal of a pass of `request` on USERS.BBS (named `usersName`, identity `users`), made
// as `setting` says before the first write; null when the setting keeps none. Ends the program,
// by ProgramEnd naming the error and the file (and --no-journal), when it cannot be made.
std::unique_ptr<JournalWriter> StartPassJournal(const JournalSetting& setting,
                                                const FlagRequest& request,
                                                const std::string& usersName,
                                                const FileIdentity& users);

}  // namespace tagsmith
