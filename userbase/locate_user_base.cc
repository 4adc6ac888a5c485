#include "userbase/locate_user_base.h"

#include <array>
#include <cstdint>
#include <memory>

#include "base/error_numbers.h"

namespace tagsmith {
namespace {

constexpr char kConfigLineFile[] = "TAGSMITH.CFG";
constexpr char kDefaultBasePath[] = "C:\\EZY";
constexpr char kConfigFileSuffix[] = "\\CONFIG.EZY";
constexpr uint64_t kDirectoryFieldOffset = 758;
constexpr size_t kDirectoryFieldSize = 60;

// Shown before the operator is asked for the EzyCom directory; the blanks are the original's.
constexpr const char* kHelpText[] = {
    "First I must know where your user base is located.  SET EZY=drive:\\path was",
    "not found in your environment.  This should be set to allow EzyCom to perform",
    "at peak efficiency (see your EzyCom documents)!  You may also specify the full ",
    "filename and path by creating a oneline asc file named 'TAGSMITH.CFG' in the ",
    "directory as TAGSMITH.EXE.  The one line entry must be the full file name for ",
    "your CONFIG.EZY file (eg: D:\\commo\\ezy\\EZYNODE1.CFG",
    "Example path for EzyCom is C:\\EZY.  This is the ",
    "default for EzyCom - you may simply hit enter to select this entry...",
    "",
};

bool LeadsBackToQuestion(int number) {
  return number == kPathFileAccessError || number == kBadFileNameOrNumber ||
         number == kFileNotFound || number == kPathNotFound;
}

}  // namespace

void UserBaseLocator::SetCommandLineDirectory(std::string directory) {
  commandLine_ = true;
  basePath_ = std::move(directory);
}

void UserBaseLocator::ReadConfigLine() {
  if (commandLine_) return;
  // The current directory's first, as the original had it beside the program; then the one a
  // sysop keeps with the rest of a user's settings, which cron finds from any directory.
  std::string names[] = {kConfigLineFile, ConfigFolderName()};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    trap_.LastErrorCode = 0;
    std::unique_ptr<HostFile> file;
    trap_.Check(files_.Open(name, NameOpen::kRead, &file), name);
    Note(name);
    // The configuration folder need not exist.
    if (trap_.LastErrorCode == kFileNotFound || trap_.LastErrorCode == kPathNotFound) continue;
    std::string item;
    int result = ReadTextItem(file.get(), &item);
    if (result == kNoError) {
      basePath_ = item;
    } else if (result != kInputPastEndOfFile) {
      // A file without any characters is taken as one whose first line is empty: the operator
      // is asked, the program does not end.
      trap_.TrapError(result, name);
    }
    configLineRead_ = true;
    configLineName_ = name;
    return;
  }
}

std::string UserBaseLocator::ConfigFolderName() const {
  std::string folder = environment_.Get("XDG_CONFIG_HOME");
  if (!folder.starts_with("/")) {
    const std::string home = environment_.Get("HOME");
    if (home.empty()) return {};
    folder = home + "/.config";
  }
  return folder + "/tagsmith/" + kConfigLineFile;
}

void UserBaseLocator::LocateUserBase(UserBasePaths& paths) {
  Locate(paths, true);
}

bool UserBaseLocator::LocateWithoutOperator(UserBasePaths& paths) {
  return Locate(paths, false);
}

void UserBaseLocator::Note(const std::string& dosName) {
  if (!attempts_.empty() && attempts_.back().dosName == dosName) return;
  attempts_.push_back({dosName, files_.Examine(dosName)});
}

bool UserBaseLocator::Locate(UserBasePaths& paths, bool mayAsk) {
  if (commandLine_) {
    source_ = Source::kCommandLine;
  } else if (configLineRead_) {
    source_ = Source::kConfigLine;
  } else {
    basePath_ = environment_.Get("EZY");
    source_ = basePath_.empty() ? Source::kNowhere : Source::kEnvironment;
  }
  // Nobody to ask: the answer the operator's empty one stands for.
  if (source_ == Source::kNowhere && !mayAsk) {
    basePath_ = kDefaultBasePath;
    source_ = Source::kDefault;
  }
  basePath_.erase(0, basePath_.find_first_not_of(' '));
  namedDirectory_ = basePath_;

  bool ask = basePath_.empty();
  std::unique_ptr<HostFile> file;
  for (;; ask = true) {
    if (ask) {
      if (!mayAsk || console_ == nullptr) return false;
      for (const char* line : kHelpText) console_->ShowLine(line);
      std::string answer = console_->AskText("Please enter the path for EzyCom");
      console_->ClearScreen();
      basePath_ = answer.empty() ? kDefaultBasePath : answer;
      source_ = Source::kOperator;
      namedDirectory_ = basePath_;
    }
    if (basePath_.back() == '\\') basePath_.pop_back();
    // The text may name the configuration file itself, as the help text advises ("the full file
    // name for your CONFIG.EZY file (eg: D:\commo\ezy\EZYNODE1.CFG"): an existing regular file
    // is read as it stands. Anything else names the directory that holds CONFIG.EZY.
    if (files_.Examine(basePath_).cause == FileSystem::NameCause::kFound) {
      Note(basePath_);
    } else {
      basePath_ += kConfigFileSuffix;

      trap_.LastErrorCode = 0;
      trap_.Check(files_.Open(basePath_, NameOpen::kRead, &file), basePath_);
      Note(basePath_);
      // Without CONFIG.EZY the name ending CONFIG.1 is tried: C:\EZY\CONFIG.EZY, C:\EZY\CONFIG.1.
      if (trap_.LastErrorCode == kFileNotFound) basePath_.replace(basePath_.size() - 3, 3, "1");

      trap_.LastErrorCode = 0;
      file.reset();
      trap_.Check(files_.Open(basePath_, NameOpen::kRead, &file), basePath_);
      Note(basePath_);
      if (trap_.LastErrorCode == kFileNotFound) continue;
    }

    // The configuration file is opened for reading only: it is never written, and a file that
    // may only be read is read normally. Every outcome of the open that does not end the program
    // leads back to the question.
    trap_.LastErrorCode = 0;
    file.reset();
    trap_.Check(files_.Open(basePath_, NameOpen::kRead, &file), basePath_);
    if (LeadsBackToQuestion(trap_.LastErrorCode)) {
      file.reset();
      basePath_.clear();
      continue;
    }
    break;
  }

  std::array<uint8_t, kDirectoryFieldSize> field;
  field.fill(' ');
  int64_t read = ReadBytes(file.get(), kDirectoryFieldOffset, field.data(), field.size());
  if (read < 0) trap_.TrapError(static_cast<int>(-read), basePath_);
  file.reset();

  size_t nulPosition = 0;  // counted from 1; 0 when the field holds no NUL
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == 0) {
      nulPosition = i + 1;
      break;
    }
  }
  // The directory is the text before the NUL; without one its length would be -1, which is no
  // length a text can be cut to.
  if (nulPosition == 0) {
    trap_.TrapError(kIllegalFunctionCall, basePath_);
    return false;
  }
  std::string directory(field.begin(), field.begin() + (nulPosition - 1));
  paths.usersPath = directory + "USERS.BBS";
  paths.usersExtPath = directory + "USERSEXT.BBS";
  paths.configPath = basePath_;
  return true;
}

}  // namespace tagsmith
