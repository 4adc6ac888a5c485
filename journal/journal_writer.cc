/*
 * Gives each pass a numbered journal file and appends one checksummed frame per block to it, each
 * synced to disk before success is reported. StartPassJournal picks the settings apart, builds the
 * header with PassHeader and has Create make the file under the next free number. From then on
 * Note gathers records into a frame in buffer_, Commit closes it and puts it on disk, and Ended
 * adds the end frame. Commit has to succeed before the block's records go to USERS.BBS, or an undo
 * could not find their old values.
 */
#include "journal/journal_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "flags/change_request.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

constexpr std::string_view kSuffix = ".journal";
constexpr int kNumberDigits = 6;
constexpr uint64_t kLastNumber = 999999;
// Passes that start at once in one folder take the next numbers; this many tries at most.
constexpr int kCreateTries = 1000;

// Two 32-bit draws fill the upper and lower half. The clock is mixed in because the standard lets
// random_device be deterministic, and two journals under the same number must still differ in id.
uint64_t RandomId() {
  std::random_device device;
  const uint64_t high = device();
  const uint64_t random = high << 32 | device();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return random ^ static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15u;
}

}  // namespace

std::string JournalFolder(const Environment& environment) {
  if (std::string dir = environment.Get("TAGSMITH_JOURNAL_DIR"); !dir.empty()) return dir;
  // A relative XDG_STATE_HOME is passed over and HOME is tried next. An empty result means that no
  // variable served, which StartPassJournal and Create both treat as an error.
  if (std::string state = environment.Get("XDG_STATE_HOME"); state.starts_with("/"))
    return state + "/tagsmith";
  if (std::string home = environment.Get("HOME"); !home.empty())
    return (home == "/" ? "" : home) + "/.local/state/tagsmith";
  return {};
}

// 42 gives "000042.journal". A number above kLastNumber would come out wider than six digits, and
// JournalNumber would no longer recognise it.
std::string JournalFileName(uint64_t number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*llu", kNumberDigits,
                static_cast<unsigned long long>(number));
  return digits + std::string(kSuffix);
}

// The inverse of JournalFileName, with 0 for every other name: "7.journal" gives 0 for its single
// digit. Create can therefore take the maximum over a folder that holds unrelated files.
uint64_t JournalNumber(std::string_view name) {
  if (!name.ends_with(kSuffix)) return 0;
  name.remove_suffix(kSuffix.size());
  if (name.size() != kNumberDigits) return 0;
  uint64_t number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

// Returns an error number, and `writer` is filled only on success. `path` is set on failure too,
// to the file, folder or explanation that the caller's message should show.
int JournalWriter::Create(FileSystem& files, const std::string& folder, JournalHeader header,
                          std::unique_ptr<JournalWriter>* writer, std::string* path) {
  writer->reset();
  *path = folder;
  if (folder.empty()) return kPathNotFound;
  if (int error = files.MakeFolders(folder)) return error;
  // A folder that others may write is no place for a journal that an undo will believe.
  if (std::string why = files.WhyNotOurs(folder, FileSystem::Own::kFolder); !why.empty()) {
    *path = why;
    return kPermissionDenied;
  }
  std::vector<std::string> names;
  if (int error = files.ListFolder(folder, &names)) return error;
  // Gaps are not refilled: with journals 1 and 7 in the folder the next is 8, and an empty folder
  // starts at 1.
  uint64_t number = 0;
  for (const std::string& name : names) number = std::max(number, JournalNumber(name));

  std::unique_ptr<HostFile> file;
  // Starts as the one error that keeps the loop going, so that the first try happens. Any other
  // result ends it, and when the tries run out this error is what the caller gets.
  int error = kFileAlreadyExists;
  for (int tries = 0; error == kFileAlreadyExists && tries < kCreateTries; ++tries) {
    if (number >= kLastNumber) {
      *path = folder + "/" + JournalFileName(kLastNumber) +
              " exists: the journal numbers are used up (the folder's journals may be moved away)";
      return kFileAlreadyExists;
    }
    ++number;
    *path = folder + "/" + JournalFileName(number);
    error = files.OpenHostPath(*path, HostOpen::kCreate, &file);
  }
  if (error) return error;

  // Number, id and start time are set here, over whatever the caller's header held.
  header.number = number;
  header.id = RandomId();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  header.startSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  header.startNanoseconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
  std::unique_ptr<JournalWriter> made(new JournalWriter(std::move(file), *path, header));
  AppendJournalStart(made->buffer_);
  AppendHeaderFrame(made->buffer_, made->header_);
  // A journal that could not be made is taken away again: it covers nothing, since nothing is
  // written without it.
  if (int failed = made->Append()) {
    // Destroying the writer first lets go of the file it owns before the name is removed.
    made.reset();
    files.RemoveFile(*path);
    return failed;
  }
  // The new file's entry must outlast a crash as its bytes do, or the journal is lost with it.
  if (int failed = files.SyncFolder(folder)) {
    made.reset();
    files.RemoveFile(*path);
    *path = folder;
    return failed;
  }
  ++made->syncs_;
  *writer = std::move(made);
  return kNoError;
}

// offset_ moves on only after the sync succeeded, so after a failure the next append starts again
// at the end of the last synced frame. buffer_ is not emptied here.
int JournalWriter::Append() {
  size_t written = 0;
  if (int error = file_->WriteAt(offset_, buffer_.data(), buffer_.size(), &written)) return error;
  const auto syncStart = std::chrono::steady_clock::now();
  if (int error = file_->Sync()) return error;
  lastSyncTime_ = std::chrono::steady_clock::now() - syncStart;
  ++syncs_;
  offset_ += buffer_.size();
  return kNoError;
}

// The first error sticks: later blocks are refused with it, and entries_ counts only records whose
// frame reached the disk.
int JournalWriter::CommitBlock() {
  if (error_) return error_;
  const uint64_t count = builder_.Finish(buffer_);
  error_ = Append();
  if (error_ == 0) entries_ += count;
  return error_;
}

// error_ is not consulted, so a pass whose block failed still tries to record its end. Clearing
// buffer_ drops records noted but never committed, and end.entries leaves them out too.
int JournalWriter::Finish(JournalEnd end) {
  end.entries = entries_;
  end.endSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  buffer_.clear();
  AppendEndFrame(buffer_, header_.id, end);
  return Append();
}

// Several calls may fill one frame, which stays open until Commit. Records must ascend across all
// of them, because each is stored as an unsigned gap: from first record 1000, indexes 0, 3 and 4
// give gaps 0, 2 and 0.
void JournalWriter::Note(const StageBlock& block, std::span<const StagedRecord> staged) {
  if (!inHand_) BeginBlock(block.firstRecord);
  inHand_ = true;
  // The fingerprints a batch at a time, side by side.
  constexpr size_t kBatch = 64;
  const uint8_t* records[kBatch];
  uint32_t fingerprints[kBatch];
  for (size_t begin = 0; begin < staged.size(); begin += kBatch) {
    const size_t count = std::min(kBatch, staged.size() - begin);
    for (size_t i = 0; i < count; ++i)
      records[i] = block.records + staged[begin + i].index * kUserRecordSize;
    NameFingerprints(records, count, fingerprints);
    builder_.AddMany(buffer_, count,
                     [&](size_t i, uint64_t* record, uint32_t* oldFlags, uint32_t* fingerprint) {
                       *record = block.firstRecord + staged[begin + i].index;
                       *oldFlags = staged[begin + i].before;
                       *fingerprint = fingerprints[i];
                     });
  }
}

int JournalWriter::Commit() {
  // Cleared even if the commit fails, so the next Note begins a frame of its own.
  inHand_ = false;
  return CommitBlock();
}

PassEndState EndState(PassEnd end) {
  switch (end) {
    case PassEnd::kComplete:
      return PassEndState::kComplete;
    case PassEnd::kCutShort:
      return PassEndState::kCutShort;
    // Any other value counts as failed, so a PassEnd added later is never recorded as complete by
    // default.
    default:
      return PassEndState::kFailed;
  }
}

int JournalWriter::Ended(const PassOutcome& outcome) {
  JournalEnd end;
  end.state = EndState(outcome.end);
  end.error = outcome.error;
  end.processed = outcome.counts.processed;
  // `written` takes the qualifying count, which includes records whose bit already had the wanted
  // value; `changed` counts the real changes. The undo tallies keep their zeros.
  end.written = outcome.counts.qualifying;
  end.changed = outcome.counts.changed;
  end.lastRecord = outcome.counts.lastQualifying;
  return Finish(end);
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
  header.edit = request.edit();
  header.condition = request.condition;
  header.minSecurity = request.minSecurity;
  header.birthDateText = request.birthDateText;
  header.groupLetter = request.groupLetter;
  header.words = RequestInWords(request, usersName);
  return header;
}

std::unique_ptr<JournalWriter> StartPassJournal(const JournalSetting& setting,
                                                const FlagRequest& request,
                                                const std::string& usersName,
                                                const FileIdentity& users) {
  // Without a file system in the setting there is no journal, and callers must expect the null
  // pointer.
  if (setting.files == nullptr) return nullptr;
  // The hint on a line of its own, below the line that names the error and the file.
  const std::string withoutOne = "\ntagsmith: --no-journal runs the pass without one";
  if (setting.folder.empty())
    ErrorTrap::EndFailure(
        "no journal folder: none of TAGSMITH_JOURNAL_DIR, XDG_STATE_HOME and HOME is set" +
        withoutOne);
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  if (int error = JournalWriter::Create(*setting.files, setting.folder,
                                        PassHeader(request, usersName, users), &writer, &path))
    ErrorTrap::EndFailure(ErrorLine(error, path) + withoutOne);
  return writer;
}

}  // namespace tagsmith
