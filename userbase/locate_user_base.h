#pragma once

#include <string>

#include "base/error_trap.h"
#include "console/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "userbase/user_base_paths.h"

namespace tagsmith {

// Finds the EzyCom directory (TAGSMITH.CFG in the current directory, else the variable EZY, else
// the operator), reads the user base directory from its CONFIG.EZY and builds the two names.
class UserBaseLocator {
 public:
  UserBaseLocator(Console& console, FileSystem& files, const Environment& environment,
                  ErrorTrap& trap)
      : console_(console), files_(files), environment_(environment), trap_(trap) {}

  // Reads the first item of TAGSMITH.CFG, when the file exists. Shows nothing. An empty file ends
  // the program with error 62.
  void ReadConfigLine();

  // Returns only when `paths` is filled, asking the operator as often as needed.
  void LocateUserBase(UserBasePaths& paths);

  bool configLineRead() const { return configLineRead_; }
  const std::string& basePath() const { return basePath_; }

 private:
  Console& console_;
  FileSystem& files_;
  const Environment& environment_;
  ErrorTrap& trap_;
  bool configLineRead_ = false;
  std::string basePath_;
};

}  // namespace tagsmith
