#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_numbers.h"
#include "platform/files.h"
#include "tests/support/fake_record_locks.h"

namespace tagsmith::testing {

// Files held in memory under their exact names, for runs that need what a real disk will not
// give on demand: a file that opens only for reading, or a disk that fills up in the middle of
// a write. Logs every open by name.
class MemoryFileSystem : public FileSystem {
 public:
  struct File {
    std::vector<uint8_t> bytes;
    bool readOnly = false;  // an open for update falls back to reading alone
    bool replaced = false;  // its name leads to another file now (HostFile::Replaced)
    FakeRecordLocks locks;  // what every open of the file shares
  };

  File& Add(const std::string& name, std::vector<uint8_t> bytes = {}) {
    File& file = files_[name];
    file.bytes = std::move(bytes);
    return file;
  }
  File* Find(const std::string& name) {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
  }

  // A one-time fault: the first write that covers this byte offset stores the bytes before it
  // and fails with `faultError`; later writes work again.
  uint64_t faultOffset = UINT64_MAX;
  int faultError = kDeviceIoError;
  // Writes, in order, as {offset, size}.
  std::vector<std::pair<uint64_t, size_t>> writes;
  // Syncs, in order, by file name; a sync fails with `syncError` when it is not 0.
  std::vector<std::string> syncs;
  int syncError = kNoError;
  // Opens, in order, as "read NAME" or "update NAME".
  std::vector<std::string> opens;
  int OpenForReading(std::string_view name, std::unique_ptr<HostFile>* file) override {
    opens.push_back("read " + std::string(name));
    return Open(name, false, file);
  }
  int OpenForUpdate(std::string_view name, Missing missing,
                    std::unique_ptr<HostFile>* file) override {
    opens.push_back("update " + std::string(name));
    if (missing == Missing::kCreate && !name.empty() && !Find(std::string(name)))
      Add(std::string(name));
    return Open(name, true, file);
  }
  // Names are their own host paths, and an update of a file that may only be read is refused.
  int OpenHostPath(const std::string& path, bool forUpdate,
                   std::unique_ptr<HostFile>* file) override {
    opens.push_back((forUpdate ? "update " : "read ") + path);
    const File* found = path.empty() ? nullptr : Find(path);
    if (forUpdate && found != nullptr && found->readOnly) {
      file->reset();
      return kPathFileAccessError;
    }
    return Open(path, forUpdate, file);
  }
  // Names are their own host paths; a file is there or not.
  NameReport Examine(std::string_view name) override {
    NameReport report;
    report.hostPath = std::string(name);
    const File* found = name.empty() ? nullptr : Find(std::string(name));
    report.cause = name.empty() ? NameCause::kBadName
                   : found      ? NameCause::kFound
                                : NameCause::kNoSuchFile;
    report.writable = found != nullptr && !found->readOnly;
    return report;
  }

 private:
  class OpenFile : public HostFile {
   public:
    OpenFile(MemoryFileSystem& owner, std::string name, File& file, bool writable)
        : owner_(owner), name_(std::move(name)), file_(file), writable_(writable) {}
    int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
      if (offset >= file_.bytes.size()) return 0;
      size_t count = std::min<uint64_t>(size, file_.bytes.size() - offset);
      std::memcpy(data, file_.bytes.data() + offset, count);
      file_.locks.NoteRead(offset, count);
      return static_cast<int64_t>(count);
    }
    int WriteAt(uint64_t offset, const uint8_t* data, size_t size, size_t* written) override {
      if (written) *written = 0;
      if (!writable_) return kPathFileAccessError;
      owner_.writes.emplace_back(offset, size);
      file_.locks.NoteWrite(offset, size);
      size_t count = size;
      int error = kNoError;
      if (owner_.faultOffset >= offset && owner_.faultOffset - offset < size) {
        count = owner_.faultOffset - offset;
        error = owner_.faultError;
        owner_.faultOffset = UINT64_MAX;
      }
      if (file_.bytes.size() < offset + count) file_.bytes.resize(offset + count);
      std::memcpy(file_.bytes.data() + offset, data, count);
      if (written) *written = count;
      return error;
    }
    uint64_t Size() override { return file_.bytes.size(); }
    int Sync() override {
      owner_.syncs.push_back(name_);
      return owner_.syncError;
    }
    bool writable() const override { return writable_; }
    bool Replaced() override { return file_.replaced; }
    RecordLocks* locks() override { return &file_.locks; }

   private:
    MemoryFileSystem& owner_;
    std::string name_;
    File& file_;
    bool writable_;
  };

  int Open(std::string_view name, bool forUpdate, std::unique_ptr<HostFile>* file) {
    file->reset();
    if (name.empty()) return kBadFileNameOrNumber;
    File* found = Find(std::string(name));
    if (!found) return kFileNotFound;
    *file =
        std::make_unique<OpenFile>(*this, std::string(name), *found, forUpdate && !found->readOnly);
    return kNoError;
  }

  std::map<std::string, File> files_;
};

}  // namespace tagsmith::testing
