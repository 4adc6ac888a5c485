#pragma once

#include <string>
#include <vector>

#include "base/error_trap.h"
#include "console/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "userbase/user_base_paths.h"

namespace tagsmith {

// Finds the EzyCom directory (TAGSMITH.CFG in the current directory or in the program's
// configuration folder, else the variable EZY, else the operator, whose empty answer is C:\EZY;
// without an operator C:\EZY itself), reads the user base directory from its CONFIG.EZY and
// builds the two names.
class UserBaseLocator {
 public:
  UserBaseLocator(Console& console, FileSystem& files, const Environment& environment,
                  ErrorTrap& trap)
      : console_(&console), files_(files), environment_(environment), trap_(trap) {}
  // Without an operator, for passes from the command line: LocateWithoutOperator only.
  UserBaseLocator(FileSystem& files, const Environment& environment, ErrorTrap& trap)
      : console_(nullptr), files_(files), environment_(environment), trap_(trap) {}

  // Where the text that names the EzyCom directory came from.
  enum class Source { kNowhere, kCommandLine, kConfigLine, kEnvironment, kOperator, kDefault };

  // The EzyCom directory named on the command line (--ezy): it comes before TAGSMITH.CFG and
  // EZY, neither of which is then looked at. Called before ReadConfigLine.
  void SetCommandLineDirectory(std::string directory);

  // Reads the first item of TAGSMITH.CFG, when the file exists: the one of the current directory,
  // else the one of the configuration folder, $XDG_CONFIG_HOME/tagsmith (an absolute
  // XDG_CONFIG_HOME), else $HOME/.config/tagsmith. Shows nothing. An empty file ends the program
  // with error 62.
  void ReadConfigLine();

  // Returns only when `paths` is filled, asking the operator as often as needed.
  void LocateUserBase(UserBasePaths& paths);

  // The same steps, but where the operator would be asked it returns false instead, and nothing
  // is shown; where nothing names the EzyCom directory, it is C:\EZY, as the operator's empty
  // answer is (Source::kDefault). True when `paths` is filled.
  bool LocateWithoutOperator(UserBasePaths& paths);

  // One name the locating tried (TAGSMITH.CFG, the configuration file of each directory), in
  // the order they were tried, each once in a row, with what the host holds under it.
  struct Attempt {
    std::string dosName;
    FileSystem::NameReport report;
  };
  const std::vector<Attempt>& attempts() const { return attempts_; }
  Source source() const { return source_; }
  // The EzyCom directory as its source named it (blanks in front removed), before a
  // configuration file's name was appended; empty when the source named none.
  const std::string& namedDirectory() const { return namedDirectory_; }

  bool configLineRead() const { return configLineRead_; }
  // The name of the TAGSMITH.CFG that was read ("TAGSMITH.CFG" for the current directory's, a
  // host path for the configuration folder's); empty when none was.
  const std::string& configLineName() const { return configLineName_; }
  const std::string& basePath() const { return basePath_; }

 private:
  bool Locate(UserBasePaths& paths, bool mayAsk);
  // TAGSMITH.CFG in the configuration folder, as a host path; empty without HOME.
  std::string ConfigFolderName() const;
  void Note(const std::string& dosName);

  Console* console_;
  FileSystem& files_;
  const Environment& environment_;
  ErrorTrap& trap_;
  bool configLineRead_ = false;
  std::string configLineName_;
  bool commandLine_ = false;
  std::string basePath_;
  Source source_ = Source::kNowhere;
  std::string namedDirectory_;
  std::vector<Attempt> attempts_;
};

}  // namespace tagsmith
