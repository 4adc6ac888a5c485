#include "bench/bench_base.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/command_pass.h"
#include "app/options.h"
#include "base/error_trap.h"
#include "console/console.h"
#include "flags/record_filter.h"
#include "flags/replace_flags.h"
#include "journal/journal_writer.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "tools/demo_base.h"
#include "userbase/user_base_paths.h"
#include "userbase/user_record.h"

namespace tagsmith::bench {

namespace {

constexpr size_t kBlockRecords = 512;  // 64 KiB of USERS.BBS
constexpr int64_t kPaintIntervalMs = 40;
constexpr RecordBit kGroupA = GroupBit('A');

int64_t CoarseMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A descriptor that closes itself.
class Fd {
 public:
  Fd(const std::string& path, int flags) : fd_(open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(path + ": cannot open");
  }
  ~Fd() { close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  size_t Size() const {
    struct stat status {};
    fstat(fd_, &status);
    return static_cast<size_t>(status.st_size);
  }

 private:
  int fd_;
};

size_t ReadFull(int fd, uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) throw std::runtime_error("read failed");
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void WriteFull(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
}

// A read-only or shared read-write mapping of a whole file.
class Mapping {
 public:
  Mapping(const Fd& file, bool writable) : size_(file.Size()) {
    if (size_ == 0) return;
    data_ = mmap(nullptr, size_, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                 MAP_SHARED | MAP_POPULATE, file.get(), 0);
    if (data_ == MAP_FAILED) throw std::runtime_error("cannot map");
    madvise(data_, size_, MADV_SEQUENTIAL);
  }
  ~Mapping() {
    if (size_ != 0) munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  uint8_t* data() const { return static_cast<uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  void* data_ = nullptr;
};

}  // namespace

const char* CaseName(RunCase runCase) {
  switch (runCase) {
    case RunCase::kAll:
      return "all";
    case RunCase::kBirthDate:
      return "birth-date-half";
    case RunCase::kGroup:
      return "group-few";
    case RunCase::kSeveral:
      return "three-flags-two-conditions";
  }
  return "?";
}

FlagRequest RequestFor(RunCase runCase) {
  FlagRequest request = MakeFlagRequest('B', 3, Operation::kInvert);
  switch (runCase) {
    case RunCase::kAll:
      request.condition = 0;
      break;
    case RunCase::kBirthDate:
      // The demo users are born in 1935 to 2014, so about half on or before the end of 1974.
      request.condition = 2;
      request.birthDateText = "19741231";
      break;
    case RunCase::kGroup:
      request.condition = 3;
      request.groupLetter.assign(1, 'A');
      break;
    case RunCase::kSeveral:
      request.condition = 2;
      request.birthDateText = "19741231";
      request.moreFlags = {{'A', 1, Operation::kAdd}, {'D', 8, Operation::kRemove}};
      request.more.bornAfter = "19000101";
      break;
  }
  return request;
}

bool NeedsExtension(RunCase runCase) {
  return runCase != RunCase::kAll;
}

std::string UsersPath(const std::string& root) {
  return root + "/EZY/USERBASE/USERS.BBS";
}
std::string UsersExtPath(const std::string& root) {
  return root + "/EZY/USERBASE/USERSEXT.BBS";
}

bool MakeBenchBase(const std::string& root, size_t count, std::string* error) {
  if (!WriteDemoBase(root, count, 1, error)) return false;
  try {
    Fd ext(UsersExtPath(root), O_RDWR);
    std::vector<uint8_t> block(kBlockRecords * kUserExtRecordSize);
    for (size_t first = 0; first < count; first += kBlockRecords) {
      const size_t n = std::min(kBlockRecords, count - first);
      const uint64_t offset = first * kUserExtRecordSize;
      ReadFull(ext.get(), block.data(), n * kUserExtRecordSize, offset);
      for (size_t k = 0; k < n; ++k) {
        uint8_t& groups = block[k * kUserExtRecordSize + kGroupA.offset];
        groups = (first + k) % 1000 == 0 ? groups | kGroupA.mask : groups & ~kGroupA.mask;
      }
      WriteFull(ext.get(), block.data(), n * kUserExtRecordSize, offset);
    }
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return false;
  }
  return true;
}

Key PaintingDevice::ReadKey(const ScreenImage& image) {
  Paint(image);
  throw std::logic_error("a run of the benchmark asked for a key");
}

void PaintingDevice::Progress(const ScreenImage& image) {
  if (CoarseMs() - lastPaintMs_ < kPaintIntervalMs) return;
  Paint(image);
}

void PaintingDevice::Paint(const ScreenImage& image) {
  bytes_.clear();
  painter_.Paint(image, bytes_);
  bytesPainted_ += bytes_.size();
  ++paints_;
  lastPaintMs_ = CoarseMs();
}

RunResult RunReplaceFlags(const std::string& root, RunCase runCase, PaintingDevice* device) {
  PaintingDevice ownDevice;
  PaintingDevice& shown = device != nullptr ? *device : ownDevice;
  Console console(shown);
  PosixEnvironment environment;
  PosixFileSystem files(environment);
  ErrorTrap trap;
  const FlagRequest request = RequestFor(runCase);
  UserBasePaths paths;
  paths.usersPath = UsersPath(root);
  paths.usersExtPath = UsersExtPath(root);
  RunCounters counters;
  RunContext run{console, files, trap, request, paths, counters};
  ReplaceFlags(run);
  console.Flush();
  return {static_cast<uint64_t>(counters.processed), static_cast<uint64_t>(counters.changed)};
}

RunResult RunJournaledReplaceFlags(const std::string& root, RunCase runCase,
                                   const std::string& journalFolder) {
  PaintingDevice device;
  Console console(device);
  PosixEnvironment environment;
  PosixFileSystem files(environment);
  ErrorTrap trap;
  const FlagRequest request = RequestFor(runCase);
  UserBasePaths paths;
  paths.usersPath = UsersPath(root);
  paths.usersExtPath = UsersExtPath(root);
  RunCounters counters;
  RunContext run{console, files, trap, request, paths, counters};
  const JournalSetting journal{&files, journalFolder};
  std::unique_ptr<JournalWriter> writer;
  run.startLog = [&](const FileIdentity& users) -> StageLog* {
    writer = StartPassJournal(journal, request, paths.usersPath, users);
    return writer.get();
  };
  ReplaceFlags(run);
  console.Flush();
  return {static_cast<uint64_t>(counters.processed), static_cast<uint64_t>(counters.changed)};
}

RunResult RunCommandLinePass(const std::string& root, RunCase runCase) {
  // Drive C: is the base's root; nothing else of the process's environment counts.
  class DriveEnvironment : public Environment {
   public:
    explicit DriveEnvironment(std::string root) : root_(std::move(root)) {}
    std::string Get(std::string_view name) const override {
      return name == "TAGSMITH_DRIVE_C" ? root_ : std::string();
    }

   private:
    std::string root_;
  };
  const DriveEnvironment environment(root);
  PosixFileSystem files(environment, false, std::string());
  Options options;
  options.request = RequestFor(runCase);
  options.ezy = "C:\\EZY";
  RunResult result;
  std::string line;
  const PlainOutput output{[&line](std::string_view text) { line = text; },
                           [](std::string_view) {}};
  if (RunCommandPass(options, files, environment, output, nullptr) != 0) return result;
  // "...: 1000000 processed, 1000000 qualifying, 1000000 changed"
  const size_t counts = line.rfind(": ");
  if (counts == std::string::npos) return result;
  result.records = std::stoull(line.substr(counts + 2));
  result.changed = std::stoull(line.substr(line.find(", ", counts) + 2));
  return result;
}

RunResult BaselineBlocks(const std::string& root, RunCase runCase, BlockSync sync,
                         const std::string& journalFolder) {
  const RecordFilter filter(RequestFor(runCase));
  const int offset = filter.flagOffset();
  Fd users(UsersPath(root), O_RDWR);
  const bool needsExt = NeedsExtension(runCase);
  std::unique_ptr<Fd> ext;
  if (needsExt) ext = std::make_unique<Fd>(UsersExtPath(root), O_RDONLY);
  std::vector<uint8_t> block(kBlockRecords * kUserRecordSize);
  std::vector<uint8_t> extBlock(kBlockRecords * kUserExtRecordSize, 0);
  // The journal's bytes: six a changed record, written and synced once each thirty-second of the
  // base (a block's worth at least) is chosen, as many frames as a journaled pass on a disk syncs.
  // The blocks of a frame are written before its sync, where the program writes them after it:
  // the page cache hides the difference.
  std::unique_ptr<Fd> journal;
  std::vector<uint8_t> frame;
  uint64_t frameRecords = 0, journalAt = 0;
  if (sync == BlockSync::kJournalBytes) {
    mkdir(journalFolder.c_str(), 0700);
    journal = std::make_unique<Fd>(journalFolder + "/floor", O_RDWR | O_CREAT | O_TRUNC);
    const uint64_t records = users.Size() / kUserRecordSize;
    frameRecords = std::max<uint64_t>((records / 32) / kBlockRecords, 1) * kBlockRecords;
  }
  const auto writeFrame = [&] {
    if (!journal || frame.empty()) return;
    WriteFull(journal->get(), frame.data(), frame.size(), journalAt);
    journalAt += frame.size();
    frame.clear();
    if (fdatasync(journal->get()) != 0) throw std::runtime_error("the journal's sync failed");
  };
  RunResult result;
  for (uint64_t first = 0;; first += kBlockRecords) {
    const size_t got = ReadFull(users.get(), block.data(), block.size(), first * kUserRecordSize);
    const size_t n = got / kUserRecordSize;
    if (n == 0) break;
    if (needsExt) {
      const size_t size = n * kUserExtRecordSize;
      const size_t extGot = ReadFull(ext->get(), extBlock.data(), size, first * kUserExtRecordSize);
      std::fill(extBlock.begin() + extGot, extBlock.begin() + size, 0);
    }
    size_t begin = n, end = 0;
    for (size_t k = 0; k < n; ++k) {
      uint8_t* record = block.data() + k * kUserRecordSize;
      if (!filter.Qualifies(record, extBlock.data() + (needsExt ? k * kUserExtRecordSize : 0)))
        continue;
      record[offset] = filter.NewFlagByte(record[offset]);
      begin = std::min(begin, k);
      end = k + 1;
      ++result.changed;
      if (journal) frame.insert(frame.end(), 6, static_cast<uint8_t>(k));
    }
    if (journal && (first + kBlockRecords) % frameRecords == 0) writeFrame();
    // The records between the first and the last qualifying one go back as they were read.
    if (end > begin)
      WriteFull(users.get(), block.data() + begin * kUserRecordSize,
                (end - begin) * kUserRecordSize, (first + begin) * kUserRecordSize);
    result.records += n;
    if (n < kBlockRecords) break;
  }
  writeFrame();
  if (sync != BlockSync::kNone && fdatasync(users.get()) != 0)
    throw std::runtime_error("the sync of USERS.BBS failed");
  return result;
}

RunResult BaselineMapped(const std::string& root, RunCase runCase) {
  const RecordFilter filter(RequestFor(runCase));
  const int offset = filter.flagOffset();
  Fd users(UsersPath(root), O_RDWR);
  Mapping usersMap(users, true);
  const bool needsExt = NeedsExtension(runCase);
  std::unique_ptr<Fd> ext;
  std::unique_ptr<Mapping> extMap;
  if (needsExt) {
    ext = std::make_unique<Fd>(UsersExtPath(root), O_RDONLY);
    extMap = std::make_unique<Mapping>(*ext, false);
  }
  static const uint8_t kZeroExt[kUserExtRecordSize] = {};
  RunResult result;
  result.records = usersMap.size() / kUserRecordSize;
  for (size_t i = 0; i < result.records; ++i) {
    uint8_t* record = usersMap.data() + i * kUserRecordSize;
    const uint8_t* extRecord = kZeroExt;
    if (needsExt && (i + 1) * kUserExtRecordSize <= extMap->size())
      extRecord = extMap->data() + i * kUserExtRecordSize;
    if (!filter.Qualifies(record, extRecord)) continue;
    record[offset] = filter.NewFlagByte(record[offset]);
    ++result.changed;
  }
  return result;
}

}  // namespace tagsmith::bench
