#pragma once

#include <string>

#include "flags/write_stage.h"
#include "platform/files.h"

namespace tagsmith {

// The share check of a pass (write_stage.h) that cannot hold USERS.BBS alone: the openers of
// `file` are looked for and judged (board_judgement.h), so that a pass writes nothing beside
// DOSBox, DOSBox Staging or DOSBox-X unless `whileOnline`; then the board's share modes are
// tested. `usersName` is the program's name of the file, for the line that says why not.
ShareCheck BoardShareCheck(FileIdentity file, std::string usersName, bool whileOnline);

}  // namespace tagsmith
