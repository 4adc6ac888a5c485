#include "app/check_report.h"

#include <memory>
#include <string>

#include "base/error_trap.h"
#include "base/program_end.h"
#include "userbase/locate_user_base.h"
#include "userbase/locating_report.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

using Cause = FileSystem::NameCause;

// What is known of one of the two user files.
struct UserFile {
  FileSystem::NameReport report;
  bool counted = false;
  uint64_t records = 0;
  uint64_t rest = 0;  // bytes after the last whole record
};

UserFile Look(FileSystem& files, const std::string& name, size_t recordSize) {
  UserFile file;
  file.report = files.Examine(name);
  std::unique_ptr<HostFile> open;
  if (file.report.cause == Cause::kFound && files.OpenForReading(name, &open) == 0) {
    const uint64_t size = open->Size();
    file.counted = true;
    file.records = size / recordSize;
    file.rest = size % recordSize;
  }
  return file;
}

std::string Records(const UserFile& file) {
  std::string text = ", " + std::to_string(file.records) + " records";
  if (file.rest != 0) text += " and " + std::to_string(file.rest) + " bytes that are no record";
  return text;
}

std::string DirectoryLine(const UserBaseLocator& locator) {
  using Source = UserBaseLocator::Source;
  if (locator.source() == Source::kNowhere)
    return "EzyCom directory: none named (no --ezy, no TAGSMITH.CFG, and EZY is not set)";
  const std::string source(SourceText(locator.source()));
  if (locator.namedDirectory().empty()) return "EzyCom directory: none, " + source + " names none";
  return "EzyCom directory: " + locator.namedDirectory() + " (from " + source + ")";
}

}  // namespace

int RunCheck(const Options& options, FileSystem& files, const Environment& environment,
             const PlainOutput& output) {
  ErrorTrap trap;
  UserBasePaths paths;
  UserBaseLocator locator(files, environment, trap);
  if (options.ezy) locator.SetCommandLineDirectory(*options.ezy);
  bool located = false;
  std::string fatal;
  try {
    locator.ReadConfigLine();
    located = locator.LocateWithoutOperator(paths);
  } catch (const ProgramEnd& end) {
    // The configuration file that ends the program (no end to its directory field, say) is a
    // finding like any other here.
    fatal = end.message;
  }
  output.out(DirectoryLine(locator));
  for (const UserBaseLocator::Attempt& attempt : locator.attempts())
    output.out("  " + DescribeAttempt(attempt));
  if (!fatal.empty()) {
    output.out("No pass can run: " + fatal);
    return 1;
  }
  if (!located) {
    output.out("No pass can run: the user base is not found (" + NotFoundText(locator) + ")");
    return 1;
  }

  const UserFile users = Look(files, paths.usersPath, kUserRecordSize);
  std::string line = "USERS.BBS: " + DescribeAttempt({paths.usersPath, users.report});
  if (users.counted) line += Records(users);
  if (users.report.cause == Cause::kFound)
    line += users.report.writable ? ", may be written" : ", may not be written";
  output.out(line);

  const UserFile ext = Look(files, paths.usersExtPath, kUserExtRecordSize);
  line = "USERSEXT.BBS: " + DescribeAttempt({paths.usersExtPath, ext.report});
  if (ext.counted) {
    line += Records(ext);
    if (users.counted && ext.records == users.records) {
      line += ", as many as USERS.BBS";
    } else if (users.counted && ext.records < users.records) {
      line += ", fewer than USERS.BBS: the users beyond its end have no date of birth and no group";
    } else if (users.counted) {
      line += ", more than USERS.BBS: the rest is not read";
    }
  }
  output.out(line);

  if (!users.counted) {
    output.out("No pass can run: USERS.BBS cannot be read");
    return 1;
  }
  if (!users.report.writable) {
    output.out("No pass can run: USERS.BBS may not be written (a dry run can)");
    return 1;
  }
  if (!ext.counted) {
    output.out("A pass can run, but not with --born-by or --group: USERSEXT.BBS cannot be read");
    return 0;
  }
  output.out("A pass can run");
  return 0;
}

}  // namespace tagsmith
