#pragma once

#include <functional>
#include <string_view>

#include "base/error_trap.h"
#include "console/console.h"
#include "flags/flag_request.h"

namespace tagsmith {

// Asks the questions of one pass (conditional replace, the condition menu when wanted, flag set,
// flag number, operation) and fills `request`. `showBanner` draws the banner from row 2.
void AskChangeRequest(Console& console, const std::function<void()>& showBanner,
                      FlagRequest& request);

// The condition menu and the question for the condition's value.
void AskCondition(Console& console, FlagRequest& request);

// Shows the summary where the cursor stands (from its flag line when `fromFlagLine`) and asks for
// the last yes. On yes sets trap.LastErrorCode to 0. Returns whether the answer was yes.
bool ConfirmRequest(Console& console, ErrorTrap& trap, const FlagRequest& request,
                    std::string_view usersPath, bool fromFlagLine);

}  // namespace tagsmith
