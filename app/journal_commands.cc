#include "app/journal_commands.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/yes_no.h"
#include "base/error_numbers.h"
#include "base/program_end.h"
#include "base/visible_text.h"
#include "flags/count_words.h"
#include "journal/journal_check.h"
#include "journal/journal_writer.h"
#include "journal/pass_history.h"
#include "journal/undo.h"
#include "platform/local_time.h"
#include "platform/pass_lock_probe.h"
#include "platform/utf8_locale.h"
#include "userbase/board_judgement.h"
#include "userbase/locate_user_base.h"
#include "userbase/locating_report.h"

namespace tagsmith {

namespace {

const char kNoFolder[] =
    "no journal folder: none of TAGSMITH_JOURNAL_DIR, XDG_STATE_HOME and HOME is set";

const PassRecord* Numbered(const std::vector<PassRecord>& passes, uint64_t number) {
  for (const PassRecord& pass : passes)
    if (pass.number == number) return &pass;
  return nullptr;
}

// The user base that was named or found, as a command-line pass finds it.
struct NamedBase {
  bool named = false;  // false: none is named (then every base is meant)
  FileIdentity users;  // its USERS.BBS: device and inode
  std::string usersPath;
};

// Locates the base `naming` asks for; false, with why said on `err`, when one is named but cannot
// be had (not found, no directory in CONFIG.EZY, USERS.BBS cannot be opened).
bool LocateNamedBase(const BaseNaming& naming, const Environment& environment, bool utf8,
                     NamedBase* base, std::ostream& err) {
  *base = {};
  if (naming.files == nullptr) return true;
  const auto say = [&](const std::string& line) {
    err << "tagsmith: " << VisibleText(line, utf8) << "\n";
  };
  ErrorTrap trap;
  UserBaseLocator locator(*naming.files, environment, trap);
  if (naming.ezy) locator.SetCommandLineDirectory(*naming.ezy);
  UserBasePaths paths;
  bool located = false;
  try {
    locator.ReadConfigLine();
    located = locator.LocateWithoutOperator(paths);
  } catch (const ProgramEnd& end) {
    say(end.message);
    return false;
  }
  if (!located) {
    // Only a base that --ezy, TAGSMITH.CFG or EZY names must be found; none named, every base
    // is meant.
    using Source = UserBaseLocator::Source;
    const Source source = locator.source();
    if (source != Source::kCommandLine && source != Source::kConfigLine &&
        source != Source::kEnvironment)
      return true;
    say("the user base is not found (" + NotFoundText(locator) + ")");
    for (const std::string& line : LocatingFailureLines(locator.attempts())) say(line);
    return false;
  }
  if (NamesNoDirectory(paths)) {
    say(std::string(kNoDirectoryText) + " (" + paths.configPath + ")");
    return false;
  }
  std::unique_ptr<HostFile> users;
  if (int error = naming.files->Open(paths.usersPath, NameOpen::kRead, &users)) {
    say(ErrorLine(error, paths.usersPath));
    return false;
  }
  base->named = true;
  base->users = users->Identity();
  base->usersPath = paths.usersPath;
  return true;
}

// Whether `pass` was a pass on `base` (by the device and inode of its USERS.BBS). A journal that
// could not be read belongs to no base and is shown with every one.
bool OnBase(const PassRecord& pass, const NamedBase& base) {
  if (!base.named || !pass.hasHeader) return true;
  return pass.header.users.device == base.users.device &&
         pass.header.users.inode == base.users.inode;
}

// The user bases of the readable passes: how many there are.
size_t BaseCount(const std::vector<PassRecord>& passes) {
  std::vector<std::pair<uint64_t, uint64_t>> bases;
  for (const PassRecord& pass : passes) {
    if (!pass.hasHeader) continue;
    const std::pair<uint64_t, uint64_t> base{pass.header.users.device, pass.header.users.inode};
    if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
  }
  return bases.size();
}

// Reads the folder's passes; false with the error said on `err`.
bool ReadFolder(FileSystem& files, const std::string& folder, FolderListing* listing, bool utf8,
                std::ostream& err) {
  if (folder.empty()) {
    err << "tagsmith: " << kNoFolder << "\n";
    return false;
  }
  if (int error = ListJournalFolder(files, folder, listing)) {
    err << "tagsmith: " << ErrorLine(error, VisibleText(folder, utf8)) << "\n";
    return false;
  }
  return true;
}

std::string Identity(const FileIdentity& identity) {
  return "device " + std::to_string(identity.device) + ", inode " + std::to_string(identity.inode) +
         ", " + std::to_string(identity.size) + " bytes";
}

void ShowDetail(FileSystem& files, const PassRecord& pass, bool utf8, std::ostream& out) {
  const auto shown = [utf8](const std::string& text) { return VisibleText(text, utf8); };
  out << "Pass " << pass.number << "\n";
  out << "  Journal:    " << shown(pass.path);
  if (!pass.notOurs.empty() || !pass.hasHeader) {
    out << "\n  State:      " << shown(StateText(pass)) << "\n";
    return;
  }
  out << " (" << pass.fileBytes << " bytes";
  if (pass.damagedFrame != 0)
    out << ", damaged at frame " << pass.damagedFrame << ", the frames after it sound";
  else if (pass.goodBytes < pass.fileBytes)
    out << ", readable to byte " << pass.goodBytes << ": the rest is a write cut short";
  out << ")\n";
  const JournalHeader& h = pass.header;
  out << "  State:      " << StateText(pass) << "\n";
  out << "  Started:    " << FormatTime(h.startSeconds) << "\n";
  if (pass.end) {
    out << "  Ended:      " << FormatTime(pass.end->endSeconds) << ", "
        << (pass.end->state == PassEndState::kComplete   ? "complete"
            : pass.end->state == PassEndState::kCutShort ? "cut short"
                                                         : "failed");
    if (pass.end->error) out << " (" << ErrorName(pass.end->error) << ")";
    out << "\n";
  } else {
    out << "  Ended:      not recorded: the pass was killed or the machine stopped\n";
  }
  out << "  Request:    " << shown(h.words) << "\n";
  if (h.kind == PassKind::kUndo) out << "  Undoes:     pass " << h.undoesNumber << "\n";
  out << "  USERS.BBS:  " << shown(h.users.hostPath) << " (" << Identity(h.users)
      << " at the start)\n";
  out << "  Undo:       " << UndoWords(h) << "\n";
  if (pass.end) {
    out << "  Records:    "
        << CountWords(pass.end->processed, pass.end->written, pass.end->changed, false) << "\n";
  }
  out << "  Journaled:  " << pass.entries << " records\n";

  std::unique_ptr<HostFile> users;
  if (int error = files.OpenHostPath(h.users.hostPath, HostOpen::kRead, &users)) {
    out << "  Now:        " << shown(h.users.hostPath) << " cannot be read: " << ErrorName(error)
        << "\n";
    return;
  }
  const FileIdentity now = users->Identity();
  if (now.device != h.users.device || now.inode != h.users.inode) {
    out << "  Now:        the file there is another (" << Identity(now) << ")\n";
    return;
  }
  RecordsNow records;
  if (int error = CompareWithFile(files, pass, *users, &records)) {
    out << "  Now:        " << ErrorName(error) << " reading the records\n";
    return;
  }
  out << "  Now:        " << records.holdingLeft << " hold what the pass left (an undo restores "
      << "them), " << records.alreadyAsBefore << " already as before, " << records.changedSince
      << " changed since, " << records.movedOrReplaced << " moved or replaced, "
      << records.beyondEnd << " beyond the end of the file, " << records.notReached
      << " not reached\n";
}

}  // namespace

int ShowHistory(FileSystem& files, const Environment& environment, uint64_t number,
                std::ostream& out, std::ostream& err, const BaseNaming& naming) {
  const bool utf8 = IsUtf8Locale(environment);
  const std::string folder = JournalFolder(environment);
  NamedBase base;
  if (!naming.all && !LocateNamedBase(naming, environment, utf8, &base, err)) {
    err << "tagsmith: --history --all lists the passes of every user base\n";
    return 1;
  }
  FolderListing listing;
  if (!ReadFolder(files, folder, &listing, utf8, err)) return 1;
  std::vector<PassRecord> passes;
  for (PassRecord& pass : listing.passes)
    if (OnBase(pass, base)) passes.push_back(std::move(pass));
  if (!listing.notOurs.empty())
    err << "tagsmith: journal folder " << VisibleText(folder, utf8)
        << " is not trusted: " << VisibleText(listing.notOurs, utf8)
        << "; its journals are neither read nor undone\n";
  if (number != 0) {
    const PassRecord* pass = Numbered(passes, number);
    if (pass == nullptr) {
      err << "tagsmith: no pass " << number << " in " << VisibleText(folder, utf8)
          << (base.named ? " on the user base named" : "") << "\n";
      return 1;
    }
    ShowDetail(files, *pass, utf8, out);
    return 0;
  }
  if (passes.empty())
    out << "No passes in " << VisibleText(folder, utf8)
        << (base.named ? " on " + VisibleText(base.usersPath, utf8) : std::string()) << "\n";
  // Each USERS.BBS named once, above its passes.
  std::string heading;
  for (const PassRecord& pass : passes) {
    if (const std::string next = HistoryHeading(pass, utf8); next != heading && pass.hasHeader) {
      heading = next;
      out << heading << "\n";
    }
    out << HistoryLine(pass, utf8) << "\n";
  }
  if (!listing.ignored.empty()) {
    out << "Ignored in " << VisibleText(folder, utf8) << ", no journal's name:";
    for (const std::string& name : listing.ignored) out << " '" << VisibleText(name, utf8) << "'";
    out << "\n";
  }
  return 0;
}

std::string UndoLogLine(const PassRecord& pass, const UndoOutcome& outcome, int64_t started,
                        bool utf8) {
  std::string line = IsoLocalTime(started) + " ";
  line += outcome.undoNumber != 0 ? "pass " + std::to_string(outcome.undoNumber)
                                  : std::string("pass (no journal)");
  std::string report = UndoReportLine(pass, outcome, utf8);
  if (report.ends_with(".")) report.pop_back();
  line += ": " + report + "; ";
  if (outcome.result != UndoOutcome::Result::kFailed) return line + "complete";
  line += "failed: " + VisibleText(outcome.message, utf8);
  line += "; tagsmith --undo " + std::to_string(pass.number) + " finishes it";
  if (outcome.undoNumber != 0)
    line += ", tagsmith --undo " + std::to_string(outcome.undoNumber) + " takes it back";
  return line;
}

int RunUndo(FileSystem& files, const Environment& environment, const UndoCommand& command,
            std::istream& in, bool inputIsTerminal, std::ostream& out, std::ostream& err) {
  const bool utf8 = IsUtf8Locale(environment);
  const auto shown = [utf8](const std::string& text) { return VisibleText(text, utf8); };
  const std::string folder = JournalFolder(environment);
  NamedBase base;
  if (!LocateNamedBase(command.base, environment, utf8, &base, err)) {
    err << "tagsmith: nothing was undone\n";
    return 1;
  }
  FolderListing listing;
  if (!ReadFolder(files, folder, &listing, utf8, err)) return 1;
  if (!listing.notOurs.empty()) {
    err << "tagsmith: journal folder " << shown(folder)
        << " is not trusted: " << shown(listing.notOurs) << "; nothing was undone\n";
    return 1;
  }
  const std::vector<PassRecord>& passes = listing.passes;
  const PassRecord* pass = nullptr;
  if (command.number != 0) {
    pass = Numbered(passes, command.number);
  } else if (base.named) {
    // The newest pass of the base named.
    std::vector<PassRecord> onBase;
    for (const PassRecord& p : passes)
      if (p.hasHeader && OnBase(p, base)) onBase.push_back(p);
    if (const PassRecord* newest = DefaultUndoTarget(onBase))
      pass = Numbered(passes, newest->number);
  } else if (BaseCount(passes) > 1) {
    err << "tagsmith: " << shown(folder)
        << " holds passes of more than one user base: name the base (--ezy, TAGSMITH.CFG, EZY) "
           "or the pass (--undo N); nothing was undone\n";
    return 1;
  } else {
    pass = DefaultUndoTarget(passes);
  }
  if (pass == nullptr) {
    if (command.number != 0)
      err << "tagsmith: no pass " << command.number << " in " << shown(folder) << "\n";
    else
      err << "tagsmith: no pass to undo in " << shown(folder)
          << (base.named ? " on " + shown(base.usersPath) : std::string()) << "\n";
    return 1;
  }
  if (pass->hasHeader && !OnBase(*pass, base) && !command.force) {
    err << "tagsmith: pass " << pass->number << " changed " << shown(pass->header.users.hostPath)
        << ", not the user base named (" << shown(base.usersPath)
        << "); nothing was undone; --force undoes it all the same\n";
    return 1;
  }
  if (!pass->notOurs.empty()) {
    err << "tagsmith: journal " << shown(pass->path) << " is not trusted: " << shown(pass->notOurs)
        << "; nothing was undone\n";
    return 1;
  }
  if (!pass->hasHeader) {
    err << "tagsmith: journal " << shown(pass->path) << " is unreadable: nothing can be undone\n";
    return 1;
  }
  if (pass->damagedFrame != 0 && !command.force) {
    err << "tagsmith: journal " << shown(pass->path) << " is damaged at frame "
        << pass->damagedFrame
        << ": nothing was undone; --force undoes the records of its sound frames, and the pass "
           "stays partly undone\n";
    return 1;
  }
  if (!command.yes && !inputIsTerminal) {
    err << UsageErrorLine("--undo asks before it writes; without a terminal give --yes");
    return 2;
  }
  const JournalHeader& h = pass->header;
  // --quiet says nothing unless it asks: the question needs what it asks about.
  std::ostringstream quietOut;
  std::ostream& said = command.quiet && command.yes ? quietOut : out;
  // Said from the fields the undo applies; the stored words only as what the pass was asked.
  said << "Undo pass " << pass->number << " of " << FormatTime(h.startSeconds) << " ("
       << StateText(*pass) << "): " << UndoWords(h) << "\n"
       << "on " << shown(h.users.hostPath) << ", " << pass->entries
       << " records journaled (asked as: " << shown(h.words) << ").\n";
  // Another pass at work on the user base is told before the question.
  if (PassLockHeld(h.users.hostPath)) {
    err << "tagsmith: " << VisibleText(AnotherPassText(h.users.hostPath), utf8) << "\n";
    return kBusyStatus;
  }
  if (!command.yes && !AskYesNo("Undo it?", in, out)) {
    if (!command.quiet) out << "Nothing was undone.\n";
    return 0;
  }
  const int64_t started = WallClockSeconds();
  UndoOptions options;
  options.force = command.force;
  options.journal = !command.noJournal;
  options.whileOnline = command.whileOnline;
  uint64_t toldOf = 0;
  options.waitingForRecord = [&](uint64_t number) {
    if (number == toldOf) return;
    toldOf = number;
    err << "tagsmith: waiting for record " << number << " of " << shown(pass->header.users.hostPath)
        << ", which another program has locked\n";
  };
  const UndoOutcome outcome = UndoPass(files, folder, *pass, options);
  if (outcome.result == UndoOutcome::Result::kRefused) {
    err << "tagsmith: " << shown(outcome.message) << "\n";
    return 1;
  }
  if (outcome.result == UndoOutcome::Result::kFailed) {
    const std::string line = UndoLogLine(*pass, outcome, started, utf8);
    if (command.quiet)
      err << "tagsmith: " << line << "\n";
    else
      out << line << "\n";
    err << "tagsmith: " << shown(outcome.message) << "\n";
    return outcome.busy ? kBusyStatus : 1;
  }
  if (!command.quiet) out << UndoLogLine(*pass, outcome, started, utf8) << "\n";
  if (outcome.journalDamaged && !outcome.partial)
    err << "tagsmith: journal " << shown(pass->path) << " could be read only to byte "
        << pass->goodBytes << " of " << pass->fileBytes
        << ": the rest is a write that a crash cut short\n";
  return 0;
}

}  // namespace tagsmith
