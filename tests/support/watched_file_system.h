#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tagsmith::testing {

// Another file system with every file it opens watched: hooks see each read and write, and may
// refuse one with an error number, so that a test checks a promise at every write or makes a
// chosen read fail. Hooks left empty watch nothing.
class WatchedFileSystem : public FileSystem {
 public:
  struct Hooks {
    // Before each open, with whether it is for update (else for reading).
    std::function<void(const std::string& name, bool forUpdate)> beforeOpen;
    // After each open, with its outcome (0 or an error number).
    std::function<void(const std::string& name, int error)> afterOpen;
    // Before a read of `size` bytes at `offset`: 0 lets it through, an error number fails it
    // with nothing read.
    std::function<int(const std::string& name, uint64_t offset, size_t size)> beforeRead;
    // Before a write: 0 lets it through, an error number refuses it with nothing stored. `file`
    // is the file underneath, as it is before the write.
    std::function<int(const std::string& name, uint64_t offset, const uint8_t* data, size_t size,
                      HostFile& file)>
        beforeWrite;
    // After a write that went through, with its outcome.
    std::function<void(const std::string& name, uint64_t offset, size_t size, int error)>
        afterWrite;
  };

  WatchedFileSystem(FileSystem& inner, Hooks hooks) : inner_(inner), hooks_(std::move(hooks)) {}

  int Open(std::string_view name, NameOpen how, std::unique_ptr<HostFile>* file) override {
    if (hooks_.beforeOpen) hooks_.beforeOpen(std::string(name), how != NameOpen::kRead);
    return Wrap(name, inner_.Open(name, how, file), file);
  }

  // A new file (a journal) is the inner file system's, unwatched.
  int OpenHostPath(const std::string& path, HostOpen how,
                   std::unique_ptr<HostFile>* file) override {
    if (how == HostOpen::kCreate) return inner_.OpenHostPath(path, how, file);
    if (hooks_.beforeOpen) hooks_.beforeOpen(path, how == HostOpen::kUpdate);
    return Wrap(path, inner_.OpenHostPath(path, how, file), file);
  }

  NameReport Examine(std::string_view name) override { return inner_.Examine(name); }

  // The program's own folders are the inner file system's, unwatched (a journal read by its path
  // through OpenHostPath is watched as any open).
  int MakeFolders(const std::string& path) override { return inner_.MakeFolders(path); }
  int ListFolder(const std::string& path, std::vector<std::string>* names) override {
    return inner_.ListFolder(path, names);
  }
  int RemoveFile(const std::string& path) override { return inner_.RemoveFile(path); }
  int SyncFolder(const std::string& path) override { return inner_.SyncFolder(path); }
  std::string WhyNotOurs(const std::string& path, Own what) override {
    return inner_.WhyNotOurs(path, what);
  }

  Hooks& hooks() { return hooks_; }
  int writes() const { return writes_; }

 private:
  class File : public HostFile {
   public:
    File(WatchedFileSystem& owner, std::string name, std::unique_ptr<HostFile> inner)
        : owner_(owner), name_(std::move(name)), inner_(std::move(inner)) {}
    int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
      if (owner_.hooks_.beforeRead)
        if (int error = owner_.hooks_.beforeRead(name_, offset, size)) return -error;
      return inner_->ReadAt(offset, data, size);
    }
    int WriteAt(uint64_t offset, const uint8_t* data, size_t size, size_t* written) override {
      ++owner_.writes_;
      if (written != nullptr) *written = 0;
      if (owner_.hooks_.beforeWrite)
        if (int error = owner_.hooks_.beforeWrite(name_, offset, data, size, *inner_)) return error;
      const int error = inner_->WriteAt(offset, data, size, written);
      if (owner_.hooks_.afterWrite) owner_.hooks_.afterWrite(name_, offset, size, error);
      return error;
    }
    uint64_t Size() override { return inner_->Size(); }
    int Sync() override { return inner_->Sync(); }
    bool writable() const override { return inner_->writable(); }
    FileIdentity Identity() override { return inner_->Identity(); }
    bool Replaced() override { return inner_->Replaced(); }
    RecordLocks* locks() override { return inner_->locks(); }

   private:
    WatchedFileSystem& owner_;
    std::string name_;
    std::unique_ptr<HostFile> inner_;
  };

  int Wrap(std::string_view name, int error, std::unique_ptr<HostFile>* file) {
    if (error == 0 && *file)
      *file = std::make_unique<File>(*this, std::string(name), std::move(*file));
    if (hooks_.afterOpen) hooks_.afterOpen(std::string(name), error);
    return error;
  }

  FileSystem& inner_;
  Hooks hooks_;
  int writes_ = 0;
};

}  // namespace tagsmith::testing
