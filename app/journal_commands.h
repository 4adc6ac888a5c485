#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "journal/pass_history.h"
#include "journal/undo.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace tagsmith {

// The user base a history or an undo is about: the one named or found as a command-line pass
// finds it (--ezy, TAGSMITH.CFG, EZY), in `files`. Without `files`, or when none is named, every
// base is meant.
struct BaseNaming {
  FileSystem* files = nullptr;
  std::optional<std::string> ezy;  // --ezy
  bool all = false;                // --history --all: every base, whichever is named
};

// tagsmith --history [N]: the passes of the journal folder on the base `naming` names (by the
// device and inode of its USERS.BBS; every pass when none is named, or with --all), oldest
// first, one line each; with a number, that pass in detail, with how its records stand in
// USERS.BBS now (opened through `files` by the host path its journal names). Plain text on
// `out`, no terminal needed. Returns the exit status: 0, or 1 when the folder, the base named or
// the pass cannot be had (said on `err`).
int ShowHistory(FileSystem& files, const Environment& environment, uint64_t number,
                std::ostream& out, std::ostream& err, const BaseNaming& naming = {});

struct UndoCommand {
  uint64_t number = 0;  // the pass to undo; 0 for the newest pass that is not undone
  bool yes = false;     // --yes: no question
  bool force = false;   // --force: also on a USERS.BBS that is another file now
  bool noJournal = false;
  bool whileOnline = false;  // --while-online: also beside a board that cannot share the file
  bool quiet = false;        // --quiet: nothing but errors (and the question, when it is asked)
  // The base named: the default is its newest pass, and a pass of another base is refused
  // without --force; with none named, a folder of passes of several bases needs N.
  BaseNaming base = {};
};

// tagsmith --undo [N]: says what it will undo and asks for y on `in` when it is a terminal (or
// takes --yes), undoes the pass and prints one line fit for a log: the local time the undo
// started in ISO 8601, its own pass number, the records by what was found (restored, already as
// before, changed since, ...) and how it ended (complete, failed: <error>), a failed one with the
// undo that finishes it and the one that takes it back. With --quiet only errors, the line of a
// failed undo among them, and the question when it is asked. Returns the exit status: 0 when done
// (or declined), 1 on a fatal error or a refusal, 2 when it would have to ask without a terminal.
// The undo's line for a log, as a pass's: "2026-12-25T03:20:00+01:00 pass 4: Pass 3 undone (as
// pass 4): 54 restored, ...; complete", or "...; failed: <why>; tagsmith --undo 3 finishes it,
// tagsmith --undo 4 takes it back"; `started` is when the undo began.
std::string UndoLogLine(const PassRecord& pass, const UndoOutcome& outcome, int64_t started,
                        bool utf8);

int RunUndo(FileSystem& files, const Environment& environment, const UndoCommand& command,
            std::istream& in, bool inputIsTerminal, std::ostream& out, std::ostream& err);

}  // namespace tagsmith
