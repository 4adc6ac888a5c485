#pragma once

#include "console/console.h"

namespace tagsmith {

// The welcome line, shown once on row 1 at start-up.
extern const char kWelcomeLine[];

// Draws the eight banner lines from row 2, column 1; the cursor is left at row 10, column 1.
// Only the banner's own characters are written. In a dry run (--dry-run) row 4 says that nothing
// will be written.
void ShowBanner(Console& console, bool dryRun = false);

// Row 4 of the banner in a dry run.
extern const char kDryRunNotice[];

}  // namespace tagsmith
