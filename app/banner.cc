#include "app/banner.h"

namespace tagsmith {

const char kWelcomeLine[] = "       Welcome to Wren's EzyCom User base editor.";
const char kDryRunNotice[] =
    "DRY RUN: passes count the users they would change; nothing is written.";

namespace {

const char* const kBannerLines[] = {
    "TAGSMITH - global user flag editor for EzyCom user bases",
    "                      v 1.00",
    "Changes one flag of every user, or of the users that match a condition.",
    "",
    "You will be provided with an exit without writing changes before anything",
    "is written to disk.  Default is to exit.  Please answer all questions with",
    "care. ",
    "",
};

}  // namespace

void ShowBanner(Console& console, bool dryRun) {
  console.MoveCursor(2, 1);
  for (const char* line : kBannerLines)
    console.ShowLine(dryRun && line == kBannerLines[2] ? kDryRunNotice : line);
}

}  // namespace tagsmith
