#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {

class RecordLocks;

// Names one file of the host: two open files of the same device and inode are the same file,
// whatever names reached them.
struct FileIdentity {
  std::string hostPath;  // absolute, as the file was opened
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
};

// One open file of the host. Destroying it closes it.
class HostFile {
 public:
  virtual ~HostFile() = default;

  // Reads up to `size` bytes at byte `offset` into `data`. Returns the number of bytes read, which
  // is less than `size` only at the end of the file; the bytes of `data` after them are not
  // touched. A failure returns minus its error number.
  virtual int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) = 0;

  // Writes `size` bytes at byte `offset`. Returns 0 when all were stored, else an error number:
  // 75 (or 70) when writing is refused, 61 when fewer bytes were stored (disk full), 57 for an I/O
  // error. `*written`, when given, is set to the number of bytes stored either way.
  virtual int WriteAt(uint64_t offset, const uint8_t* data, size_t size,
                      size_t* written = nullptr) = 0;

  // The file's size in bytes now.
  virtual uint64_t Size() = 0;

  // Makes the bytes written so far durable (fdatasync). Returns 0 or an error number: 57 when the
  // device failed, 61 when there was no room, as for a write.
  virtual int Sync() = 0;

  // Whether the file was opened for writing (an open for update may fall back to reading alone).
  virtual bool writable() const = 0;

  // Which file of the host this is, now: its absolute host path and its device, inode and size.
  // A file whose identity cannot be had (a fake without one) has an empty path and zeros.
  virtual FileIdentity Identity() { return {}; }

  // Whether the name the file was opened by leads to another file now, or to none (the file was
  // renamed over or removed). A file without a name to look at answers false.
  virtual bool Replaced() { return false; }

  // The locks that programs sharing the file see (record_locks.h), on this very open file; null
  // when the file can have none.
  virtual RecordLocks* locks() { return nullptr; }
};

// How FileSystem::Open opens one of the board's files by the program's name.
enum class NameOpen {
  kRead,
  // Binary reading and writing; when that is refused, reading alone (file->writable() tells).
  kUpdate,
  kUpdateOrCreate,  // the same, a missing file created empty
};

// How FileSystem::OpenHostPath opens a file.
enum class HostOpen {
  kRead,
  kUpdate,  // reading and writing
  // A new file of the program's own (a journal), mode 0600, for reading and writing: 58 when
  // anything has the name already (a link too, which is not followed).
  kCreate,
};

// The host's files. The board's are reached by the program's names: backslashes and slashes
// separate directories, a drive letter is mapped through TAGSMITH_DRIVE_<LETTER>, and names match
// without regard to case. A file a journal names, the journals and their folder are reached by
// host paths taken as they are. Every failure is reported as an error number (error_numbers.h);
// 0 is success.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `name` as `how` says (NameOpen). An open never waits.
  //
  // For reading: 52 for an empty name; 53 when the file does not exist (and for a drive that
  // does not exist or no free handle); 76 when a directory of the name does not exist; 75 when
  // access is refused or the name is a directory or no regular file (a FIFO, a device); 70 when
  // another program holds it.
  //
  // For an update: when reading and writing together is refused, reading alone is tried, so a
  // file that may only be read opens for reading (file->writable() tells). Writing alone is not
  // tried: every caller reads the file it updates. A missing file is error 53 with kUpdate and is
  // created empty with kUpdateOrCreate. 52 for an empty name; 76, 75 (also for a drive that does
  // not exist) or 70 as for reading.
  virtual int Open(std::string_view name, NameOpen how, std::unique_ptr<HostFile>* file) = 0;

  // Opens the file at the host path `path` as it is, `how` says (HostOpen): no drive letter, no
  // case rule, no code page (the path a journal recorded for the user base it changed, say, or a
  // journal's). kRead and kUpdate open an existing regular file, never create one and have no
  // fall-back to reading alone: a file that may only be read is 75 for an update. 53 when the
  // file does not exist, 76 when a folder of the path does not, 75 or 70 as for the opens above.
  virtual int OpenHostPath(const std::string& path, HostOpen how,
                           std::unique_ptr<HostFile>* file) = 0;

  // What the host holds under one of the program's names, for the lines that tell the sysop
  // where the program looked.
  enum class NameCause {
    kFound,           // a regular file
    kDriveNotMapped,  // the drive has no host directory (NameReport::variable would map it)
    kNoSuchFile,      // its folder exists, the file does not
    kNoSuchFolder,    // a folder on its way does not exist
    kNotAFolder,      // a part of its way is a file, not a folder
    kAccessRefused,   // the host refuses to let it (or a folder on its way) be read
    kFolder,          // a folder, not a file
    kNotRegular,      // a FIFO, a device or a socket: never one of the program's files
    kBadName,         // empty, or no host path can hold it
    kUnknown,         // the file system cannot tell
  };
  struct NameReport {
    NameCause cause = NameCause::kUnknown;
    std::string hostPath;     // empty when the name maps to none
    std::string variable;     // kDriveNotMapped: the variable that would map the drive
    std::string driveFolder;  // kDriveNotMapped: the emulator's folder for the drive, not there
    bool writable = false;    // kFound: whether the file may be written too
    // How the host path spells the name's bytes 128-255 where they were found: "UTF-8", "raw
    // bytes", or "UTF-8 and raw bytes" (some components each way); empty when none was found.
    std::string_view highBytes;
  };

  // Looks at `name` without opening it. The default knows nothing: kUnknown, no host path.
  virtual NameReport Examine(std::string_view name);

  // The program's own files: the journal folder and its journals, by host paths taken as they
  // are (a journal is created and read through OpenHostPath). Besides the errors of the opens
  // above: 76 when a folder of the path is missing or is a file, 75 when access is refused or the
  // file system is read-only, 61 when there is no room, 58 when a file to create exists already, 57
  // for anything else.

  // Makes the folder `path` and every missing folder above it, each with mode 0700. 0 when it
  // exists already as a folder (its mode is left as it is).
  virtual int MakeFolders(const std::string& path) = 0;

  // The names of the entries of the folder `path` ("." and ".." left out), in no order.
  virtual int ListFolder(const std::string& path, std::vector<std::string>* names) = 0;

  // Removes the file `path`.
  virtual int RemoveFile(const std::string& path) = 0;

  // Makes the entries of the folder `path` durable (a file created in it stays after a crash).
  virtual int SyncFolder(const std::string& path) = 0;

  // Why the folder or the file `path` is not the running user's own (file_trust.h: a folder
  // with every folder above it, a file by itself): empty when it is, else a text that names the
  // path and the reason. Journals are read and written only in a folder of one's own, and a
  // journal file is read only when it is one's own too.
  enum class Own { kFolder, kFile };
  virtual std::string WhyNotOurs(const std::string& path, Own what) = 0;
};

// Reads `size` bytes at `offset`, setting the part that lies beyond the end of the file to NUL.
// Returns the number of bytes that came from the file, or minus an error number (52 for a file
// that is not open, i.e. null).
int64_t ReadBytes(HostFile* file, uint64_t offset, uint8_t* data, size_t size);

// Reads the first item of text of a file, by the rule of the one-line configuration file:
// blanks, tabs and line feeds before it are skipped; an item in double quotes is the text up to
// the next double quote; otherwise it is the text up to the first comma, carriage return or end
// of file, line feeds left out and trailing blanks removed. A line feed alone also ends a line
// once the item has begun. Ctrl-Z ends the file, and so does byte kTextItemLimit: a text of the
// original system held at most 32,767 characters, and the reading must end in bounded time and
// memory whatever the file holds. Returns 0, 52 for a file that is not open (null), or 62 when no
// character is left.
int ReadTextItem(HostFile* file, std::string* item);

// How many bytes from its start ReadTextItem looks at.
constexpr size_t kTextItemLimit = 32767;

}  // namespace tagsmith
