#include "platform/proc_openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "platform/signals.h"

namespace tagsmith {
namespace {

using Clock = std::chrono::steady_clock;

// The process number a directory entry of the process list names, or -1 ("self", "net", ...).
long ProcessNumber(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return *end == '\0' ? pid : -1;
}

// Up to `limit` bytes of a file of the process list, relative to `dir`; nullopt when it cannot be
// read. The files read here are made by the kernel from its own tables.
std::optional<std::string> ReadSmall(int dir, const std::string& name, size_t limit = 65536) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() >= limit) break;
  }
  close(fd);
  return text;
}

// The text of a link of the process list (relative to `dir`), or nullopt. Reading a link's text
// never asks the file system of what it leads to.
std::optional<std::string> LinkText(int dir, const std::string& name) {
  char buffer[PATH_MAX];
  const ssize_t got = readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(got));
}

// The number after `key` at the start of a line of `text` ("ino:\t1234"), or nullopt.
std::optional<uint64_t> Field(const std::string& text, const char* key, int base = 10) {
  const size_t keyLength = std::strlen(key);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t lineEnd = end == std::string::npos ? text.size() : end;
    if (text.compare(at, keyLength, key) == 0) {
      const std::string value = text.substr(at + keyLength, lineEnd - at - keyLength);
      char* stop = nullptr;
      errno = 0;
      const unsigned long long number = std::strtoull(value.c_str(), &stop, base);
      if (stop == value.c_str() || errno != 0) return std::nullopt;
      return number;
    }
    at = lineEnd + 1;
  }
  return std::nullopt;
}

// The locks of an fdinfo's "lock:" lines on the file of `inode`:
//   lock:\t1: POSIX  ADVISORY  WRITE 4242 fe:00:1234 128 255
//   lock:\t2: OFDLCK ADVISORY  READ  -1 fe:00:1234 4294967296 EOF
std::vector<SeenLock> Locks(const std::string& text, uint64_t inode) {
  std::vector<SeenLock> locks;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t lineEnd = end == std::string::npos ? text.size() : end;
    const std::string line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    if (line.rfind("lock:", 0) != 0) continue;
    char kind[16] = {}, mode[16] = {}, type[16] = {}, where[64] = {}, last[32] = {};
    long pid = 0;
    unsigned long long start = 0;
    if (std::sscanf(line.c_str(), "lock: %*d: %15s %15s %15s %ld %63s %llu %31s", kind, mode, type,
                    &pid, where, &start, last) != 7)
      continue;
    if (std::strcmp(kind, "POSIX") != 0 && std::strcmp(kind, "OFDLCK") != 0) continue;
    const char* inodeText = std::strrchr(where, ':');
    if (inodeText == nullptr || std::strtoull(inodeText + 1, nullptr, 10) != inode) continue;
    SeenLock lock;
    lock.start = start;
    lock.end = std::strcmp(last, "EOF") == 0 ? UINT64_MAX : std::strtoull(last, nullptr, 10);
    lock.write = std::strcmp(type, "WRITE") == 0;
    lock.openFileOwn = std::strcmp(kind, "OFDLCK") == 0;
    locks.push_back(lock);
  }
  return locks;
}

// The device numbers of mounts by their id, from a mountinfo file ("36 35 98:0 / /mnt ...").
void ReadMounts(const std::string& text, std::map<uint64_t, uint64_t>* devices) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t lineEnd = end == std::string::npos ? text.size() : end;
    unsigned long long id = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str() + at, "%llu %*u %u:%u", &id, &major, &minor) == 3)
      devices->emplace(id, makedev(major, minor));
    at = lineEnd + 1;
  }
}

// One look: the file, where it lies, and what is known of the mounts so far.
class Look {
 public:
  Look(const FileIdentity& file, const OpenersLimits& limits)
      : file_(file), limits_(limits), deadline_(Clock::now() + limits.time) {
    char resolved[PATH_MAX];
    if (!file.hostPath.empty() && realpath(file.hostPath.c_str(), resolved) != nullptr)
      path_ = resolved;
    struct statx status;
    if (!file.hostPath.empty() &&
        statx(AT_FDCWD, file.hostPath.c_str(), 0, STATX_INO | STATX_MNT_ID, &status) == 0 &&
        status.stx_ino == file.inode &&
        makedev(status.stx_dev_major, status.stx_dev_minor) == file.device &&
        (status.stx_mask & STATX_MNT_ID) != 0)
      mount_ = status.stx_mnt_id;
  }

  OpenersSeen Run() {
    OpenersSeen seen;
    const int root = open(limits_.procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return seen;
    DIR* processes = fdopendir(root);
    if (processes == nullptr) {
      close(root);
      return seen;
    }
    const long self = getpid();
    bool sawFirst = false;
    bool cut = false;
    while (!cut) {
      const dirent* entry = readdir(processes);
      if (entry == nullptr) break;
      const long pid = ProcessNumber(entry->d_name);
      if (pid < 0) continue;
      if (pid == 1) sawFirst = true;
      if (pid == self) continue;
      cut = !LookAt(dirfd(processes), entry->d_name, pid, &seen);
    }
    closedir(processes);
    std::sort(seen.openers.begin(), seen.openers.end(),
              [](const Opener& a, const Opener& b) { return a.pid < b.pid; });
    seen.complete = !cut && sawFirst;
    return seen;
  }

 private:
  // Whether the look may go on; records why not.
  bool MayGoOn(OpenersSeen* seen) {
    const bool stop =
        limits_.stop ? limits_.stop() : SignalWatch::Pending() && SignalWatch::EndSignal() != 0;
    if (stop) {
      seen->cutBySignal = true;
      return false;
    }
    if (Clock::now() >= deadline_) {
      seen->cutByTime = true;
      return false;
    }
    return true;
  }

  // Looks at the descriptors of one process. False when the look is to end.
  bool LookAt(int root, const char* name, long pid, OpenersSeen* seen) {
    const std::string folder = std::string(name) + "/fd";
    const int fdDir = openat(root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) {
      // Out of handles, no process can be looked at: the look ends, incomplete.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) return false;
      // Gone meanwhile, or not ours to look at.
      if (errno != ENOENT) ++seen->unseen;
      return MayGoOn(seen);
    }
    DIR* fds = fdopendir(fdDir);
    if (fds == nullptr) {
      close(fdDir);
      ++seen->unseen;
      return MayGoOn(seen);
    }
    const int infoDir =
        openat(root, (std::string(name) + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::optional<Opener> opener;
    bool goOn = true;
    while (goOn) {
      const dirent* entry = readdir(fds);
      if (entry == nullptr) break;
      if (entry->d_name[0] == '.') continue;
      goOn = MayGoOn(seen);
      if (!goOn) break;
      // Pipes, sockets and the kernel's own objects are never the file: their link text does not
      // begin with a slash.
      const std::optional<std::string> link = LinkText(dirfd(fds), entry->d_name);
      if (!link || link->empty() || (*link)[0] != '/') continue;
      if (infoDir < 0) continue;
      const std::optional<std::string> info = ReadSmall(infoDir, entry->d_name);
      if (!info || !IsTheFile(root, name, *link, *info)) continue;
      if (!opener) {
        opener.emplace();
        opener->pid = pid;
        opener->program = ProgramName(root, name);
      }
      for (const SeenLock& lock : Locks(*info, file_.inode)) opener->locks.push_back(lock);
    }
    if (infoDir >= 0) close(infoDir);
    closedir(fds);
    if (opener) seen->openers.push_back(std::move(*opener));
    return goOn;
  }

  // Whether a descriptor with this link text and fdinfo is open on the file: the same inode on a
  // mount of the same device (a bind mount, another namespace's mount of it), or, where the
  // kernel shows no inode, the same path on the same mount.
  bool IsTheFile(int root, const char* process, const std::string& link, const std::string& info) {
    const std::optional<uint64_t> mount = Field(info, "mnt_id:");
    const std::optional<uint64_t> inode = Field(info, "ino:");
    if (!inode) return mount && mount_ && *mount == *mount_ && link == path_;
    if (*inode != file_.inode) return false;
    if (mount && mount_ && *mount == *mount_) return true;
    if (!mount) return false;
    const std::optional<uint64_t> device = MountDevice(root, process, *mount);
    if (!device) return false;
    if (*device == file_.device) return true;
    // A file system whose files report another device than its mount (btrfs subvolumes): the
    // same device as the mount the program reached the file on.
    const std::optional<uint64_t> own = mount_ ? MountDevice(root, process, *mount_) : std::nullopt;
    return own && *own == *device;
  }

  // The device of mount `id`, from this process's mounts or those of `process` (a process in
  // another mount namespace sees others).
  std::optional<uint64_t> MountDevice(int root, const char* process, uint64_t id) {
    if (!ownMountsRead_) {
      ownMountsRead_ = true;
      // This process's own mounts, whatever list of processes is looked at.
      if (const auto text = ReadSmall(AT_FDCWD, "/proc/self/mountinfo", 4 << 20))
        ReadMounts(*text, &mounts_);
    }
    auto found = mounts_.find(id);
    if (found == mounts_.end()) {
      if (const auto text = ReadSmall(root, std::string(process) + "/mountinfo", 4 << 20))
        ReadMounts(*text, &mounts_);
      found = mounts_.find(id);
    }
    if (found == mounts_.end()) return std::nullopt;
    return found->second;
  }

  // The name of the process's executable, or its name in the kernel (comm) where the link cannot
  // be read. Neither reads the process's memory.
  static std::string ProgramName(int root, const char* process) {
    if (std::optional<std::string> exe = LinkText(root, std::string(process) + "/exe")) {
      const std::string deleted = " (deleted)";
      if (exe->size() > deleted.size() &&
          exe->compare(exe->size() - deleted.size(), deleted.size(), deleted) == 0)
        exe->resize(exe->size() - deleted.size());
      const size_t slash = exe->rfind('/');
      std::string base = slash == std::string::npos ? *exe : exe->substr(slash + 1);
      if (!base.empty()) return base;
    }
    std::string comm = ReadSmall(root, std::string(process) + "/comm", 64).value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
  }

  const FileIdentity& file_;
  const OpenersLimits& limits_;
  Clock::time_point deadline_;
  std::string path_;               // the file's path with every link resolved
  std::optional<uint64_t> mount_;  // the mount the program reaches the file on
  std::map<uint64_t, uint64_t> mounts_;
  bool ownMountsRead_ = false;
};

}  // namespace

OpenersSeen FindOpeners(const FileIdentity& file, const OpenersLimits& limits) {
  return Look(file, limits).Run();
}

}  // namespace tagsmith
