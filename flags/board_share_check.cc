#include "flags/board_share_check.h"

#include <utility>

#include "base/error_numbers.h"
#include "userbase/board_judgement.h"

namespace tagsmith {

ShareCheck BoardShareCheck(FileIdentity file, std::string usersName, bool whileOnline) {
  return [file = std::move(file), name = std::move(usersName), whileOnline](RecordLocks& locks,
                                                                            std::string* why) {
    if (!whileOnline && file.inode != 0) {
      const BoardJudgement judgement = JudgeOpeners(FindOpeners(file).openers, false);
      if (judgement.refused) {
        *why = RefusalText(judgement, name);
        return static_cast<int>(kPermissionDenied);
      }
    }
    const int error = locks.CheckShareModes();
    if (error != kNoError) *why = "the board has the file open denying others to write";
    return error;
  };
}

}  // namespace tagsmith
