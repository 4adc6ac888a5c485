#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "userbase/locate_user_base.h"

namespace tagsmith {

// Where the locating got the name of the EzyCom directory, in the words of the reports that
// tell the sysop where the program looked (each name tried: locating_report.h).

// Where the EzyCom directory's name came from: "--ezy", "TAGSMITH.CFG", "EZY", "the operator",
// or "nowhere".
std::string_view SourceText(UserBaseLocator::Source source);

// Why a locating that could not ask the operator found no user base, in one line:
// "EZY names C:\EZY, where no configuration file was found", "no EzyCom directory is named (no
// --ezy, no TAGSMITH.CFG, no EZY)", ...
std::string NotFoundText(const UserBaseLocator& locator);

}  // namespace tagsmith
