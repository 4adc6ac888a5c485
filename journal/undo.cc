#include "journal/undo.h"

#include <memory>
#include <span>
#include <vector>

#include "base/error_numbers.h"
#include "journal/journal_writer.h"
#include "journal/record_windows.h"
#include "journal/undo_rule.h"
#include "userbase/user_file_sharing.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// A record the undo gives its bits back: its index in the window, its four flag bytes as read
// and as the undo leaves them.
struct Restore {
  uint32_t index;
  uint32_t flagsNow;
  uint32_t flagsThen;
};

struct StoreReport {
  size_t stored = 0;  // the first `stored` restores are wholly on the file
  int error = 0;
};

// The one place the undo writes USERS.BBS: each run of neighbouring records to restore goes with
// one write of whole records, the bytes just read with the one bit changed. When a write fails,
// the records before the failure stay restored and a record stored in part gets its bytes as
// read back. Records that lie scattered have only their flag bytes set, in place, where the file
// can do that at less cost than the writes of their runs, as a pass does.
StoreReport WriteRestored(HostFile& users, const RecordWindow& window,
                          std::span<const Restore> restores, uint32_t flagOffset) {
  StoreReport report;
  size_t runs = 1;
  for (size_t i = 1; i < restores.size(); ++i)
    if (restores[i].index != restores[i - 1].index + 1) ++runs;
  const auto flagByte = [&](const Restore& restore) {
    return (window.firstRecord + restore.index) * kUserRecordSize + flagOffset;
  };
  if (users.CanSetBytes(flagByte(restores.front()), flagByte(restores.back()) + 1, runs)) {
    std::vector<ByteChange> changes;
    changes.reserve(restores.size());
    for (const Restore& restore : restores)
      changes.push_back(
          {flagByte(restore), window.data[restore.index * kUserRecordSize + flagOffset]});
    report.error = users.SetBytes(changes, &report.stored);
    return report;
  }
  size_t begin = 0;
  while (begin < restores.size()) {
    size_t end = begin + 1;
    while (end < restores.size() && restores[end].index == restores[end - 1].index + 1) ++end;
    const uint64_t first = window.firstRecord + restores[begin].index;
    const uint8_t* data = window.data + restores[begin].index * kUserRecordSize;
    size_t written = 0;
    const int error =
        users.WriteAt(first * kUserRecordSize, data, (end - begin) * kUserRecordSize, &written);
    if (error != 0) {
      const size_t whole = written / kUserRecordSize;
      report.stored = begin + whole;
      report.error = error;
      if (const size_t part = written % kUserRecordSize; part > 0) {
        uint8_t record[kUserRecordSize];
        const Restore& failed = restores[begin + whole];
        std::copy_n(window.data + failed.index * kUserRecordSize, kUserRecordSize, record);
        SetFlagBytes(record, failed.flagsNow);
        users.WriteAt((first + whole) * kUserRecordSize, record, part);
      }
      return report;
    }
    begin = end;
  }
  report.stored = restores.size();
  return report;
}

// The same for an undo shared with a board: each record on its own, under its own lock and read
// afresh; a record whose touched bits changed since the window was read is left alone and
// counted in *changedSince. `stored` counts the restores handled, written or left.
StoreReport WriteRestoredShared(UserFileSharing& sharing, const RecordWindow& window,
                                std::span<const Restore> restores, uint32_t touched,
                                const std::function<void(uint64_t)>& waiting,
                                uint64_t* changedSince) {
  StoreReport report;
  for (const Restore& restore : restores) {
    const uint64_t index = window.firstRecord + restore.index;
    const auto change = [&](uint8_t* record) {
      const uint32_t flags = FlagBytes(record);
      if ((flags & touched) != (restore.flagsNow & touched)) return false;
      SetFlagBytes(record, (flags & ~touched) | (restore.flagsThen & touched));
      return true;
    };
    const auto wait = [&] {
      if (waiting) waiting(index + 1);
    };
    bool written = false;
    report.error = sharing.UpdateRecord(index, change, wait, &written);
    if (report.error != 0) return report;
    if (!written) ++*changedSince;
    ++report.stored;
  }
  return report;
}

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

std::string Identity(const FileIdentity& identity) {
  return "device " + std::to_string(identity.device) + ", inode " + std::to_string(identity.inode);
}

}  // namespace

UndoOutcome UndoPass(StateFiles& files, const std::string& folder, const PassRecord& pass,
                     const UndoOptions& options) {
  const std::string number = std::to_string(pass.number);
  if (!pass.hasHeader) return Refused("journal " + pass.path + " has no readable header");
  if (pass.undoneBy != 0)
    return Refused("pass " + number + " is undone already, by pass " +
                   std::to_string(pass.undoneBy) + "; undoing that pass redoes it");
  const JournalHeader& target = pass.header;
  const std::string& usersPath = target.users.hostPath;
  // The write below sets the one flag byte of the header's offset.
  if (target.edit.touched() == 0 || target.flagOffset < FlagSetOffset('A') ||
      target.flagOffset > FlagSetOffset('D') ||
      TouchedFlagBytes(target.edit.touched()) != 1u << (target.flagOffset - FlagSetOffset('A')))
    return Refused("journal " + pass.path + " names no flag byte of the records");

  UndoOutcome outcome;
  std::unique_ptr<HostFile> users;
  if (int error = files.OpenFile(usersPath, true, &users)) return Failed(outcome, error, usersPath);
  const FileIdentity now = users->Identity();
  if ((now.device != target.users.device || now.inode != target.users.inode) && !options.force)
    return Refused("pass " + number + " changed " + usersPath + " (" + Identity(target.users) +
                   "), but the file there now is another (" + Identity(now) +
                   "); --force undoes it on this file");

  // One pass at a time, and a board that may be there, are settled before anything is read.
  UserFileSharing sharing(*users);
  if (int error = sharing.Begin()) return Failed(outcome, error, usersPath);

  std::unique_ptr<HostFile> journalFile;
  if (int error = files.OpenFile(pass.path, false, &journalFile))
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

  const uint32_t offset = target.flagOffset;
  const UndoRule rule = MakeUndoRule(target, pass.end);
  uint64_t read = 0;
  uint64_t lastWritten = 0;  // the number (from 1) of the last record written
  uint64_t written = 0;      // records the undo wrote
  std::vector<Restore> restores;
  std::string failedFile;
  const int error = WalkRecordWindows(reader, *users, [&](const RecordWindow& window) {
    restores.clear();
    read += window.entries.size();
    for (const JournalEntry& entry : window.entries) {
      const uint64_t index = entry.record - window.firstRecord;
      if (index >= window.records) {
        ++outcome.beyondEnd;
        continue;
      }
      uint8_t* record = window.data + index * kUserRecordSize;
      const uint32_t flags = FlagBytes(record);
      uint32_t restored = flags;
      switch (JudgeRecord(rule, entry, flags, NameFingerprint(record), &restored)) {
        case RecordVerdict::kRestore:
          restores.push_back({static_cast<uint32_t>(index), flags, restored});
          SetFlagBytes(record, restored);
          break;
        case RecordVerdict::kAlreadyAsBefore:
          ++outcome.alreadyAsBefore;
          break;
        case RecordVerdict::kChangedSince:
          ++outcome.changedSince;
          break;
        case RecordVerdict::kMovedOrReplaced:
          ++outcome.movedOrReplaced;
          break;
        case RecordVerdict::kNotReached:
          ++outcome.notReached;
          break;
      }
    }
    if (restores.empty()) return 0;
    if (int error = sharing.BeforeWrites()) {
      failedFile = usersPath;
      return error;
    }
    if (journal) {
      journal->BeginBlock(window.firstRecord);
      for (const Restore& r : restores)
        journal->Add(window.firstRecord + r.index, r.flagsNow,
                     NameFingerprint(window.data + r.index * kUserRecordSize));
      if (int failed = journal->CommitBlock()) {
        failedFile = journal->path();
        return failed;
      }
    }
    uint64_t left = 0;
    const StoreReport stored =
        sharing.shared() ? WriteRestoredShared(sharing, window, restores, target.edit.touched(),
                                               options.waitingForRecord, &left)
                         : WriteRestored(*users, window, restores, offset);
    outcome.restored += stored.stored - left;
    outcome.changedSince += left;
    written += stored.stored - left;
    if (stored.stored > 0) lastWritten = window.firstRecord + restores[stored.stored - 1].index + 1;
    failedFile = usersPath;
    return stored.error;
  });
  if (reader.readError() != 0) {
    Failed(outcome, reader.readError(), pass.path);
  } else if (error != 0) {
    Failed(outcome, error, failedFile.empty() ? usersPath : failedFile);
  } else if (int failed = users->Sync()) {
    // What was written is made durable before the undo's end is recorded.
    Failed(outcome, failed, usersPath);
  }
  // Bytes after the sound frames are a write a crash cut short, or damage; an end frame that
  // counts more records than could be read says damage.
  outcome.journalDamaged =
      pass.goodBytes < pass.fileBytes || (pass.end && read < pass.end->entries);

  if (journal) {
    JournalEnd end;
    end.state = outcome.result == UndoOutcome::Result::kDone ? PassEndState::kComplete
                                                             : PassEndState::kFailed;
    end.error = outcome.error;
    end.processed = read;
    end.written = written;
    end.changed = written;
    end.lastRecord = lastWritten;
    end.restored = outcome.restored;
    end.alreadyAsBefore = outcome.alreadyAsBefore;
    end.changedSince = outcome.changedSince;
    end.movedOrReplaced = outcome.movedOrReplaced;
    end.beyondEnd = outcome.beyondEnd;
    end.notReached = outcome.notReached;
    if (int failed = journal->Finish(end); failed && outcome.result == UndoOutcome::Result::kDone)
      Failed(outcome, failed, journal->path());
  }
  return outcome;
}

std::string UndoReportLine(const PassRecord& pass, const UndoOutcome& outcome) {
  std::string line = "Pass " + std::to_string(pass.number) + " undone";
  if (outcome.undoNumber != 0) line += " (as pass " + std::to_string(outcome.undoNumber) + ")";
  line += ": " + std::to_string(outcome.restored) + " records restored, " +
          std::to_string(outcome.changedSince) + " left because they changed since, " +
          std::to_string(outcome.beyondEnd) + " beyond the end of " + pass.header.users.hostPath +
          ".";
  return line;
}

}  // namespace tagsmith
