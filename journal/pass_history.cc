#include "journal/pass_history.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "base/error_numbers.h"
#include "base/visible_text.h"
#include "flags/count_words.h"
#include "journal/journal_check.h"
#include "journal/journal_writer.h"
#include "journal/record_windows.h"
#include "journal/undo_rule.h"
#include "userbase/user_record.h"

namespace tagsmith {

PassState StateOf(const PassRecord& pass) {
  if (!pass.notOurs.empty()) return PassState::kNotTrusted;
  if (!pass.hasHeader) return PassState::kUnreadable;
  if (pass.undoneBy != 0) return PassState::kUndone;
  if (pass.partlyUndoneBy != 0) return PassState::kPartlyUndone;
  if (pass.damagedFrame != 0) return PassState::kDamaged;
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
    case PassState::kDamaged:
      return "damaged";
    case PassState::kUndone:
      return "undone";
    case PassState::kPartlyUndone:
      return "partly undone";
    case PassState::kNotTrusted:
      return "not trusted";
    case PassState::kUnreadable:
      break;
  }
  return "unreadable";
}

std::string StateText(const PassRecord& pass) {
  const PassState state = StateOf(pass);
  std::string text = StateName(state);
  switch (state) {
    case PassState::kUndone:
      text += " by " + std::to_string(pass.undoneBy);
      break;
    case PassState::kPartlyUndone:
      text += " by " + std::to_string(pass.partlyUndoneBy);
      break;
    case PassState::kDamaged:
      text += " at frame " + std::to_string(pass.damagedFrame);
      break;
    case PassState::kNotTrusted:
      text += ": " + pass.notOurs;
      break;
    case PassState::kUnreadable:
      text += pass.stop == JournalStop::kNewerVersion ? ": a journal of a later version"
              : pass.stop == JournalStop::kReadError  ? ": cannot be read"
                                                     : ": no readable header (nothing was written)";
      break;
    default:
      break;
  }
  return text;
}

PassRecord ReadPass(FileSystem& files, const std::string& path, uint64_t number) {
  PassRecord pass;
  pass.number = number;
  pass.path = path;
  std::unique_ptr<HostFile> file;
  if (int error = files.OpenHostPath(path, HostOpen::kRead, &file)) {
    pass.stop = JournalStop::kReadError;
    pass.readError = error;
    return pass;
  }
  pass.fileBytes = file->Size();
  JournalReader reader(*file);
  pass.hasHeader = reader.ReadHeader(&pass.header);
  if (pass.hasHeader) {
    std::vector<JournalEntry> block;
    while (reader.NextBlock(&block)) {
      pass.entries += block.size();
      // Ascending within a block: its last record is its highest.
      if (!block.empty())
        pass.highestRecord =
            std::max(pass.highestRecord,
                     block.back().record == UINT64_MAX ? UINT64_MAX : block.back().record + 1);
    }
  }
  pass.end = reader.end();
  pass.stop = reader.stop();
  pass.readError = reader.readError();
  pass.goodBytes = reader.goodBytes();
  pass.damagedFrame = reader.damagedFrame();
  return pass;
}

int ListJournalFolder(FileSystem& files, const std::string& folder, FolderListing* listing) {
  *listing = {};
  std::vector<std::string> names;
  if (int error = files.ListFolder(folder, &names)) return error == kPathNotFound ? 0 : error;
  listing->notOurs = files.WhyNotOurs(folder, FileSystem::Own::kFolder);
  std::vector<std::pair<uint64_t, std::string>> numbered;
  for (const std::string& name : names) {
    if (uint64_t number = JournalNumber(name))
      numbered.emplace_back(number, name);
    else
      listing->ignored.push_back(name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::sort(listing->ignored.begin(), listing->ignored.end());
  std::vector<PassRecord>& passes = listing->passes;
  for (const auto& [number, name] : numbered) {
    const std::string path = folder + "/" + name;
    std::string notOurs = listing->notOurs.empty() ? files.WhyNotOurs(path, FileSystem::Own::kFile)
                                                   : "its folder: " + listing->notOurs;
    if (notOurs.empty()) {
      passes.push_back(ReadPass(files, path, number));
      continue;
    }
    PassRecord pass;
    pass.number = number;
    pass.path = path;
    pass.notOurs = std::move(notOurs);
    passes.push_back(std::move(pass));
  }

  // Undone state: from the newest undo back, since an undo is undone only by a later one.
  std::map<uint64_t, PassRecord*> byId;
  for (PassRecord& pass : passes)
    if (pass.hasHeader) byId[pass.header.id] = &pass;
  for (auto it = passes.rbegin(); it != passes.rend(); ++it) {
    const PassRecord& undo = *it;
    if (!undo.hasHeader || undo.header.kind != PassKind::kUndo) continue;
    if (undo.undoneBy != 0 || undo.partlyUndoneBy != 0) continue;
    if (!undo.end || undo.end->state != PassEndState::kComplete) continue;
    auto target = byId.find(undo.header.undoesId);
    if (target == byId.end() || target->second->number >= undo.number) continue;
    PassRecord& undone = *target->second;
    if (undone.undoneBy != 0 || undone.partlyUndoneBy != 0) continue;
    (undo.end->partial ? undone.partlyUndoneBy : undone.undoneBy) = undo.number;
  }
  return 0;
}

int ListPasses(FileSystem& files, const std::string& folder, std::vector<PassRecord>* passes) {
  FolderListing listing;
  const int error = ListJournalFolder(files, folder, &listing);
  *passes = std::move(listing.passes);
  return error;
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

namespace {

// Columns a text takes on a terminal: one for each character (UTF-8 continuation bytes take
// none).
size_t Columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// `text` cut to `columns`, ending in "..." when it was longer; never inside a character.
std::string CutToColumns(const std::string& text, size_t columns) {
  if (Columns(text) <= columns) return text;
  if (columns < 3) return std::string(columns, '.');
  size_t kept = 0;
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end + 1;
    while (next < text.size() && (static_cast<uint8_t>(text[next]) & 0xC0) == 0x80) ++next;
    if (kept + 1 > columns - 3) break;
    ++kept;
    end = next;
  }
  return text.substr(0, end) + "...";
}

// The summary's conditions (" based on security level equal to or greater than 100 and ...") in
// the few words a history line has room for (", level >= 100, ...").
std::string ShortConditions(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {" based on ", ", "},
      {" and ", ", "},
      {"security level equal to or greater than ", "level >= "},
      {"security level equal to or less than ", "level <= "},
      {"a Date of Birth equal to or earlier than ", "born by "},
      {"a Date of Birth later than ", "born after "},
      {"belonging to User Group of ", "group "},
      {"having Flag ", "has "},
      {"lacking Flag ", "lacks "},
  };
  for (const auto& [from, to] : kShort)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string HistoryLine(const PassRecord& pass, bool utf8) {
  std::string line = std::to_string(pass.number);
  if (line.size() < 4) line.insert(0, 4 - line.size(), ' ');
  if (!pass.hasHeader) return line + "  " + VisibleText(StateText(pass), utf8);
  // The start to the minute, for room: --history N gives the seconds.
  line += "  " + FormatTime(pass.header.startSeconds).substr(0, 16) + "  " + StateText(pass) + "  ";
  if (pass.end) {
    line += CountWords(pass.end->processed, pass.end->written, pass.end->changed, false);
  } else {
    line += "at most " + std::to_string(pass.entries) + " qualifying, end not recorded";
  }
  // The request shortly: a pass's flags in the command line's words and its condition in the
  // summary's, without the name of USERS.BBS, which the heading gives; an undo's own words.
  std::string words = pass.header.words;
  const std::string in = " for all users in " + pass.header.usersName;
  const size_t at = words.find(in);
  if (pass.header.kind == PassKind::kPass && !pass.header.usersName.empty() &&
      at != std::string::npos)
    words = FlagEditWords(pass.header.edit) + ShortConditions(words.substr(at + in.size()));
  line += "  ";
  const size_t used = Columns(line);
  return line + CutToColumns(VisibleText(words, utf8),
                             used < kHistoryColumns ? kHistoryColumns - used : 0);
}

std::string HistoryHeading(const PassRecord& pass, bool utf8) {
  if (!pass.hasHeader) return "Passes whose journal cannot be read:";
  std::string heading = "Passes on " + VisibleText(pass.header.users.hostPath, utf8);
  if (!pass.header.usersName.empty())
    heading += " (" + VisibleText(pass.header.usersName, utf8) + ")";
  return heading + ":";
}

int CompareWithFile(FileSystem& files, const PassRecord& pass, HostFile& users, RecordsNow* now) {
  *now = {};
  std::unique_ptr<HostFile> file;
  if (int error = files.OpenHostPath(pass.path, HostOpen::kRead, &file)) return error;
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
