#include "userbase/locate_report.h"

namespace tagsmith {

std::string NameCauseText(const FileSystem::NameReport& report, std::string_view dosName) {
  using Cause = FileSystem::NameCause;
  switch (report.cause) {
    case Cause::kFound:
      return "found";
    case Cause::kDriveNotMapped:
      return "drive " + std::string(dosName.substr(0, 2)) + " is not mapped (set " +
             report.variable + " to its host folder)";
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
      return "not a usable name";
    case Cause::kUnknown:
      break;
  }
  return "not known";
}

std::string NameLine(std::string_view dosName, const FileSystem::NameReport& report) {
  std::string line(dosName);
  if (!report.hostPath.empty()) line += " (" + report.hostPath + ")";
  return line + ": " + NameCauseText(report, dosName);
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
    case Source::kNowhere:
      break;
  }
  return "nowhere";
}

std::string NotFoundText(const UserBaseLocator& locator) {
  using Source = UserBaseLocator::Source;
  if (locator.source() == Source::kNowhere)
    return "no EzyCom directory is named: no --ezy, no TAGSMITH.CFG, and EZY is not set";
  const std::string source(SourceText(locator.source()));
  if (locator.namedDirectory().empty()) return source + " names no EzyCom directory";
  return source + " names the EzyCom directory " + locator.namedDirectory() +
         ", where no configuration file can be read";
}

}  // namespace tagsmith
