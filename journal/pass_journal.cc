#include "journal/pass_journal.h"

#include <algorithm>

#include "flags/change_request.h"
#include "userbase/user_record.h"

namespace tagsmith {

size_t JournaledBlockRecords(uint64_t usersBytes) {
  constexpr uint64_t kBatches = 32;
  constexpr uint64_t kLeast = 512;
  constexpr uint64_t kMost = 32768;
  return static_cast<size_t>(
      std::clamp<uint64_t>(usersBytes / kUserRecordSize / kBatches, kLeast, kMost));
}

JournalHeader PassHeader(const FlagRequest& request, const std::string& usersName,
                         const FileIdentity& users) {
  JournalHeader header;
  header.kind = PassKind::kPass;
  header.usersName = usersName;
  header.users = users;
  header.operation = request.operation;
  header.flagSet = request.flagSet;
  header.flagNumber = static_cast<uint32_t>(request.flagNumber);
  const RecordBit bit = request.flagBit();
  header.flagOffset = static_cast<uint32_t>(bit.offset);
  header.flagMask = bit.mask;
  header.edit = MakeFlagEdit(request.operation, bit);
  header.condition = request.condition;
  header.minSecurity = request.minSecurity;
  header.birthDateText = request.birthDateText;
  header.groupLetter = request.groupLetter;
  header.words = RequestInWords(request, usersName);
  return header;
}

int PassJournal::Attach(RunEngine& engine, StateFiles& files, const std::string& folder,
                        const FlagRequest& request, const std::string& usersName,
                        const FileIdentity& users, std::unique_ptr<PassJournal>* journal,
                        std::string* path) {
  journal->reset();
  std::unique_ptr<JournalWriter> writer;
  if (int error = JournalWriter::Create(files, folder, PassHeader(request, usersName, users),
                                        &writer, path))
    return error;
  std::unique_ptr<PassJournal> made(new PassJournal(std::move(writer)));
  PassJournal* self = made.get();
  // The one flag byte of the request, at its place among the four.
  const int shift = 8 * (request.flagBit().offset - user_layout::kFlagSetA);
  engine.SetBlockGuard(
      [self, shift](uint64_t firstRecord, std::span<const FlagChange> changes) {
        JournalWriter& w = *self->writer_;
        w.BeginBlock(firstRecord);
        for (const FlagChange& change : changes)
          w.Add(change.record, uint32_t{change.oldFlags} << shift, change.fingerprint);
        return w.CommitBlock();
      },
      self->writer_->path());
  engine.SetPassEndHook([self](const PassOutcome& outcome) { self->Ended(outcome); });
  *journal = std::move(made);
  return 0;
}

void PassJournal::Ended(const PassOutcome& outcome) {
  ended_ = true;
  JournalEnd end;
  end.state = outcome.end == PassEnd::kComplete ? PassEndState::kComplete : PassEndState::kFailed;
  end.error = outcome.error;
  end.processed = outcome.counts.processed;
  end.written = outcome.counts.qualifying;
  end.changed = outcome.counts.changed;
  end.lastRecord = outcome.counts.lastQualifying;
  endError_ = writer_->Finish(end);
}

PassJournal::~PassJournal() {
  if (ended_) return;
  JournalEnd end;
  end.state = PassEndState::kCutShort;
  writer_->Finish(end);
}

}  // namespace tagsmith
