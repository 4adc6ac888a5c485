#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// One piece of a request's summary: a text, or a number in the screen's number form, perhaps
// followed by a line end. The summary on the screen and the request on one line are both made
// from the same pieces, so they cannot say different things.
struct SummaryPiece {
  std::string text;  // shown as it stands, unless isNumber
  float number = 0;  // shown as ShowNumber shows it, when isNumber
  bool isNumber = false;
  bool endsLine = false;
};

// The summary of `request` on `usersPath` from its flag line on ("Flag B # 3  for all users in
// ..."), with the line of the condition when it has one.
std::vector<SummaryPiece> SummaryFromFlagLine(const FlagRequest& request,
                                              std::string_view usersPath);

// The request in the summary's words on one line, starting with the operation's word and with
// every number in plain form between single blanks: "add Flag B # 3 for all users in
// C:\EZY\USERS.BBS based on security level equal to or greater than 20000".
std::string RequestInWords(const FlagRequest& request, std::string_view usersPath);

// Shows the summary where the cursor stands (from its flag line when `fromFlagLine`) and asks for
// the last yes, throwing away the keys typed before that question was on the screen. On yes sets
// trap.LastErrorCode to 0. Returns whether the answer was yes.
bool ConfirmRequest(Console& console, ErrorTrap& trap, const FlagRequest& request,
                    std::string_view usersPath, bool fromFlagLine);

}  // namespace tagsmith
