#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error_numbers.h"
#include "platform/host_names.h"
#include "platform/utf8_locale.h"

namespace tagsmith {
namespace {

bool IsWriteRefusal(int hostError) {
  return hostError == EACCES || hostError == EPERM || hostError == EROFS;
}

// The error of a name that maps to no host path, 0 for one that does. A drive that does not
// exist is `noDrive`: 53 for reading, 75 for the binary opens.
int NameError(NameStatus status, int noDrive) {
  switch (status) {
    case NameStatus::kEmpty:
    case NameStatus::kInvalid:
      return kBadFileNameOrNumber;
    case NameStatus::kNoDrive:
      return noDrive;
    case NameStatus::kMapped:
      break;
  }
  return kNoError;
}

}  // namespace

PosixFileSystem::PosixFileSystem(const Environment& environment, std::string currentDirectory)
    : PosixFileSystem(environment, IsUtf8Locale(environment), std::move(currentDirectory)) {}

PosixFileSystem::PosixFileSystem(const Environment& environment, bool utf8Names,
                                 std::string currentDirectory)
    : environment_(environment),
      utf8Names_(utf8Names),
      currentDirectory_(std::move(currentDirectory)),
      settings_(HostFileSettingsFrom(environment)) {}

int PosixFileSystem::Open(std::string_view name, NameOpen how, std::unique_ptr<HostFile>* file) {
  file->reset();
  MappedName mapped = MapName(name, environment_, utf8Names_, currentDirectory_);
  if (how == NameOpen::kRead) {
    if (int error = NameError(mapped.status, kFileNotFound)) return error;
    int fd;
    int result = OpenRegularFile(mapped.hostPath, O_RDONLY, &fd);
    if (result < 0) return OpenErrorNumber(-result, false, IsDirectory(mapped.hostDirectory));
    if (result > 0) return result;
    *file = MakePosixHostFile(fd, false, mapped.hostPath, settings_);
    return kNoError;
  }
  if (int error = NameError(mapped.status, kPathFileAccessError)) return error;
  int fd;
  int create = how == NameOpen::kUpdateOrCreate ? O_CREAT : 0;
  int result = OpenRegularFile(mapped.hostPath, O_RDWR | create, &fd);
  bool writable = true;
  if (result < 0 && IsWriteRefusal(-result)) {
    // Writing is refused: the file opens for reading alone, as the original file system did.
    int firstRefusal = result;
    result = OpenRegularFile(mapped.hostPath, O_RDONLY, &fd);
    if (result < 0) result = firstRefusal;
    writable = false;
  }
  if (result < 0) return OpenErrorNumber(-result, true, IsDirectory(mapped.hostDirectory));
  if (result > 0) return result;
  *file = MakePosixHostFile(fd, writable, mapped.hostPath, settings_);
  return kNoError;
}

int PosixFileSystem::OpenHostPath(const std::string& path, HostOpen how,
                                  std::unique_ptr<HostFile>* file) {
  file->reset();
  if (path.empty()) return kBadFileNameOrNumber;
  int fd;
  int result;
  if (how == HostOpen::kCreate) {
    do {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) return kFileAlreadyExists;
    result = fd < 0 ? -errno : 0;
  } else {
    result = OpenRegularFile(path, how == HostOpen::kUpdate ? O_RDWR : O_RDONLY, &fd);
  }
  const bool forUpdate = how != HostOpen::kRead;
  if (result < 0) return OpenErrorNumber(-result, forUpdate, IsDirectory(FolderOf(path)));
  if (result > 0) return result;
  *file = MakePosixHostFile(fd, forUpdate, path, settings_);
  return kNoError;
}

FileSystem::NameReport PosixFileSystem::Examine(std::string_view name) {
  NameReport report;
  const MappedName mapped = MapName(name, environment_, utf8Names_, currentDirectory_);
  switch (mapped.status) {
    case NameStatus::kEmpty:
    case NameStatus::kInvalid:
      report.cause = NameCause::kBadName;
      return report;
    case NameStatus::kNoDrive:
      report.cause = NameCause::kDriveNotMapped;
      report.variable = mapped.driveVariable;
      report.driveFolder = mapped.driveFolder;
      return report;
    case NameStatus::kMapped:
      break;
  }
  report.hostPath = mapped.hostPath;
  switch (mapped.highBytes) {
    case HighBytes::kUtf8:
      report.highBytes = "UTF-8";
      break;
    case HighBytes::kRaw:
      report.highBytes = "raw bytes";
      break;
    case HighBytes::kMixed:
      report.highBytes = "UTF-8 and raw bytes";
      break;
    case HighBytes::kNone:
      break;
  }
  if (!report.hostPath.starts_with('/')) {
    // A name without a drive lies in the current directory; the sysop is told where that is.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
      report.hostPath = std::string(cwd) + "/" + report.hostPath;
  }
  struct stat status;
  if (stat(mapped.hostPath.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      // The folder that would hold it decides: there, missing, or a file on the way.
      report.cause = NameCause::kNoSuchFolder;
      if (stat(mapped.hostDirectory.c_str(), &status) == 0) {
        report.cause = S_ISDIR(status.st_mode) ? NameCause::kNoSuchFile : NameCause::kNotAFolder;
      } else if (errno == ENOTDIR) {
        report.cause = NameCause::kNotAFolder;
      }
    } else if (error == ENOTDIR) {
      report.cause = NameCause::kNotAFolder;
    } else if (error == EACCES) {
      report.cause = NameCause::kAccessRefused;
    } else if (error == ENAMETOOLONG) {
      report.cause = NameCause::kBadName;
    }
    return report;
  }
  if (S_ISDIR(status.st_mode)) {
    report.cause = NameCause::kFolder;
  } else if (!S_ISREG(status.st_mode)) {
    report.cause = NameCause::kNotRegular;
  } else if (faccessat(AT_FDCWD, mapped.hostPath.c_str(), R_OK, AT_EACCESS) != 0) {
    report.cause = NameCause::kAccessRefused;
  } else {
    report.cause = NameCause::kFound;
    report.writable = faccessat(AT_FDCWD, mapped.hostPath.c_str(), W_OK, AT_EACCESS) == 0;
  }
  return report;
}

}  // namespace tagsmith
