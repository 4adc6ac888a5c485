#include "userbase/locating_report.h"

#include <set>
#include <utility>

namespace tagsmith {
namespace {

using Cause = FileSystem::NameCause;

// What is there, as the line says it.
const char* CauseText(Cause cause) {
  switch (cause) {
    case Cause::kFound:
      return "found";
    case Cause::kDriveNotMapped:
      return "drive not mapped";
    case Cause::kNoSuchFile:
      return "no such file";
    case Cause::kNoSuchFolder:
      return "no such folder";
    case Cause::kNotAFolder:
      return "not a folder: a file stands where a folder of the name should be";
    case Cause::kAccessRefused:
      return "access refused";
    case Cause::kFolder:
      return "a folder, not a file";
    case Cause::kNotRegular:
      return "not a regular file";
    case Cause::kBadName:
      return "no host file can have this name";
    case Cause::kUnknown:
      break;
  }
  return "cannot be examined";
}

// The host folder that holds `path`.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string DescribeAttempt(const UserBaseLocator::Attempt& attempt) {
  const FileSystem::NameReport& report = attempt.report;
  std::string line = attempt.dosName;
  if (report.cause == Cause::kDriveNotMapped) {
    const std::string drive = attempt.dosName.substr(0, 2);
    line += ": drive " + drive + " is not mapped (set " + report.variable;
    if (!report.driveFolder.empty()) line += ", or make " + report.driveFolder;
    return line + ")";
  }
  // A name that is a host path already (the configuration folder's TAGSMITH.CFG) is told once.
  if (!report.hostPath.empty() && report.hostPath != attempt.dosName)
    line += " -> " + report.hostPath;
  line += ": " + std::string(CauseText(report.cause));
  // Bytes 128-255 of a DOS name may be spelled either way on the host; the sysop is told which.
  if (!report.highBytes.empty())
    line += " (bytes 128-255 as " + std::string(report.highBytes) + ")";
  return line;
}

std::vector<std::string> LocatingFailureLines(
    const std::vector<UserBaseLocator::Attempt>& attempts) {
  std::vector<std::string> lines;
  std::set<std::pair<Cause, std::string>> seen;
  for (const UserBaseLocator::Attempt& attempt : attempts) {
    const FileSystem::NameReport& report = attempt.report;
    if (report.cause == Cause::kFound) continue;
    // Without TAGSMITH.CFG the program goes on to EZY, as it should; so it does where the
    // configuration folder, or the file in it, is missing.
    if (attempt.dosName.ends_with("TAGSMITH.CFG") &&
        (report.cause == Cause::kNoSuchFile || report.cause == Cause::kNoSuchFolder))
      continue;
    const std::string where =
        report.cause == Cause::kDriveNotMapped ? report.variable : FolderOf(report.hostPath);
    if (!seen.insert({report.cause, where}).second) continue;
    lines.push_back(DescribeAttempt(attempt));
  }
  return lines;
}

std::string_view SourceText(UserBaseLocator::Source source) {
  using Source = UserBaseLocator::Source;
  switch (source) {
    case Source::kCommandLine:
      return "--ezy";
    case Source::kConfigLine:
      return "TAGSMITH.CFG";
    case Source::kEnvironment:
      return "EZY";
    case Source::kOperator:
      return "the operator";
    case Source::kDefault:
      return "the default";
    case Source::kNowhere:
      break;
  }
  return "nowhere";
}

std::string NotFoundText(const UserBaseLocator& locator) {
  using Source = UserBaseLocator::Source;
  if (locator.source() == Source::kNowhere)
    return "no EzyCom directory is named: no --ezy, no TAGSMITH.CFG, and EZY is not set";
  if (locator.source() == Source::kDefault)
    return "no EzyCom directory is named (no --ezy, no TAGSMITH.CFG, and EZY is not set), and "
           "the default " +
           locator.namedDirectory() + " holds no configuration file that can be read";
  const std::string source(SourceText(locator.source()));
  if (locator.namedDirectory().empty()) return source + " names no EzyCom directory";
  return source + " names the EzyCom directory " + locator.namedDirectory() +
         ", where no configuration file can be read";
}

}  // namespace tagsmith
