#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "userbase/locate_user_base.h"

namespace tagsmith {

// The words in which the program tells the sysop where it looked for the user base.

// What the host holds under a name: "found", "no such file", "drive Q: is not mapped (set
// TAGSMITH_DRIVE_Q)", ...
std::string NameCauseText(const FileSystem::NameReport& report, std::string_view dosName);

// One name with its host path and what is there: "C:\EZY\CONFIG.EZY (/srv/c/EZY/CONFIG.EZY):
// found"; a name that maps to no host path goes without the brackets.
std::string NameLine(std::string_view dosName, const FileSystem::NameReport& report);

// Where the EzyCom directory's name came from: "--ezy", "TAGSMITH.CFG", "EZY", "the operator",
// or "nowhere".
std::string_view SourceText(UserBaseLocator::Source source);

// Why a locating that could not ask the operator found no user base, in one line:
// "EZY names C:\EZY, where no configuration file was found", "no EzyCom directory is named (no
// --ezy, no TAGSMITH.CFG, no EZY)", ...
std::string NotFoundText(const UserBaseLocator& locator);

}  // namespace tagsmith
