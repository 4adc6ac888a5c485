#include "userbase/board_judgement.h"

#include <memory>

#include "base/ascii_case.h"
#include "base/visible_text.h"
#include "userbase/user_record.h"

namespace tagsmith {

Emulator EmulatorOf(std::string_view program) {
  const std::string name = LowerCased(std::string(program));
  // DOSBox 0.74 (Debian's package), DOSBox Staging and builds of either from their sources run
  // as "dosbox"; a few packages of Staging keep its own name.
  if (name == "dosbox" || name == "dosbox-staging") return Emulator::kDosbox;
  if (name == "dosbox-x") return Emulator::kDosboxX;
  // The emulator proper of dosemu2 (started by its "dosemu" script).
  if (name == "dosemu.bin" || name == "dosemu2.bin" || name == "dosemu") return Emulator::kDosemu2;
  return Emulator::kOther;
}

BoardJudgement JudgeOpeners(const std::vector<Opener>& openers, bool whileOnline) {
  BoardJudgement judgement;
  if (whileOnline) return judgement;
  for (const Opener& opener : openers) {
    const Emulator emulator = EmulatorOf(opener.program);
    if (emulator != Emulator::kDosbox && emulator != Emulator::kDosboxX) continue;
    judgement.refused = true;
    judgement.opener = opener;
    judgement.emulator = emulator;
    break;
  }
  return judgement;
}

BoardJudgement JudgeBoard(HostFile& users, bool whileOnline) {
  if (whileOnline) return {};
  const FileIdentity file = users.Identity();
  if (file.inode == 0) return {};  // a file the host does not have: nobody else can open it
  return JudgeOpeners(FindOpeners(file).openers, whileOnline);
}

std::vector<Opener> RecordHolders(const FileIdentity& file, uint64_t index) {
  std::vector<Opener> holders;
  if (file.inode == 0) return holders;
  for (Opener& opener : FindOpeners(file).openers) {
    for (const SeenLock& lock : opener.locks) {
      if (!lock.Covers(index * kUserRecordSize, kUserRecordSize)) continue;
      holders.push_back(std::move(opener));
      break;
    }
  }
  return holders;
}

std::string Shown(std::string_view text) {
  return VisibleText(text, /*utf8=*/false);
}

std::string OpenerText(const Opener& opener) {
  return "pid " + std::to_string(opener.pid) + " (" + Shown(opener.program) + ")";
}

std::string WhyNoPass(Emulator emulator) {
  switch (emulator) {
    case Emulator::kDosbox:
      return "DOSBox and DOSBox Staging take no lock on the host file, so the board's updates and "
             "the pass's overwrite each other";
    case Emulator::kDosboxX:
      return "DOSBox-X reads and writes through buffers of its own, so the board's updates and "
             "the pass's overwrite each other despite the locks";
    case Emulator::kDosemu2:
    case Emulator::kOther:
      break;
  }
  return "";
}

std::string RefusalText(const BoardJudgement& judgement, std::string_view usersPath) {
  return Shown(usersPath) + " is open in " + OpenerText(judgement.opener) + ": " +
         WhyNoPass(judgement.emulator) +
         "; a pass writes nothing beside it (--while-online writes anyway, for a board nobody uses "
         "now)";
}

std::string RecordHeldText(std::string_view usersPath, uint64_t number,
                           const std::vector<Opener>& holders) {
  std::string text =
      "record " + std::to_string(number) + " of " + Shown(usersPath) + " stayed locked by ";
  if (holders.empty()) return text + "another program";
  for (size_t i = 0; i < holders.size(); ++i) text += (i == 0 ? "" : ", ") + OpenerText(holders[i]);
  return text;
}

std::string AnotherPassText(std::string_view usersPath) {
  return "another pass is working on this user base: " + Shown(usersPath);
}

}  // namespace tagsmith
