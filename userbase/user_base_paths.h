#pragma once

#include <string>
#include <string_view>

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

// Whether the configuration file's user base directory field was empty or all blanks, so that the
// names are USERS.BBS and USERSEXT.BBS of whatever the current directory is. The screen shows
// that name before its yes; without a screen nobody would see it, and the pass is refused.
inline bool NamesNoDirectory(const UserBasePaths& paths) {
  constexpr std::string_view kUsers = "USERS.BBS";
  const std::string_view name = paths.usersPath;
  return name.ends_with(kUsers) &&
         name.substr(0, name.size() - kUsers.size()).find_first_not_of(' ') ==
             std::string_view::npos;
}

// The line that refuses such a configuration file.
inline constexpr std::string_view kNoDirectoryText = "CONFIG.EZY names no user base directory";

}  // namespace tagsmith
