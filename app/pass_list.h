#pragma once

#include <cstdint>
#include <ostream>

#include "platform/environment.h"
#include "platform/files.h"

namespace tagsmith {

// tagsmith --history N --list: the records pass N of the journal folder wrote, one line each as
// --list shows a pass's (record_list.h), the after column ("now") holding the flag byte each has
// in USERS.BBS today, "changed" whether the pass really changed its bit. The names, levels and
// dates are read from USERS.BBS at the journal's host path and from the USERSEXT.BBS beside it,
// both opened through `files` by host path, as the journal is.
// Returns 0, or 1 when the pass or its USERS.BBS cannot be had or is another file now (said on
// `err`).
int ShowPassList(FileSystem& files, const Environment& environment, uint64_t number,
                 std::ostream& out, std::ostream& err);

}  // namespace tagsmith
