#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/file_trust.h"
#include "platform/files.h"
#include "platform/posix_host_file.h"

namespace tagsmith {

// The host's files through POSIX descriptors, the board's under the names of host_names.h.
//
// Error numbers come from the host's errno values (a table in posix_host_file.cc). ENOENT is told
// apart by the directory of the name: when that directory exists the file is missing (53), when
// it does not a directory of the name is missing (76). A name that is a directory is 75 for every
// open, although the host would let a directory be opened for reading; so is a name that is no
// regular file at all (a FIFO, a device, a socket), which is never waited on.
class PosixFileSystem : public FileSystem {
 public:
  // `environment` gives the drive variables and the locale; it must outlive the file system.
  // `currentDirectory`, when not empty, is the host directory that stands for the current
  // directory (tests use it); otherwise the process's own is used.
  explicit PosixFileSystem(const Environment& environment, std::string currentDirectory = {});
  // The same with the mapping of bytes 128-255 of names fixed instead of taken from the locale.
  PosixFileSystem(const Environment& environment, bool utf8Names, std::string currentDirectory);

  // An update: read and write together first; when writing is refused (EACCES, EPERM, EROFS),
  // reading alone. The write-alone open of the original file system is left out: every caller
  // reads the file it updates, so a file that may be written but not read is refused (75) rather
  // than opened without reading. When the fall-back fails too, the first refusal is reported.
  int Open(std::string_view name, NameOpen how, std::unique_ptr<HostFile>* file) override;

  // kCreate by O_EXCL: never over another file, nor through a link.
  int OpenHostPath(const std::string& path, HostOpen how, std::unique_ptr<HostFile>* file) override;

  // From the mapping of the name and the host's stat and access checks (as the effective user).
  NameReport Examine(std::string_view name) override;

  // The program's own files (posix_own_files.cc).
  int MakeFolders(const std::string& path) override;
  int ListFolder(const std::string& path, std::vector<std::string>* names) override;
  int RemoveFile(const std::string& path) override;
  // fsync of the folder: a file created in it keeps its entry after a crash.
  int SyncFolder(const std::string& path) override;
  // By the owners and modes on the host (file_trust.h).
  std::string WhyNotOurs(const std::string& path, Own what) override {
    return what == Own::kFolder ? WhyFolderIsNotOurs(path) : WhyFileIsNotOurs(path);
  }

 private:
  const Environment& environment_;
  bool utf8Names_;
  std::string currentDirectory_;
  HostFileSettings settings_;
};

}  // namespace tagsmith
