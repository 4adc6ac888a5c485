#include "platform/file_openers.h"

#include "platform/proc_openers.h"

namespace tagsmith {

Openers FindOtherOpeners(uint64_t device, uint64_t inode, const std::string& procRoot) {
  FileIdentity file;
  file.device = device;
  file.inode = inode;
  OpenersLimits limits;
  limits.procRoot = procRoot;
  const OpenersSeen seen = FindOpeners(file, limits);
  if (!seen.openers.empty()) return Openers::kOthers;
  return seen.complete ? Openers::kNone : Openers::kUnknown;
}

}  // namespace tagsmith
