#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "userbase/locate_user_base.h"

namespace tagsmith {

// Tells the sysop, in one line, what the host holds under one name the locating tried: the DOS
// name, the host path it maps to, and what is there, e.g.
//   C:\EZY\CONFIG.EZY -> /srv/bbs/c/EZY/CONFIG.EZY: no such file
//   Q:\EZY\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q, or make ~/.dosemu/drive_q)
std::string DescribeAttempt(const UserBaseLocator::Attempt& attempt);

// The lines shown below the screen when the program ended without finding the user base: one per
// distinct cause among the names that were not found, in the order they were first met, each
// naming the first name that met it. A cause is distinct by its kind and where it lies: the
// drive for a drive that is not mapped, the host folder for the others, so that CONFIG.1 beside
// a missing CONFIG.EZY repeats nothing. A missing TAGSMITH.CFG is no failure and is left out.
std::vector<std::string> LocatingFailureLines(
    const std::vector<UserBaseLocator::Attempt>& attempts);

// Where the EzyCom directory's name came from: "--ezy", "TAGSMITH.CFG", "EZY", "the operator",
// "the default" (C:\EZY, where nothing names one and nobody can be asked) or "nowhere".
std::string_view SourceText(UserBaseLocator::Source source);

// Why a locating that could not ask the operator found no user base, in one line: "EZY names the
// EzyCom directory C:\EZY, where no configuration file can be read", "no EzyCom directory is
// named: no --ezy, no TAGSMITH.CFG, and EZY is not set", ...
std::string NotFoundText(const UserBaseLocator& locator);

}  // namespace tagsmith
