#include "platform/pass_lock_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/record_locks.h"

namespace tagsmith {

bool PassLockHeld(const std::string& hostPath, const std::string& procRoot) {
  struct stat status;
  if (hostPath.empty() || stat(hostPath.c_str(), &status) != 0) return false;
  std::FILE* list = std::fopen((procRoot + "/locks").c_str(), "re");
  if (list == nullptr) return false;
  // "1: OFDLCK ADVISORY  WRITE -1 fe:00:1234 4611686018427387904 4611686018427387904": the
  // device as the file system names it, which for most is the file's own.
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, list) != nullptr) {
    char kind[16] = {}, type[16] = {}, last[32] = {};
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0, start = 0;
    if (std::strstr(line, "->") != nullptr) continue;  // a waiter, not a holder
    if (std::sscanf(line, "%*d: %15s %*s %15s %*s %x:%x:%llu %llu %31s", kind, type, &major, &minor,
                    &inode, &start, last) != 7)
      continue;
    if (inode != status.st_ino || makedev(major, minor) != status.st_dev) continue;
    if (std::strcmp(kind, "OFDLCK") != 0 && std::strcmp(kind, "POSIX") != 0) continue;
    held = std::strcmp(type, "WRITE") == 0 && start <= kPassLockOffset &&
           (std::strcmp(last, "EOF") == 0 || std::strtoull(last, nullptr, 10) >= kPassLockOffset);
  }
  std::fclose(list);
  return held;
}

}  // namespace tagsmith
