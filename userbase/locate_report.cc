#include "userbase/locate_report.h"

namespace tagsmith {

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
