#include "journal/undo.h"

#include <memory>
#include <span>
#include <vector>

#include "base/error_numbers.h"
#include "base/visible_text.h"
#include "flags/board_share_check.h"
#include "flags/write_stage.h"
#include "journal/journal_check.h"
#include "journal/journal_writer.h"
#include "journal/record_windows.h"
#include "journal/undo_rule.h"
#include "platform/pass_lock_probe.h"
#include "userbase/board_judgement.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// The undo's request to the write stage: the journal's records a window at a time; in each, the
// records that hold what the pass left (undo_rule.h) get their values from before the pass back.
// Every record is counted once in `outcome`, by its verdict.
class UndoRequest : public StageRequest {
 public:
  UndoRequest(JournalReader& reader, const PassRecord& pass, UndoOutcome& outcome)
      : reader_(reader),
        journalPath_(pass.path),
        rule_(MakeUndoRule(pass.header, pass.end)),
        outcome_(outcome) {}

  bool NextStretch(uint64_t* first, size_t* count) override {
    for (;;) {
      if (begin_ == entries_.size()) {
        begin_ = 0;
        if (!reader_.NextBlock(&entries_)) return false;
        if (entries_.empty()) continue;
      }
      end_ = WindowEnd(entries_, begin_);
      *first = entries_[begin_].record;
      if (!WindowReachable(*first)) {
        // Records past any file the host can hold are beyond the end, and not read.
        read += end_ - begin_;
        outcome_.beyondEnd += end_ - begin_;
        begin_ = end_;
        continue;
      }
      *count = static_cast<size_t>(entries_[end_ - 1].record - *first + 1);
      return true;
    }
  }

  int StretchesError(std::string* fileName) override {
    *fileName = journalPath_;
    return reader_.readError();
  }

  int Choose(const StageBlock& block, std::vector<StagedRecord>* staged, std::string*) override {
    fingerprints_.clear();
    next_ = 0;
    for (size_t i = begin_; i < end_; ++i) {
      const JournalEntry& entry = entries_[i];
      ++read;
      const uint64_t index = entry.record - block.firstRecord;
      if (index >= block.count) {
        ++outcome_.beyondEnd;
        continue;
      }
      uint8_t* record = block.records + index * kUserRecordSize;
      const uint32_t flags = FlagBytes(record);
      uint32_t restored = flags;
      switch (JudgeRecord(rule_, entry, flags, NameFingerprint(record), &restored)) {
        case RecordVerdict::kRestore:
          staged->push_back({static_cast<uint32_t>(index), flags, restored});
          fingerprints_.push_back(NameFingerprint(record));
          SetFlagBytes(record, restored);
          break;
        case RecordVerdict::kAlreadyAsBefore:
          ++outcome_.alreadyAsBefore;
          break;
        case RecordVerdict::kChangedSince:
          ++outcome_.changedSince;
          break;
        case RecordVerdict::kMovedOrReplaced:
          ++outcome_.movedOrReplaced;
          break;
        case RecordVerdict::kNotReached:
          ++outcome_.notReached;
          break;
      }
    }
    begin_ = end_;
    return 0;
  }

  uint32_t touched() const override { return rule_.edit.touched(); }

  // Shared, on the record read afresh under its lock: only where it is still the same user and
  // its touched bits still hold what the window read (what the pass left).
  bool Recheck(const StagedRecord& staged, uint8_t* record) override {
    const uint32_t fingerprint = fingerprints_[next_++];
    if (NameFingerprint(record) != fingerprint) {
      ++outcome_.movedOrReplaced;
      return false;
    }
    const uint32_t now = FlagBytes(record);
    const uint32_t bits = touched();
    if ((now ^ staged.before) & bits) {
      ++outcome_.changedSince;
      return false;
    }
    SetFlagBytes(record, (now & ~bits) | (staged.after & bits));
    return true;
  }

  uint64_t read = 0;  // journal entries read

 private:
  JournalReader& reader_;
  const std::string& journalPath_;
  const UndoRule rule_;
  UndoOutcome& outcome_;
  std::vector<JournalEntry> entries_;
  size_t begin_ = 0;  // the window's entries in entries_
  size_t end_ = 0;
  std::vector<uint32_t> fingerprints_;  // of the staged records, in order
  size_t next_ = 0;                     // the next one a recheck looks at
};

// The undo's journal as the stage keeps it: the frames through the writer, the end with the
// undo's own counts.
class UndoLog : public StageLog {
 public:
  UndoLog(JournalWriter& writer, const UndoRequest& request, const UndoOutcome& outcome)
      : writer_(writer), request_(request), outcome_(outcome) {}
  void Note(const StageBlock& block, std::span<const StagedRecord> staged) override {
    writer_.Note(block, staged);
  }
  int Commit() override { return writer_.Commit(); }
  int Ended(const PassOutcome& outcome) override {
    JournalEnd end;
    end.state = EndState(outcome.end);
    end.error = outcome.error;
    end.processed = request_.read;
    end.written = outcome.counts.qualifying;
    end.changed = outcome.counts.changed;
    end.lastRecord = outcome.counts.lastQualifying;
    end.restored = outcome.counts.qualifying;
    end.alreadyAsBefore = outcome_.alreadyAsBefore;
    end.changedSince = outcome_.changedSince;
    end.movedOrReplaced = outcome_.movedOrReplaced;
    end.beyondEnd = outcome_.beyondEnd;
    end.notReached = outcome_.notReached;
    end.partial = outcome_.partial;
    return writer_.Finish(end);
  }
  const std::string& path() const override { return writer_.path(); }

 private:
  JournalWriter& writer_;
  const UndoRequest& request_;
  const UndoOutcome& outcome_;
};

// Tells the caller of the records the undo waits for.
class UndoFace : public QuietRunFace {
 public:
  explicit UndoFace(const std::function<void(uint64_t)>& waiting) : waiting_(waiting) {}
  void WaitingForRecord(uint64_t number) override {
    if (waiting_) waiting_(number);
  }

 private:
  const std::function<void(uint64_t)>& waiting_;
};

UndoOutcome Refused(std::string message) {
  UndoOutcome outcome;
  outcome.result = UndoOutcome::Result::kRefused;
  outcome.message = std::move(message);
  return outcome;
}

UndoOutcome& Failed(UndoOutcome& outcome, int error, const std::string& fileName) {
  outcome.result = UndoOutcome::Result::kFailed;
  outcome.error = error;
  outcome.fileName = fileName;
  outcome.message = std::string(ErrorName(error)) + ": " + fileName;
  return outcome;
}

}  // namespace

UndoOutcome UndoPass(FileSystem& files, const std::string& folder, const PassRecord& pass,
                     const UndoOptions& options) {
  const std::string number = std::to_string(pass.number);
  if (!pass.notOurs.empty())
    return Refused("journal " + pass.path + " is not trusted: " + pass.notOurs);
  if (!pass.hasHeader) return Refused("journal " + pass.path + " has no readable header");
  if (pass.damagedFrame != 0 && !options.force)
    return Refused("journal " + pass.path + " is damaged at frame " +
                   std::to_string(pass.damagedFrame) +
                   "; --force undoes the records of its sound frames, and the pass stays partly "
                   "undone");
  if (pass.undoneBy != 0)
    return Refused("pass " + number + " is undone already, by pass " +
                   std::to_string(pass.undoneBy) + "; undoing that pass redoes it");
  const JournalHeader& target = pass.header;
  const std::string& usersPath = target.users.hostPath;

  UndoOutcome outcome;
  std::unique_ptr<HostFile> users;
  if (int error = files.OpenHostPath(usersPath, HostOpen::kUpdate, &users)) {
    Failed(outcome, error, usersPath);
    // Refused while another pass holds the file alone (its lease): busy.
    if (error == kPermissionDenied && PassLockHeld(usersPath)) {
      outcome.busy = true;
      outcome.message = AnotherPassText(usersPath);
    }
    return outcome;
  }
  const FileIdentity now = users->Identity();
  // The journal against itself and against the file, before anything is written.
  if (const JournalDoubt doubt = DoubtBeforeUndo(pass, now);
      !doubt.text.empty() && !(doubt.forceable && options.force))
    return Refused(doubt.text);

  // One pass at a time, and a board that may be there, are settled before anything is read.
  WriteStage stage(std::move(users), usersPath);
  if (const PassOutcome begun = stage.Begin(BoardShareCheck(now, usersPath, options.whileOnline));
      begun.end != PassEnd::kComplete) {
    Failed(outcome, begun.error, usersPath);
    if (begun.end == PassEnd::kBusy) {
      outcome.busy = true;
      outcome.message = begun.why;
    }
    return outcome;
  }

  std::unique_ptr<HostFile> journalFile;
  if (int error = files.OpenHostPath(pass.path, HostOpen::kRead, &journalFile))
    return Failed(outcome, error, pass.path);
  JournalReader reader(*journalFile);
  JournalHeader header;
  if (!reader.ReadHeader(&header)) return Refused("journal " + pass.path + " cannot be read");

  std::unique_ptr<JournalWriter> journal;
  if (options.journal) {
    JournalHeader own = target;
    own.kind = PassKind::kUndo;
    own.undoesNumber = pass.number;
    own.undoesId = target.id;
    own.users = now;
    // The undo keeps the edit of the journal it undoes and goes the other way: undoing it goes
    // back again.
    own.version = kJournalVersion;
    own.takesBack = !target.takesBack;
    own.condition = 0;
    own.words = "undo of pass " + number + " (" + target.words + ")";
    std::string path;
    if (int error = JournalWriter::Create(files, folder, own, &journal, &path)) {
      Failed(outcome, error, path);
      outcome.message += "; --no-journal undoes without a journal";
      return outcome;
    }
    outcome.undoNumber = journal->header().number;
    outcome.journalPath = journal->path();
  }

  // A damaged journal (undone with force) is undone only as far as its sound frames go.
  outcome.partial = pass.damagedFrame != 0;
  UndoRequest request(reader, pass, outcome);
  std::unique_ptr<UndoLog> log;
  if (journal) log = std::make_unique<UndoLog>(*journal, request, outcome);
  UndoFace face(options.waitingForRecord);
  const PassOutcome done = stage.Run(request, log.get(), face);
  outcome.restored = done.counts.qualifying;
  if (done.end != PassEnd::kComplete) {
    Failed(outcome, done.error, done.fileName.empty() ? usersPath : done.fileName);
    if (done.end == PassEnd::kBusy) {
      outcome.busy = true;
      outcome.message = done.why;
    }
  } else if (stage.logEndError() != 0) {
    Failed(outcome, stage.logEndError(), journal->path());
  }
  // Bytes after the sound frames are a write a crash cut short, or damage; an end frame that
  // counts more records than could be read says damage.
  outcome.journalDamaged =
      pass.goodBytes < pass.fileBytes || (pass.end && request.read < pass.end->entries);
  return outcome;
}

std::string UndoReportLine(const PassRecord& pass, const UndoOutcome& outcome, bool utf8) {
  std::string line =
      "Pass " + std::to_string(pass.number) + (outcome.partial ? " partly undone" : " undone");
  if (outcome.undoNumber != 0) line += " (as pass " + std::to_string(outcome.undoNumber) + ")";
  line += ": " + std::to_string(outcome.restored) + " restored, " +
          std::to_string(outcome.alreadyAsBefore) + " already as before, " +
          std::to_string(outcome.changedSince) + " changed since, " +
          std::to_string(outcome.movedOrReplaced) + " moved or replaced, " +
          std::to_string(outcome.beyondEnd) + " beyond the end of " +
          VisibleText(pass.header.users.hostPath, utf8) + ", " +
          std::to_string(outcome.notReached) + " not reached.";
  return line;
}

}  // namespace tagsmith
