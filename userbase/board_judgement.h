#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/proc_openers.h"

namespace tagsmith {

// Whether a pass may share USERS.BBS with the programs that have it open.
//
// A board runs under a DOS emulator, and the emulator decides what the board's record locks
// become on the host file. dosemu2 turns them into locks on the same bytes and makes the board's
// reads and writes honour the pass's locks: a shared pass and the board lose nothing. DOSBox 0.74
// and DOSBox Staging put no lock on the host file at all, so nothing can coordinate with them;
// DOSBox-X locks, but with its default settings it reads and writes through buffers of its own
// (the board writes stale bytes after it unlocks), and with the only other setting every file the
// board creates stays empty. Beside those two a pass writes nothing, unless the sysop says that
// the board is idle. Any other program is taken to lock as a board does.

enum class Emulator {
  kOther,    // no DOS emulator the program knows: shared, as beside any program
  kDosemu2,  // record locks on the host file, honoured both ways
  kDosbox,   // DOSBox 0.74 or DOSBox Staging: no lock on the host file
  kDosboxX,  // locks, but buffered file I/O that loses updates
};

// The emulator a process's program name (proc_openers.h) stands for, without regard to case.
Emulator EmulatorOf(std::string_view program);

struct BoardJudgement {
  bool refused = false;  // a pass must write nothing now
  Opener opener;         // when refused: the first opener that cannot coordinate
  Emulator emulator = Emulator::kOther;
};

// The judgement on `openers`: refused when one runs DOSBox, DOSBox Staging or DOSBox-X, unless
// `whileOnline` (the sysop's word that the board is idle) lets the pass share the file anyway.
BoardJudgement JudgeOpeners(const std::vector<Opener>& openers, bool whileOnline);

// The look for the openers of `users` (proc_openers.h) and the judgement on them, for a pass
// that is about to write without holding the file alone: at its start or when another program
// opened the file during it. A process the look cannot see is another program: shared.
BoardJudgement JudgeBoard(HostFile& users, bool whileOnline);

// The processes that hold a lock over record `index` (from 0) of `file` now, as far as the look
// (proc_openers.h) sees them; empty when it sees none (another user's process, say).
std::vector<Opener> RecordHolders(const FileIdentity& file, uint64_t index);

// What the program says of an opener and of a refusal, names and paths with control bytes shown
// as escapes.
//   "pid 4242 (dosbox)"
std::string OpenerText(const Opener& opener);
//   "DOSBox takes no lock on the host file: its board's updates and the pass's overwrite each
//   other"
std::string WhyNoPass(Emulator emulator);
//   "C:\EZY\USERBASE\USERS.BBS is open in pid 4242 (dosbox): DOSBox and DOSBox Staging take no
//   lock ...; a pass writes nothing beside it (--while-online writes anyway, ...)"
std::string RefusalText(const BoardJudgement& judgement, std::string_view usersPath);
//   "record 1235 of C:\EZY\USERBASE\USERS.BBS stayed locked by pid 4242 (dosemu.bin)", or "by
//   another program" without a holder in `holders`; `number` counts from 1
std::string RecordHeldText(std::string_view usersPath, uint64_t number,
                           const std::vector<Opener>& holders);
//   "another pass is working on this user base: C:\EZY\USERBASE\USERS.BBS"
std::string AnotherPassText(std::string_view usersPath);

// `text` with every control byte and every byte from 128 on as \xNN (visible_text.h), for lines
// that go to any terminal or log.
std::string Shown(std::string_view text);

}  // namespace tagsmith
