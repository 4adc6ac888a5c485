#include "platform/posix_host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/error_numbers.h"
#include "platform/posix_record_locks.h"

namespace tagsmith {
namespace {

struct HostErrorRow {
  int hostError;
  int forReading;  // the open for reading
  int forUpdate;   // the open for binary reading and writing
};

// Failed opens. ENOENT is decided by the directory of the name (OpenErrorNumber).
constexpr HostErrorRow kOpenErrors[] = {
    {ENOTDIR, kPathNotFound, kPathNotFound},  // a directory of the name is a file
    {ELOOP, kPathNotFound, kPathNotFound},    // links in a loop: the directory is never reached
    {EACCES, kPathFileAccessError, kPathFileAccessError},  // access refused by the permissions
    {EPERM, kPathFileAccessError, kPathFileAccessError},   // refused by a file attribute
    {EISDIR, kPathFileAccessError, kPathFileAccessError},  // the name is a directory
    {EROFS, kPathFileAccessError, kPathFileAccessError},   // writing on a read-only file system
    {ENAMETOOLONG, kBadFileNameOrNumber, kBadFileNameOrNumber},  // too long for the host
    // No free file handle, in the process or in the system: no name is at fault, so it is
    // no name to correct but an end of its own, named.
    {EMFILE, kTooManyFiles, kTooManyFiles},
    {ENFILE, kTooManyFiles, kTooManyFiles},
    {ENOMEM, kOutOfMemory, kOutOfMemory},             // the system has no memory for the open
    {ENXIO, kFileNotFound, kPathFileAccessError},     // a device that is not there
    {ENODEV, kFileNotFound, kPathFileAccessError},    // likewise
    {ENOSPC, kDiskFull, kDiskFull},                   // no room to create the file
    {EDQUOT, kDiskFull, kDiskFull},                   // the user's quota is used up
    {EIO, kDeviceIoError, kDeviceIoError},            // the device failed
    {ETXTBSY, kPermissionDenied, kPermissionDenied},  // another program holds it for running
    {EAGAIN, kPermissionDenied, kPermissionDenied},   // a lock held by another program
    {EBUSY, kPermissionDenied, kPermissionDenied},    // held by the system
};

// Failed reads and writes of an open file.
constexpr HostErrorRow kTransferErrors[] = {
    {ENOSPC, kDiskFull, kDiskFull},                        // nothing more can be stored
    {EDQUOT, kDiskFull, kDiskFull},                        // the user's quota is used up
    {EFBIG, kDiskFull, kDiskFull},                         // the file may grow no further
    {EBADF, kPathFileAccessError, kPathFileAccessError},   // the descriptor does not allow it
    {EACCES, kPathFileAccessError, kPathFileAccessError},  // refused by the permissions
    {EPERM, kPathFileAccessError, kPathFileAccessError},   // refused by a file attribute
    {EROFS, kPathFileAccessError, kPathFileAccessError},   // a read-only file system
    {EISDIR, kPathFileAccessError, kPathFileAccessError},  // a directory has no bytes to read
    {EAGAIN, kPermissionDenied, kPermissionDenied},        // a lock held by another program
    {EIO, kDeviceIoError, kDeviceIoError},                 // the device failed
    {ENOMEM, kOutOfMemory, kOutOfMemory},                  // the system has no memory for it
};

template <size_t N>
const HostErrorRow* Find(const HostErrorRow (&table)[N], int hostError) {
  for (const HostErrorRow& row : table)
    if (row.hostError == hostError) return &row;
  return nullptr;
}

// `path` as an absolute host path without links, "." or ".."; as absolute as can be had when it
// cannot be resolved.
std::string AbsolutePath(const std::string& path) {
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    std::string result = resolved;
    free(resolved);
    return result;
  }
  if (path.starts_with("/")) return path;
  char* current = getcwd(nullptr, 0);
  if (current == nullptr) return path;
  std::string result = std::string(current) + "/" + path;
  free(current);
  return result;
}

class PosixHostFile : public HostFile {
 public:
  PosixHostFile(int fd, bool writable, const std::string& hostPath,
                const HostFileSettings& settings)
      : fd_(fd),
        writable_(writable),
        openedPath_(hostPath),
        hostPath_(AbsolutePath(hostPath)),
        locks_(fd, settings.lockWait) {}
  ~PosixHostFile() override { close(fd_); }
  PosixHostFile(const PosixHostFile&) = delete;
  PosixHostFile& operator=(const PosixHostFile&) = delete;

  int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -TransferErrorNumber(errno);
      if (n == 0) break;  // the end of the file
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int WriteAt(uint64_t offset, const uint8_t* data, size_t size, size_t* written) override {
    size_t done = 0;
    int error = kNoError;
    if (!writable_) {
      error = kPathFileAccessError;  // the file may only be read
    } else {
      while (done < size) {
        ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = TransferErrorNumber(errno);
          break;
        }
        if (n == 0) {  // nothing more was stored
          error = kDiskFull;
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    if (written != nullptr) *written = done;
    // A write that stored some bytes and then failed for want of room is a short write.
    return error;
  }

  uint64_t Size() override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return 0;
    return static_cast<uint64_t>(status.st_size);
  }

  int Sync() override {
    int result;
    do {
      result = fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    // EINVAL: a file that does not support synchronisation has nothing to make durable.
    if (result != 0 && errno != EINVAL) return TransferErrorNumber(errno);
    return kNoError;
  }

  bool writable() const override { return writable_; }

  FileIdentity Identity() override {
    FileIdentity identity;
    struct stat status;
    if (fstat(fd_, &status) != 0) return identity;
    identity.hostPath = hostPath_;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    return identity;
  }

  // The name as it was opened, not the path with its links resolved: a link renamed over
  // replaces the file as much as the file itself.
  bool Replaced() override {
    struct stat named;
    struct stat open;
    if (fstat(fd_, &open) != 0) return false;
    if (stat(openedPath_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
    return named.st_dev != open.st_dev || named.st_ino != open.st_ino;
  }

  RecordLocks* locks() override { return &locks_; }

 private:
  int fd_;
  bool writable_;
  std::string openedPath_;
  std::string hostPath_;
  PosixRecordLocks locks_;
};

}  // namespace

bool IsDirectory(const std::string& hostPath) {
  struct stat status;
  return stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Opens `hostPath` with `flags`. Only a regular file is one of the program's files: a directory
// is refused (75) as on the original file system, and so is whatever else the host keeps under a
// name (a FIFO, a device, a socket), which could hold the open or a read for ever, never end, or
// act on being opened. Such a name is refused before it is opened; the open itself does not wait
// (O_NONBLOCK, taken off again once the file is known to be regular), so a FIFO put in place
// meanwhile cannot hold the program either.
// Returns 0 with the descriptor in *fd, or the host's errno as minus its value, or 75.
int OpenRegularFile(const std::string& hostPath, int flags, int* fd) {
  *fd = -1;
  struct stat status;
  if (stat(hostPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return kPathFileAccessError;
  do {
    *fd = open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (*fd < 0 && errno == EINTR);
  if (*fd < 0) return -errno;
  if (fstat(*fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(*fd);
    *fd = -1;
    return kPathFileAccessError;
  }
  return 0;
}

std::unique_ptr<HostFile> MakePosixHostFile(int fd, bool writable, const std::string& hostPath,
                                            const HostFileSettings& settings) {
  return std::make_unique<PosixHostFile>(fd, writable, hostPath, settings);
}

HostFileSettings HostFileSettingsFrom(const Environment& environment) {
  HostFileSettings settings;
  settings.lockWait = LockWaitFrom(environment.Get("TAGSMITH_LOCK_WAIT"));
  return settings;
}

int OpenErrorNumber(int hostError, bool forUpdate, bool directoryExists) {
  if (hostError == ENOENT) return directoryExists ? kFileNotFound : kPathNotFound;
  if (const HostErrorRow* row = Find(kOpenErrors, hostError))
    return forUpdate ? row->forUpdate : row->forReading;
  return kDeviceIoError;  // any other failure of the host
}

int TransferErrorNumber(int hostError) {
  if (const HostErrorRow* row = Find(kTransferErrors, hostError)) return row->forReading;
  return kDeviceIoError;
}

}  // namespace tagsmith
