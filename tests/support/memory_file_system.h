#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_numbers.h"
#include "platform/files.h"
#include "tests/support/fake_record_locks.h"

namespace tagsmith::testing {

// Thrown by a write or sync of a MemoryFileSystem at its chosen point: the machine lost its
// power there. Nothing of the program runs after it.
struct PowerLoss {};

// The host's files in memory, the one fake of the file seam: the board's files (by exact name or
// host path) and the program's own (by host path) reach the same files, and every name is its
// host path. It gives on demand what a real disk will not: a file that
// opens only for reading, a disk that fills up or fails in the middle of a write, a file renamed
// over, and a logged history of opens, writes and syncs.
//
// It also knows which bytes are durable, after the crash tests of the most trusted rollback
// journals: every write is pending until its file is synced, and a new file's entry until its
// folder is. At any write or sync point the machine can lose its power (the point throws
// PowerLoss); Crash() then gives the files as a restart finds them: the durable bytes, and of the
// pending writes any subset, each torn at sector boundaries (a sector wholly old or wholly new).
class MemoryFileSystem : public FileSystem {
 public:
  static constexpr size_t kSector = 512;

  struct Write {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  struct Node;
  using File = Node;
  struct Node {
    std::vector<uint8_t> bytes;    // as the program reads it
    std::vector<uint8_t> durable;  // as the disk holds it for sure
    std::vector<Write> pending;    // writes since the last sync, in order
    bool entryDurable = true;      // its name survives a crash
    bool readOnly = false;         // an open for update falls back to reading alone
    bool replaced = false;         // its name leads to another file now (HostFile::Replaced)
    uint64_t inode = 0;
    FakeRecordLocks locks;  // what every open of the file shares
  };

  // The point (counted from 1 over every write and sync) at which the power goes; 0 for never.
  uint64_t powerLossAt = 0;
  // The point of a write that stores nothing and fails with `failError` (a full disk); 0 for
  // never. Also for a sync when the point is a sync.
  uint64_t failAt = 0;
  int failError = kDiskFull;
  // Writes and syncs so far.
  uint64_t points = 0;
  // Free bytes for growth of all files together; a write beyond them stores what fits and fails
  // with 61.
  uint64_t freeBytes = UINT64_MAX;
  // Folders that refuse new entries (75).
  std::set<std::string> readOnlyFolders;
  // Syncs that went through, by path (a folder's too).
  std::map<std::string, int> syncCounts;
  // A one-time fault: the first write that covers this byte offset stores the bytes before it
  // and fails with `faultError`; later writes work again.
  uint64_t faultOffset = UINT64_MAX;
  int faultError = kDeviceIoError;
  // Writes, in order, as {offset, size}.
  std::vector<std::pair<uint64_t, size_t>> writes;
  // Syncs of files, in order, by name; a sync fails with `syncError` when it is not 0.
  std::vector<std::string> syncs;
  int syncError = kNoError;
  // Opens of existing files (not of new ones), in order, as "read NAME" or "update NAME".
  std::vector<std::string> opens;
  // Called before each write is stored, with the file's path, the offset and the size.
  std::function<void(const std::string&, uint64_t, size_t)> beforeWrite;
  // A durable file of `bytes` under `path` (its folder made too).
  Node& Add(const std::string& path, std::vector<uint8_t> bytes = {}) {
    MakeFolders(Parent(path));
    Node& node = nodes_[path];
    node.bytes = bytes;
    node.durable = std::move(bytes);
    node.pending.clear();
    node.entryDurable = true;
    node.inode = ++lastInode_;
    return node;
  }
  Node* Find(const std::string& path) {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  void Remove(const std::string& path) { nodes_.erase(path); }
  void AddFolder(const std::string& path) { folders_.insert(path); }
  void RemoveFolder(const std::string& path) { folders_.erase(path); }

  // The files as a restart finds them after the power went, by `random`: each pending write
  // kept, lost or torn, each new entry kept or lost. `keepAll` keeps every pending byte (a
  // process killed: the system wrote everything), `loseAll` none.
  // `perFile` overrides `loss` for the files it names (keep the user base's pending writes and
  // lose the journal's, say).
  enum class Loss { kRandom, kKeepAll, kLoseAll };
  void Crash(std::mt19937_64& random, Loss defaultLoss = Loss::kRandom,
             const std::map<std::string, Loss>& perFile = {}) {
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      Node& node = it->second;
      const auto special = perFile.find(it->first);
      const Loss loss = special == perFile.end() ? defaultLoss : special->second;
      const bool keepEntry = node.entryDurable || loss == Loss::kKeepAll ||
                             (loss == Loss::kRandom && random() % 2 == 0);
      if (!keepEntry) {
        it = nodes_.erase(it);
        continue;
      }
      std::vector<uint8_t> image = node.durable;
      for (const Write& write : node.pending) {
        for (uint64_t sector = write.offset / kSector * kSector;
             sector < write.offset + write.bytes.size(); sector += kSector) {
          const bool keep = loss == Loss::kKeepAll || (loss == Loss::kRandom && random() % 3 != 0);
          if (!keep) continue;
          const uint64_t from = std::max<uint64_t>(sector, write.offset);
          const uint64_t to =
              std::min<uint64_t>(sector + kSector, write.offset + write.bytes.size());
          if (image.size() < to) image.resize(to);
          std::memcpy(image.data() + from, write.bytes.data() + (from - write.offset), to - from);
        }
      }
      node.bytes = image;
      node.durable = std::move(image);
      node.pending.clear();
      node.entryDurable = true;
      ++it;
    }
    powerLossAt = 0;
    failAt = 0;
    dead_ = false;
  }

  // The board's files by exact name.
  int Open(std::string_view name, NameOpen how, std::unique_ptr<HostFile>* file) override {
    opens.push_back((how == NameOpen::kRead ? "read " : "update ") + std::string(name));
    if (how == NameOpen::kUpdateOrCreate && !name.empty() && !Find(std::string(name)))
      Add(std::string(name));
    return OpenNodeAt(std::string(name), how != NameOpen::kRead, file);
  }
  // An update of a file that may only be read is refused here. A new file's entry is durable
  // once its folder is synced.
  int OpenHostPath(const std::string& path, HostOpen how,
                   std::unique_ptr<HostFile>* file) override {
    file->reset();
    if (how == HostOpen::kCreate) {
      if (path.empty()) return kBadFileNameOrNumber;
      if (!folders_.count(Parent(path))) return kPathNotFound;
      if (readOnlyFolders.count(Parent(path))) return kPathFileAccessError;
      if (nodes_.count(path)) return kFileAlreadyExists;
      Node& node = nodes_[path];
      node.entryDurable = false;
      node.inode = ++lastInode_;
      *file = std::make_unique<OpenNode>(*this, path, true);
      return kNoError;
    }
    const bool forUpdate = how == HostOpen::kUpdate;
    opens.push_back((forUpdate ? "update " : "read ") + path);
    const Node* node = Find(path);
    if (forUpdate && node != nullptr && node->readOnly) return kPathFileAccessError;
    return OpenNodeAt(path, forUpdate, file);
  }
  // A file is there or not.
  NameReport Examine(std::string_view name) override {
    NameReport report;
    report.hostPath = std::string(name);
    const Node* found = name.empty() ? nullptr : Find(std::string(name));
    report.cause = name.empty() ? NameCause::kBadName
                   : found      ? NameCause::kFound
                                : NameCause::kNoSuchFile;
    report.writable = found != nullptr && !found->readOnly;
    return report;
  }

  // The program's own files.
  int MakeFolders(const std::string& path) override {
    if (path.empty() || path == "/" || folders_.count(path)) return kNoError;
    if (nodes_.count(path)) return kPathNotFound;
    const std::string parent = Parent(path);
    if (int error = MakeFolders(parent)) return error;
    if (readOnlyFolders.count(parent)) return kPathFileAccessError;
    folders_.insert(path);
    return kNoError;
  }
  int ListFolder(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    if (!folders_.count(path)) return kPathNotFound;
    for (const auto& [name, node] : nodes_)
      if (Parent(name) == path) names->push_back(name.substr(path.size() + 1));
    return kNoError;
  }
  int RemoveFile(const std::string& path) override {
    if (nodes_.erase(path)) return kNoError;
    return folders_.count(Parent(path)) ? kFileNotFound : kPathNotFound;
  }
  int SyncFolder(const std::string& path) override {
    if (int error = Point()) return error;
    MaybeLosePower();
    if (!folders_.count(path)) return kPathNotFound;
    for (auto& [name, node] : nodes_)
      if (Parent(name) == path) node.entryDurable = true;
    ++syncCounts[path];
    return kNoError;
  }

  // No owners or modes here: a path is another's when a test says so in `notOurs`.
  std::string WhyNotOurs(const std::string& path, Own) override { return NotOurs(path); }
  std::map<std::string, std::string> notOurs;  // path: why it is not the user's own

  static std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }

 private:
  std::string NotOurs(const std::string& path) const {
    const auto it = notOurs.find(path);
    return it == notOurs.end() ? std::string() : it->second;
  }
  // Counts a write or sync point: it fails (its error number) or goes on (0). Once the power
  // is gone every point fails and changes nothing, for the destructors that still run.
  int Point() {
    if (dead_) return kDeviceIoError;
    ++points;
    return points == failAt ? failError : kNoError;
  }
  // The power goes at this point: a write was issued (and is pending, so it may be torn), a sync
  // was not done.
  void MaybeLosePower() {
    if (points != powerLossAt) return;
    dead_ = true;
    throw PowerLoss{};
  }
  bool dead_ = false;

  int OpenNodeAt(const std::string& path, bool forUpdate, std::unique_ptr<HostFile>* file) {
    file->reset();
    if (path.empty()) return kBadFileNameOrNumber;
    const Node* node = Find(path);
    if (node == nullptr) return folders_.count(Parent(path)) ? kFileNotFound : kPathNotFound;
    *file = std::make_unique<OpenNode>(*this, path, forUpdate && !node->readOnly);
    return kNoError;
  }

  class OpenNode : public HostFile {
   public:
    OpenNode(MemoryFileSystem& owner, std::string path, bool writable)
        : owner_(owner), path_(std::move(path)), writable_(writable) {}
    int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
      const std::vector<uint8_t>& bytes = node().bytes;
      if (offset >= bytes.size()) return 0;
      const size_t count = std::min<uint64_t>(size, bytes.size() - offset);
      std::memcpy(data, bytes.data() + offset, count);
      node().locks.NoteRead(offset, count);
      return static_cast<int64_t>(count);
    }
    int WriteAt(uint64_t offset, const uint8_t* data, size_t size, size_t* written) override {
      if (written) *written = 0;
      if (!writable_) return kPathFileAccessError;
      if (int error = owner_.Point()) return error;
      owner_.writes.emplace_back(offset, size);
      if (owner_.beforeWrite) owner_.beforeWrite(path_, offset, size);
      Node& n = node();
      n.locks.NoteWrite(offset, size);
      size_t count = size;
      int error = kNoError;
      if (owner_.faultOffset >= offset && owner_.faultOffset - offset < size) {
        count = owner_.faultOffset - offset;
        error = owner_.faultError;
        owner_.faultOffset = UINT64_MAX;
      }
      const uint64_t growth = offset + count > n.bytes.size() ? offset + count - n.bytes.size() : 0;
      if (growth > owner_.freeBytes) {
        count = std::min<size_t>(
            count, static_cast<size_t>(n.bytes.size() + owner_.freeBytes > offset
                                           ? n.bytes.size() + owner_.freeBytes - offset
                                           : 0));
        error = kDiskFull;
      }
      if (count == 0) {
        owner_.MaybeLosePower();
        return error;
      }
      if (n.bytes.size() < offset + count) {
        owner_.freeBytes -= offset + count - n.bytes.size();
        n.bytes.resize(offset + count);
      }
      std::memcpy(n.bytes.data() + offset, data, count);
      n.pending.push_back({offset, std::vector<uint8_t>(data, data + count)});
      if (written) *written = count;
      owner_.MaybeLosePower();
      return error;
    }
    uint64_t Size() override { return node().bytes.size(); }
    int Sync() override {
      if (int error = owner_.Point()) return error;
      owner_.MaybeLosePower();
      owner_.syncs.push_back(path_);
      if (owner_.syncError != kNoError) return owner_.syncError;
      Node& n = node();
      n.durable = n.bytes;
      n.pending.clear();
      ++owner_.syncCounts[path_];
      return kNoError;
    }
    bool writable() const override { return writable_; }
    bool Replaced() override { return node().replaced; }
    FileIdentity Identity() override { return {path_, 1, node().inode, node().bytes.size()}; }
    RecordLocks* locks() override { return &node().locks; }

   private:
    Node& node() { return owner_.nodes_.at(path_); }
    MemoryFileSystem& owner_;
    std::string path_;
    bool writable_;
  };

  std::map<std::string, Node> nodes_;
  std::set<std::string> folders_ = {"/"};
  uint64_t lastInode_ = 0;
};

}  // namespace tagsmith::testing
