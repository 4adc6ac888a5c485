#pragma once

#include <string>

namespace tagsmith {

// The full names of the two user base files, filled once when the user base is located.
struct UserBasePaths {
  std::string usersPath;     // the user base directory followed directly by "USERS.BBS"
  std::string usersExtPath;  // the same directory followed directly by "USERSEXT.BBS"
};

}  // namespace tagsmith
