#include "app/pass_list.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/record_list.h"
#include "base/error_numbers.h"
#include "journal/journal_writer.h"
#include "journal/pass_history.h"
#include "platform/utf8_locale.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// The entries of the journal at `path`, each the pass's record with its flag bytes before it.
int ReadEntries(FileSystem& files, const std::string& path, JournalHeader* header,
                std::vector<ListedChange>* changes) {
  std::unique_ptr<HostFile> file;
  if (int error = files.OpenHostPath(path, HostOpen::kRead, &file)) return error;
  JournalReader reader(*file);
  if (!reader.ReadHeader(header))
    return reader.readError() != 0 ? reader.readError() : kInputPastEndOfFile;
  const uint32_t touched = header->edit.touched();
  std::vector<JournalEntry> block;
  while (reader.NextBlock(&block)) {
    for (const JournalEntry& entry : block) {
      const bool changed = ((header->edit.Apply(entry.oldFlags) ^ entry.oldFlags) & touched) != 0;
      changes->push_back({entry.record, entry.oldFlags, 0, changed});
    }
  }
  std::sort(changes->begin(), changes->end(),
            [](const ListedChange& a, const ListedChange& b) { return a.record < b.record; });
  return 0;
}

// The USERSEXT.BBS beside the USERS.BBS at `usersPath`, in the case the board wrote it.
std::unique_ptr<HostFile> OpenExtensions(FileSystem& files, const std::string& usersPath) {
  const std::string folder = usersPath.substr(0, usersPath.find_last_of('/') + 1);
  std::unique_ptr<HostFile> file;
  for (const char* name : {"USERSEXT.BBS", "usersext.bbs", "Usersext.bbs"})
    if (files.OpenHostPath(folder + name, HostOpen::kRead, &file) == 0) return file;
  return nullptr;
}

}  // namespace

int ShowPassList(FileSystem& files, const Environment& environment, uint64_t number,
                 std::ostream& out, std::ostream& err) {
  const std::string folder = JournalFolder(environment);
  std::vector<PassRecord> passes;
  if (folder.empty() || ListPasses(files, folder, &passes) != 0) return 1;
  const auto pass = std::find_if(passes.begin(), passes.end(),
                                 [&](const PassRecord& p) { return p.number == number; });
  if (pass == passes.end() || !pass->hasHeader) return 1;
  JournalHeader header;
  std::vector<ListedChange> changes;
  if (int error = ReadEntries(files, pass->path, &header, &changes)) {
    err << "tagsmith: " << ErrorLine(error, pass->path) << "\n";
    return 1;
  }
  std::unique_ptr<HostFile> users;
  if (int error = files.OpenHostPath(header.users.hostPath, HostOpen::kRead, &users)) {
    err << "tagsmith: " << ErrorLine(error, header.users.hostPath) << "\n";
    return 1;
  }
  const FileIdentity now = users->Identity();
  if (now.device != header.users.device || now.inode != header.users.inode) {
    err << "tagsmith: " << header.users.hostPath
        << " is another file now: its records are not those of the pass\n";
    return 1;
  }
  const std::unique_ptr<HostFile> usersExt = OpenExtensions(files, header.users.hostPath);
  std::vector<ListedRecord> records;
  if (int error = ReadListedRecords(*users, usersExt.get(), changes, &records, true)) {
    err << "tagsmith: " << ErrorLine(error, header.users.hostPath) << "\n";
    return 1;
  }
  // A pass gave its records the edit; an undo that takes a pass back gave them the values from
  // before the pass, which its own journal does not hold: there, a bit it changed differs now.
  if (header.takesBack) {
    for (ListedRecord& record : records)
      record.changed = ((record.before ^ record.after) & header.edit.touched()) != 0;
  }
  const unsigned sets = TouchedFlagBytes(header.edit.touched());
  const bool utf8 = IsUtf8Locale(environment);
  out << ListHeader(true) << "\n";
  for (const ListedRecord& record : records) out << ListLine(record, sets, utf8) << "\n";
  return 0;
}

}  // namespace tagsmith
