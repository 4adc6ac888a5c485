#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "flags/flag_request.h"
#include "platform/console_device.h"
#include "platform/screen_painter.h"

namespace tagsmith::bench {

// The kinds of run measured: every record written, about half of them, and few; and the half
// of kBirthDate with three flag changes and a second condition, as a command line asks.
enum class RunCase { kAll = 0, kBirthDate = 1, kGroup = 2, kSeveral = 3 };

const char* CaseName(RunCase runCase);

// The request of a case: flag 3 of set B inverted (so repeated runs keep changing the file), with
// no condition, a birth date that about half the demo users are born on or before, or group A,
// which MakeBenchBase leaves to one user in a thousand. kSeveral adds flag 1 of set A and
// removes flag 8 of set D, and asks for a birth after 1900 besides the birth date (which the
// users of a date all meet but the few without one: the same records are written).
FlagRequest RequestFor(RunCase runCase);

// Whether the case reads USERSEXT.BBS.
bool NeedsExtension(RunCase runCase);

// The two files of a base made by MakeBenchBase under `root`.
std::string UsersPath(const std::string& root);
std::string UsersExtPath(const std::string& root);

// Writes the demo base of `count` users under `root`, then takes group A away from every user but
// one in a thousand. False, with a reason in *error, when a file cannot be written.
bool MakeBenchBase(const std::string& root, size_t count, std::string* error);

// A console device that paints into a buffer with the terminal's painter and pacing: a paint at
// most every 40 ms during long work, one at each Flush. The bytes go nowhere; their count is kept.
class PaintingDevice : public ConsoleDevice {
 public:
  Key ReadKey(const ScreenImage& image) override;
  void Progress(const ScreenImage& image) override;
  void Flush(const ScreenImage& image) override { Paint(image); }
  void Bell() override {}
  void DiscardTypeahead() override {}

  int paints() const { return paints_; }
  uint64_t bytesPainted() const { return bytesPainted_; }

 private:
  void Paint(const ScreenImage& image);

  ScreenPainter painter_;
  std::string bytes_;
  int64_t lastPaintMs_ = INT64_MIN / 2;
  int paints_ = 0;
  uint64_t bytesPainted_ = 0;
};

// What one run or baseline did, for the counters and for checks.
struct RunResult {
  uint64_t records = 0;  // records processed
  uint64_t changed = 0;  // records written back
};

// One whole run of the program's ReplaceFlags over the base under `root`, through a Console on a
// PaintingDevice and the host's files. `device` may be given to look at the painting afterwards.
RunResult RunReplaceFlags(const std::string& root, RunCase runCase,
                          PaintingDevice* device = nullptr);

// The same run as the program makes it with its journal, kept in `journalFolder`: the journal's
// block size, the journal made before the first write, a frame synced ahead of each block.
RunResult RunJournaledReplaceFlags(const std::string& root, RunCase runCase,
                                   const std::string& journalFolder);

// The same request as a pass from the command line (RunCommandPass) over the base under `root`:
// the user base located through CONFIG.EZY with drive C: at `root` and --ezy C:\EZY, the run
// engine with the plain face, the line made and dropped.
RunResult RunCommandLinePass(const std::string& root, RunCase runCase);

// The least work that leaves the same bytes on disk, two ways:
// both files read in 64 KiB blocks of USERS.BBS (USERSEXT.BBS only when the case needs it), the
// qualifying records changed and each block written back with one write from its first to its
// last qualifying record;
// with `sync`, also what any durable pass pays beyond that least work: kSynced syncs USERS.BBS
// at the end, as the program does; kJournalBytes besides writes the bytes a journal of a one-flag
// pass takes (six a changed record) to a file in `journalFolder`, synced in 32 frames, without
// computing them (the order of those syncs against the writes, which the page cache hides, aside);
enum class BlockSync { kNone, kSynced, kJournalBytes };
RunResult BaselineBlocks(const std::string& root, RunCase runCase,
                         BlockSync sync = BlockSync::kNone, const std::string& journalFolder = {});
// USERS.BBS mapped and its flag bytes changed in place (USERSEXT.BBS mapped for reading).
RunResult BaselineMapped(const std::string& root, RunCase runCase);

}  // namespace tagsmith::bench
