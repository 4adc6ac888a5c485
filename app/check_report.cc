#include "app/check_report.h"

#include <memory>
#include <string>

#include "base/error_trap.h"
#include "base/program_end.h"
#include "platform/pass_lock_probe.h"
#include "platform/proc_openers.h"
#include "platform/record_locks.h"
#include "userbase/board_judgement.h"
#include "userbase/locate_user_base.h"
#include "userbase/locating_report.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

using Cause = FileSystem::NameCause;

// What is known of one of the two user files.
struct UserFile {
  FileSystem::NameReport report;
  bool counted = false;
  uint64_t records = 0;
  uint64_t rest = 0;  // bytes after the last whole record
  FileIdentity identity;
};

UserFile Look(FileSystem& files, const std::string& name, size_t recordSize) {
  UserFile file;
  file.report = files.Examine(name);
  std::unique_ptr<HostFile> open;
  if (file.report.cause == Cause::kFound && files.Open(name, NameOpen::kRead, &open) == 0) {
    const uint64_t size = open->Size();
    file.counted = true;
    file.records = size / recordSize;
    file.rest = size % recordSize;
    file.identity = open->Identity();
  }
  return file;
}

std::string Records(const UserFile& file) {
  std::string text = ", " + std::to_string(file.records) + " records";
  if (file.rest != 0) text += " and " + std::to_string(file.rest) + " bytes that are no record";
  return text;
}

std::string DirectoryLine(const UserBaseLocator& locator) {
  using Source = UserBaseLocator::Source;
  if (locator.source() == Source::kNowhere)
    return "EzyCom directory: none named (no --ezy, no TAGSMITH.CFG, and EZY is not set)";
  std::string source(SourceText(locator.source()));
  // Which TAGSMITH.CFG: the current directory's, or the configuration folder's.
  if (locator.source() == Source::kConfigLine && locator.configLineName() != "TAGSMITH.CFG")
    source += " " + locator.configLineName();
  if (locator.source() == Source::kDefault)
    source += ": no --ezy, no TAGSMITH.CFG, and EZY is not set";
  if (locator.namedDirectory().empty()) return "EzyCom directory: none, " + source + " names none";
  return "EzyCom directory: " + locator.namedDirectory() + " (from " + source + ")";
}

// "Open now in pid 4242 (dosbox), pid 4250 (dosemu.bin)": the other processes that have USERS.BBS
// open, for a file of the host; empty when none is seen and the look saw every process.
std::string OpenersLine(const OpenersSeen& seen) {
  std::string line;
  for (const Opener& opener : seen.openers)
    line += (line.empty() ? "USERS.BBS is open now in " : ", ") + OpenerText(opener);
  if (seen.cutBySignal || seen.cutByTime) {
    line += line.empty() ? "USERS.BBS: " : "; ";
    line += seen.cutByTime ? "the look for other programs that have it open took too long"
                           : "the look for other programs that have it open was cut short";
  } else if (!seen.complete) {
    line += line.empty() ? "USERS.BBS: " : "; ";
    line += "the process list cannot be read: whether other programs have it open is not known";
  }
  return line;
}

}  // namespace

int RunCheck(const Options& options, FileSystem& files, const Environment& environment,
             const PlainOutput& output) {
  ErrorTrap trap;
  UserBasePaths paths;
  UserBaseLocator locator(files, environment, trap);
  if (options.ezy) locator.SetCommandLineDirectory(*options.ezy);
  bool located = false;
  std::string fatal;
  try {
    locator.ReadConfigLine();
    located = locator.LocateWithoutOperator(paths);
  } catch (const ProgramEnd& end) {
    // The configuration file that ends the program (no end to its directory field, say) is a
    // finding like any other here.
    fatal = end.message;
  }
  output.out(DirectoryLine(locator));
  for (const UserBaseLocator::Attempt& attempt : locator.attempts())
    output.out("  " + DescribeAttempt(attempt));
  if (!fatal.empty()) {
    output.out("No pass can run: " + fatal);
    return 1;
  }
  if (!located) {
    output.out("No pass can run: the user base is not found (" + NotFoundText(locator) + ")");
    return 1;
  }
  if (NamesNoDirectory(paths)) {
    output.out("No pass can run: " + std::string(kNoDirectoryText) + " (" + paths.configPath + ")");
    return 1;
  }

  const UserFile users = Look(files, paths.usersPath, kUserRecordSize);
  std::string line = "USERS.BBS: " + DescribeAttempt({paths.usersPath, users.report});
  if (users.counted) line += Records(users);
  if (users.report.cause == Cause::kFound)
    line += users.report.writable ? ", may be written" : ", may not be written";
  output.out(line);

  const UserFile ext = Look(files, paths.usersExtPath, kUserExtRecordSize);
  line = "USERSEXT.BBS: " + DescribeAttempt({paths.usersExtPath, ext.report});
  if (ext.counted) {
    line += Records(ext);
    if (users.counted && ext.records == users.records) {
      line += ", as many as USERS.BBS";
    } else if (users.counted && ext.records < users.records) {
      line += ", fewer than USERS.BBS: the users beyond its end have no date of birth and no group";
    } else if (users.counted) {
      line += ", more than USERS.BBS: the rest is not read";
    }
  }
  output.out(line);

  if (!users.counted) {
    output.out("No pass can run: USERS.BBS cannot be read");
    return 1;
  }
  if (!users.report.writable) {
    output.out("No pass can run: USERS.BBS may not be written (a dry run can)");
    return 1;
  }

  // What a pass would meet now: another pass, the programs that have the file open.
  if (PassLockHeld(users.identity.hostPath)) {
    output.out("No pass can run now: " + AnotherPassText(paths.usersPath) +
               "; a pass waits for nobody, try again when it has ended");
    return 1;
  }
  OpenersSeen seen;
  if (users.identity.inode != 0) seen = FindOpeners(users.identity);
  if (const std::string line = OpenersLine(seen); users.identity.inode != 0 && !line.empty())
    output.out(line);
  const BoardJudgement judgement = JudgeOpeners(seen.openers, options.whileOnline);
  if (judgement.refused) {
    output.out("No pass can run now: " + OpenerText(judgement.opener) + " has it open, and " +
               WhyNoPass(judgement.emulator) +
               "; a pass would write nothing (--while-online writes anyway, for a board nobody "
               "uses now)");
    return 1;
  }
  // Whether the pass could hold the file alone: a write lease is had only while nobody else has
  // it open, whoever that is (the same answer the pass gets), and is given back at once. Shared,
  // the board's share modes decide as for the pass.
  bool alone = true;
  bool denied = false;
  std::unique_ptr<HostFile> open;
  if (users.identity.inode != 0 && files.Open(paths.usersPath, NameOpen::kRead, &open) == 0 &&
      open->locks() != nullptr) {
    RecordLocks& locks = *open->locks();
    alone = locks.TakeLease();
    if (alone) locks.ReleaseLease();
    denied = !alone && locks.CheckShareModes() != 0;
  }
  open.reset();
  if (denied) {
    output.out("No pass can run now: the board has USERS.BBS open denying others to write");
    return 1;
  }
  std::string verdict = "A pass can run";
  if (!seen.openers.empty()) {
    verdict +=
        ", shared with the programs that have USERS.BBS open: it locks each record it writes";
  } else if (!alone) {
    verdict +=
        ", shared: it cannot have USERS.BBS alone (another user's program may have it open, out "
        "of this user's sight, or the file allows no lease to this user): it locks each record "
        "it writes";
  }
  if (!ext.counted) verdict += ", but not with --born-by or --group: USERSEXT.BBS cannot be read";
  output.out(verdict);
  return 0;
}

}  // namespace tagsmith
