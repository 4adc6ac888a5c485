#include "journal/pass_history.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "base/error_numbers.h"
#include "journal/journal_writer.h"
#include "journal/record_windows.h"
#include "journal/undo_rule.h"
#include "userbase/user_record.h"

namespace tagsmith {

PassState StateOf(const PassRecord& pass) {
  if (!pass.hasHeader) return PassState::kUnreadable;
  if (pass.undoneBy != 0) return PassState::kUndone;
  if (!pass.end) return PassState::kCutShort;
  switch (pass.end->state) {
    case PassEndState::kComplete:
      return PassState::kComplete;
    case PassEndState::kCutShort:
      return PassState::kCutShort;
    case PassEndState::kFailed:
      break;
  }
  return PassState::kFailed;
}

const char* StateName(PassState state) {
  switch (state) {
    case PassState::kComplete:
      return "complete";
    case PassState::kCutShort:
      return "cut short";
    case PassState::kFailed:
      return "failed";
    case PassState::kUndone:
      return "undone";
    case PassState::kUnreadable:
      break;
  }
  return "unreadable";
}

PassRecord ReadPass(StateFiles& files, const std::string& path, uint64_t number) {
  PassRecord pass;
  pass.number = number;
  pass.path = path;
  std::unique_ptr<HostFile> file;
  if (int error = files.OpenFile(path, false, &file)) {
    pass.stop = JournalStop::kReadError;
    pass.readError = error;
    return pass;
  }
  pass.fileBytes = file->Size();
  JournalReader reader(*file);
  pass.hasHeader = reader.ReadHeader(&pass.header);
  if (pass.hasHeader) {
    std::vector<JournalEntry> block;
    while (reader.NextBlock(&block)) pass.entries += block.size();
  }
  pass.end = reader.end();
  pass.stop = reader.stop();
  pass.readError = reader.readError();
  pass.goodBytes = reader.goodBytes();
  return pass;
}

int ListPasses(StateFiles& files, const std::string& folder, std::vector<PassRecord>* passes) {
  passes->clear();
  std::vector<std::string> names;
  if (int error = files.ListFolder(folder, &names)) return error == kPathNotFound ? 0 : error;
  std::vector<std::pair<uint64_t, std::string>> numbered;
  for (const std::string& name : names)
    if (uint64_t number = JournalNumber(name)) numbered.emplace_back(number, name);
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [number, name] : numbered)
    passes->push_back(ReadPass(files, folder + "/" + name, number));

  // Undone state: from the newest undo back, since an undo is undone only by a later one.
  std::map<uint64_t, PassRecord*> byId;
  for (PassRecord& pass : *passes)
    if (pass.hasHeader) byId[pass.header.id] = &pass;
  for (auto it = passes->rbegin(); it != passes->rend(); ++it) {
    const PassRecord& undo = *it;
    if (!undo.hasHeader || undo.header.kind != PassKind::kUndo || undo.undoneBy != 0) continue;
    if (!undo.end || undo.end->state != PassEndState::kComplete) continue;
    auto target = byId.find(undo.header.undoesId);
    if (target == byId.end() || target->second->number >= undo.number) continue;
    if (target->second->undoneBy == 0) target->second->undoneBy = undo.number;
  }
  return 0;
}

const PassRecord* DefaultUndoTarget(const std::vector<PassRecord>& passes) {
  for (auto it = passes.rbegin(); it != passes.rend(); ++it)
    if (it->hasHeader && it->undoneBy == 0 && it->header.kind == PassKind::kPass) return &*it;
  return nullptr;
}

std::string FormatTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return "?";
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string HistoryLine(const PassRecord& pass) {
  std::string line = std::to_string(pass.number);
  if (line.size() < 4) line.insert(0, 4 - line.size(), ' ');
  if (!pass.hasHeader) {
    line += "  unreadable: ";
    line += pass.stop == JournalStop::kNewerVersion ? "a journal of a later version"
            : pass.stop == JournalStop::kReadError  ? "cannot be read"
                                                    : "no readable header (nothing was written)";
    return line;
  }
  const PassState state = StateOf(pass);
  std::string stateText = StateName(state);
  if (state == PassState::kUndone) stateText += " by " + std::to_string(pass.undoneBy);
  line += "  " + FormatTime(pass.header.startSeconds) + "  " + stateText;
  line += "  " + pass.header.words + "  " + pass.header.users.hostPath + "  ";
  if (pass.end) {
    line += std::to_string(pass.end->written) + " of " + std::to_string(pass.end->processed) +
            " records changed";
  } else {
    line += "at most " + std::to_string(pass.entries) + " records changed, end not recorded";
  }
  return line;
}

int CompareWithFile(StateFiles& files, const PassRecord& pass, HostFile& users, RecordsNow* now) {
  *now = {};
  std::unique_ptr<HostFile> file;
  if (int error = files.OpenFile(pass.path, false, &file)) return error;
  JournalReader reader(*file);
  JournalHeader header;
  if (!reader.ReadHeader(&header)) return reader.readError();
  const UndoRule rule = MakeUndoRule(header, pass.end);
  return WalkRecordWindows(reader, users, [&](const RecordWindow& window) {
    for (const JournalEntry& entry : window.entries) {
      const uint64_t index = entry.record - window.firstRecord;
      if (index >= window.records) {
        ++now->beyondEnd;
        continue;
      }
      const uint8_t* record = window.data + index * kUserRecordSize;
      uint32_t restored;
      switch (JudgeRecord(rule, entry, FlagBytes(record), NameFingerprint(record), &restored)) {
        case RecordVerdict::kRestore:
          ++now->holdingLeft;
          break;
        case RecordVerdict::kAlreadyAsBefore:
          ++now->alreadyAsBefore;
          break;
        case RecordVerdict::kChangedSince:
          ++now->changedSince;
          break;
        case RecordVerdict::kMovedOrReplaced:
          ++now->movedOrReplaced;
          break;
        case RecordVerdict::kNotReached:
          ++now->notReached;
          break;
      }
    }
    return 0;
  });
}

}  // namespace tagsmith
