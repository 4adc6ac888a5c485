// PosixFileSystem: the program's own files, the journal folder and its journals, by host paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error_numbers.h"
#include "platform/posix_files.h"
#include "platform/posix_host_file.h"

namespace tagsmith {
namespace {

// The error number of a failed mkdir, opendir or fsync of a folder.
int FolderErrorNumber(int hostError) {
  switch (hostError) {
    case ENOENT:   // a folder above it is missing
    case ENOTDIR:  // a folder of the path is a file
      return kPathNotFound;
    case EEXIST:  // the name is taken by something that is no folder
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EMFILE:  // no free file handle in the process, or in the system
    case ENFILE:
      return kTooManyFiles;
    default:
      return kDeviceIoError;
  }
}

}  // namespace

int PosixFileSystem::MakeFolders(const std::string& path) {
  if (path.empty()) return kBadFileNameOrNumber;
  if (IsDirectory(path)) return kNoError;
  const std::string parent = FolderOf(path);
  if (parent != path && !IsDirectory(parent))
    if (int error = MakeFolders(parent)) return error;
  if (mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && IsDirectory(path)))
    return FolderErrorNumber(errno);
  return kNoError;
}

int PosixFileSystem::ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return FolderErrorNumber(errno);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(folder);
  return kNoError;
}

int PosixFileSystem::RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return kNoError;
  const int error = errno;
  if (error != ENOENT) return FolderErrorNumber(error);
  // As for an open: no such file in a folder that is there, or no such folder.
  return OpenErrorNumber(error, true, IsDirectory(FolderOf(path)));
}

int PosixFileSystem::SyncFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderErrorNumber(errno);
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = result != 0 && errno != EINVAL ? TransferErrorNumber(errno) : kNoError;
  close(fd);
  return error;
}

}  // namespace tagsmith
