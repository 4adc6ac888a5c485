#pragma once

#include <string>

namespace tagsmith {

// The full names of the two user base files, filled once when the user base is located, and the
// name of the configuration file they came from.
struct UserBasePaths {
  std::string usersPath;     // the user base directory followed directly by "USERS.BBS"
  std::string usersExtPath;  // the same directory followed directly by "USERSEXT.BBS"
  // The configuration file that was read (CONFIG.EZY or CONFIG.1), which is only ever read; empty
  // when the names came from elsewhere.
  std::string configPath = {};
};

}  // namespace tagsmith
