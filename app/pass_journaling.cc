#include "app/pass_journaling.h"

#include <string>

#include "base/error_numbers.h"
#include "base/program_end.h"

namespace tagsmith {

void UseJournalBlocks(FileSystem& files, const std::string& usersPath, RunOptions& options) {
  // The size decides the journal's batches.
  std::unique_ptr<HostFile> users;
  if (files.OpenForReading(usersPath, &users) == 0)
    options.blockRecords = JournaledBlockRecords(users->Size());
}

std::unique_ptr<PassJournal> AttachJournal(RunEngine& engine, const JournalSetting& setting,
                                           FileSystem& files, const FlagRequest& request,
                                           const std::string& usersPath) {
  // The hint on a line of its own, below the line that names the error and the file.
  const std::string withoutOne = "\ntagsmith: --no-journal runs the pass without one";
  if (setting.folder.empty())
    throw ProgramEnd{1,
                     "no journal folder: none of TAGSMITH_JOURNAL_DIR, XDG_STATE_HOME and HOME "
                     "is set" +
                         withoutOne};
  // The file the engine has just opened, for its identity.
  std::unique_ptr<HostFile> users;
  if (int error = files.OpenForReading(usersPath, &users))
    throw ProgramEnd{1, std::string(ErrorName(error)) + ": " + usersPath};
  const FileIdentity identity = users->Identity();
  users.reset();
  std::unique_ptr<PassJournal> journal;
  std::string path;
  if (int error = PassJournal::Attach(engine, *setting.files, setting.folder, request, usersPath,
                                      identity, &journal, &path))
    throw ProgramEnd{1, std::string(ErrorName(error)) + ": " + path + withoutOne};
  return journal;
}

}  // namespace tagsmith
