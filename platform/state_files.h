#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tagsmith {

// The program's own files, reached by host paths taken as they are: no drive letters, no case
// rule, no code page. The journal folder and its journals live here; the user base a journal
// names is opened through FileSystem::OpenHostPath. Every failure is an error number (0 success):
// 76 when a folder of the path is missing or is a file, 75 when access is refused or the file
// system is read-only, 61 when there is no room, 58 when a file to create exists already, 53
// when a file to open does not, 57 for anything else.
class StateFiles {
 public:
  virtual ~StateFiles() = default;

  // Makes the folder `path` and every missing folder above it, each with mode 0700. 0 when it
  // exists already as a folder (its mode is left as it is).
  virtual int MakeFolders(const std::string& path) = 0;

  // The names of the entries of the folder `path` ("." and ".." left out), in no order.
  virtual int ListFolder(const std::string& path, std::vector<std::string>* names) = 0;

  // Creates the file `path`, which must not exist, with mode 0600, open for reading and writing.
  virtual int CreateFile(const std::string& path, std::unique_ptr<HostFile>* file) = 0;

  // Opens the regular file `path` (a journal) for reading. Never creates it.
  virtual int OpenFile(const std::string& path, std::unique_ptr<HostFile>* file) = 0;

  // Removes the file `path`.
  virtual int RemoveFile(const std::string& path) = 0;

  // Makes the entries of the folder `path` durable (a file created in it stays after a crash).
  virtual int SyncFolder(const std::string& path) = 0;

  // Why the folder or the file `path` is not the running user's own (file_trust.h): empty when
  // it is, else a text that names the path and the reason. Journals are read and written only
  // in a folder of one's own, and a journal file is read only when it is one's own too.
  virtual std::string WhyFolderIsNotOurs(const std::string& path) = 0;
  virtual std::string WhyFileIsNotOurs(const std::string& path) = 0;
};

}  // namespace tagsmith
