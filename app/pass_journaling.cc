#include "app/pass_journaling.h"

#include <string>

#include "base/error_numbers.h"
#include "base/program_end.h"

namespace tagsmith {

void PassKeeping::PrepareOptions(const std::string& usersPath, RunOptions& options) const {
  if (!keeps_) return;
  // The size decides the journal's batches.
  std::unique_ptr<HostFile> users;
  if (files_.OpenForReading(usersPath, &users) == 0)
    options.blockRecords = JournaledBlockRecords(users->Size());
}

void PassKeeping::Attach(RunEngine& engine, const FlagRequest& request,
                         const std::string& usersPath) {
  if (!keeps_) return;
  // The hint on a line of its own, below the line that names the error and the file.
  const std::string withoutOne = "\ntagsmith: --no-journal runs the pass without one";
  if (journal_.folder.empty())
    throw ProgramEnd{1,
                     "no journal folder: none of TAGSMITH_JOURNAL_DIR, XDG_STATE_HOME and HOME "
                     "is set" +
                         withoutOne};
  // The file the engine has just opened, for its identity.
  std::unique_ptr<HostFile> users;
  if (int error = files_.OpenForReading(usersPath, &users))
    throw ProgramEnd{1, std::string(ErrorName(error)) + ": " + usersPath};
  const FileIdentity identity = users->Identity();
  users.reset();
  std::string path;
  if (int error = PassJournal::Attach(engine, *journal_.files, journal_.folder, request, usersPath,
                                      identity, &passJournal_, &path))
    throw ProgramEnd{1, std::string(ErrorName(error)) + ": " + path + withoutOne};
}

}  // namespace tagsmith
