#include "platform/file_openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tagsmith {
namespace {

// The process number a directory entry of the process list names, or -1 ("self", "net", ...).
long ProcessNumber(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return *end == '\0' ? pid : -1;
}

// Whether one of the descriptors in the open folder `fdDir` leads to the file.
bool HasOpen(int fdDir, uint64_t device, uint64_t inode) {
  DIR* dir = fdopendir(fdDir);
  if (dir == nullptr) {
    close(fdDir);
    return false;
  }
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    struct stat status;
    // The links name what the descriptors have open; stat follows them to the file itself.
    if (fstatat(dirfd(dir), entry->d_name, &status, 0) != 0) continue;
    found = status.st_dev == device && status.st_ino == inode;
  }
  closedir(dir);
  return found;
}

}  // namespace

Openers FindOtherOpeners(uint64_t device, uint64_t inode, const std::string& procRoot) {
  DIR* processes = opendir(procRoot.c_str());
  if (processes == nullptr) return Openers::kUnknown;
  const long self = getpid();
  bool sawFirst = false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(processes);
    if (entry == nullptr) break;
    const long pid = ProcessNumber(entry->d_name);
    if (pid < 0) continue;
    if (pid == 1) sawFirst = true;
    if (pid == self) continue;
    const std::string fdPath = std::string(entry->d_name) + "/fd";
    const int fdDir = openat(dirfd(processes), fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
      closedir(processes);
      return Openers::kUnknown;  // not looked at: this process is out of handles
    }
    if (fdDir < 0) continue;  // gone meanwhile, or another user's
    found = HasOpen(fdDir, device, inode);
  }
  closedir(processes);
  if (found) return Openers::kOthers;
  return sawFirst ? Openers::kNone : Openers::kUnknown;
}

}  // namespace tagsmith
