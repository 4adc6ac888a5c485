// The run's default writer: the flag bytes of a block's scattered qualifying records set alone, in
// place, where the file can; the runs of records written otherwise. Both leave the same bytes for
// every operation and condition, in memory and on the host's files; a failed change ends the
// pass with the records before it written; and another program writing the other bytes of the
// same records, and other records, during passes through the mapping loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "base/error_trap.h"
#include "flags/run_engine.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/reference_run.h"
#include "tests/support/user_base_fixture.h"

namespace tagsmith {
namespace {

using testing::Bytes;
using testing::FakeEnvironment;
using testing::MakeUser;
using testing::MakeUserExt;
using testing::MemoryFileSystem;
using testing::ReferenceRun;
using testing::UserBaseDir;

// Users with a security level, a date of birth and groups drawn at random, so that about half of
// them qualify under each condition of Request, scattered.
struct ScatteredBase {
  Bytes users;
  Bytes exts;
};

ScatteredBase MakeScattered(size_t records, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<UserRecord> users;
  std::vector<UserExtRecord> exts;
  for (size_t i = 0; i < records; ++i) {
    const int n = static_cast<int>(i);
    const std::array<uint8_t, 4> flags = {
        static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
        static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
    users.push_back(MakeUser(static_cast<int>(random() % 1000), flags, n));
    const std::array<uint8_t, 4> groups = {static_cast<uint8_t>(random()), 0, 0, 0};
    exts.push_back(MakeUserExt(1940 + static_cast<int>(random() % 60),
                               1 + static_cast<int>(random() % 12),
                               1 + static_cast<int>(random() % 28), groups, n));
  }
  return {testing::Concatenate(users), testing::Concatenate(exts)};
}

const char* const kConditions[] = {"none", "security level", "date of birth", "group"};
const Operation kOperations[] = {Operation::kAdd, Operation::kRemove, Operation::kInvert};

// Flag 5 of set C changed by `operation` under condition `condition` (0 to 3): level 500 or more,
// born on or before 1 January 1970, in group C.
FlagRequest Request(Operation operation, int condition) {
  FlagRequest request = MakeFlagRequest('C', 5, operation, static_cast<float>(condition));
  request.minSecurity = 500;
  request.birthDateText = "19700101";
  request.groupLetter = "C";
  return request;
}

std::string Describe(const RunCounts& c) {
  return std::to_string(c.processed) + " processed, " + std::to_string(c.qualifying) +
         " qualifying, " + std::to_string(c.changed) + " changed, last " +
         std::to_string(c.lastQualifying);
}

// Another file system whose files either take bytes in place as the files underneath decide, with
// each block set that way counted, or never do (as a file that cannot), so that the run writes
// whole records.
class InPlaceSwitch : public FileSystem {
 public:
  InPlaceSwitch(FileSystem& inner, bool inPlace) : inner_(inner), inPlace_(inPlace) {}
  int OpenForReading(std::string_view name, std::unique_ptr<HostFile>* file) override {
    return Wrap(inner_.OpenForReading(name, file), file);
  }
  int OpenForUpdate(std::string_view name, Missing missing,
                    std::unique_ptr<HostFile>* file) override {
    return Wrap(inner_.OpenForUpdate(name, missing, file), file);
  }
  int blocksInPlace = 0;  // SetBytes calls
  int writes = 0;         // WriteAt calls

 private:
  class File : public HostFile {
   public:
    File(InPlaceSwitch& owner, std::unique_ptr<HostFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    int64_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
      return inner_->ReadAt(offset, data, size);
    }
    int WriteAt(uint64_t offset, const uint8_t* data, size_t size, size_t* written) override {
      ++owner_.writes;
      return inner_->WriteAt(offset, data, size, written);
    }
    uint64_t Size() override { return inner_->Size(); }
    bool CanSetBytes(uint64_t begin, uint64_t end, size_t writes) override {
      return owner_.inPlace_ && inner_->CanSetBytes(begin, end, writes);
    }
    int SetBytes(std::span<const ByteChange> changes, size_t* set) override {
      ++owner_.blocksInPlace;
      return inner_->SetBytes(changes, set);
    }
    int Sync() override { return inner_->Sync(); }
    bool writable() const override { return inner_->writable(); }
    FileIdentity Identity() override { return inner_->Identity(); }
    RecordLocks* locks() override { return inner_->locks(); }

   private:
    InPlaceSwitch& owner_;
    std::unique_ptr<HostFile> inner_;
  };

  int Wrap(int error, std::unique_ptr<HostFile>* file) {
    if (error == 0 && *file) *file = std::make_unique<File>(*this, std::move(*file));
    return error;
  }

  FileSystem& inner_;
  bool inPlace_;
};

PassOutcome RunPass(FileSystem& files, const FlagRequest& request, const UserBasePaths& paths) {
  ErrorTrap trap;
  RunEngine engine(files, trap, request);
  EXPECT_EQ(engine.Open(paths), OpenOutcome::kReady);
  QuietRunFace face;
  return engine.Run(face);
}

// Whether the host's files under `dir` take bytes in place at all.
bool HostSetsBytesInPlace(const UserBaseDir& dir) {
  dir.WriteUsers(Bytes(64 * 1024, 1));
  PosixStateFiles files;
  std::unique_ptr<HostFile> file;
  return files.OpenFile(dir.usersPath(), true, &file) == 0 && file->CanSetBytes(0, 64 * 1024, 1000);
}

TEST(FlagByteWriterTest, InMemoryOnlyTheFlagBytesOfQualifyingRecordsAreSet) {
  // Records 1, 2, 3, 6 and 9 of level 500 or more qualify.
  const int levels[] = {10, 500, 900, 500, 20, 30, 65535, 0, 499, 501};
  std::vector<UserRecord> records;
  for (int i = 0; i < 10; ++i) records.push_back(MakeUser(levels[i], {}, i));
  const Bytes users = testing::Concatenate(records);
  const FlagRequest request = Request(Operation::kAdd, 1);
  const uint64_t flag = static_cast<uint64_t>(request.flagBit().offset);
  const Bytes all = ReferenceRun(request, users, {});
  const UserBasePaths paths{"USERS.BBS", "USERSEXT.BBS"};

  MemoryFileSystem memory;
  memory.Add("USERS.BBS", users);
  memory.setBytesInPlace = true;
  const PassOutcome outcome = RunPass(memory, request, paths);
  EXPECT_EQ(outcome.end, PassEnd::kComplete);
  EXPECT_EQ(Describe(outcome.counts), "10 processed, 5 qualifying, 5 changed, last 10");
  EXPECT_TRUE(memory.writes.empty()) << "whole records were written";
  EXPECT_EQ(memory.bytesSet,
            (std::vector<uint64_t>{128 + flag, 256 + flag, 384 + flag, 768 + flag, 1152 + flag}));
  EXPECT_EQ(memory.Find("USERS.BBS")->bytes, all);
  EXPECT_EQ(memory.syncs, std::vector<std::string>{"USERS.BBS"});

  // A change that fails (the disk is full) ends the pass: the records before it are written and
  // counted, the one that failed is the record of the failure, nothing after it is changed.
  MemoryFileSystem failing;
  failing.Add("USERS.BBS", users);
  failing.setBytesInPlace = true;
  failing.faultOffset = 768 + flag;
  failing.faultError = kDiskFull;
  const PassOutcome failed = RunPass(failing, request, paths);
  EXPECT_EQ(failed.end, PassEnd::kWriteFailed);
  EXPECT_EQ(failed.error, kDiskFull);
  EXPECT_EQ(Describe(failed.counts), "7 processed, 3 qualifying, 3 changed, last 4");
  Bytes expected = users;
  std::copy_n(all.begin(), 4 * kUserRecordSize, expected.begin());
  EXPECT_EQ(failing.Find("USERS.BBS")->bytes, expected);
}

TEST(FlagByteWriterTest, MappedAndWrittenLeaveTheSameBytesForEveryOperationAndCondition) {
  // Six blocks of 512 records, the last one short.
  const ScatteredBase base = MakeScattered(3000, 11);
  FakeEnvironment environment;
  PosixFileSystem host(environment);
  {
    UserBaseDir probe;
    if (!HostSetsBytesInPlace(probe))
      GTEST_SKIP() << "the temporary folder's file system is not one that overwrites in place";
  }
  for (Operation operation : kOperations) {
    for (int condition = 0; condition < 4; ++condition) {
      const FlagRequest request = Request(operation, condition);
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + ", condition " +
                   kConditions[condition]);
      const Bytes expected = ReferenceRun(request, base.users, base.exts);
      PassOutcome outcomes[2];
      int blocksInPlace[2] = {0, 0};
      for (bool inPlace : {true, false}) {
        UserBaseDir dir;
        dir.WriteUsers(base.users);
        dir.WriteUsersExt(base.exts);
        InPlaceSwitch files(host, inPlace);
        outcomes[inPlace] = RunPass(files, request, {dir.usersPath(), dir.usersExtPath()});
        blocksInPlace[inPlace] = files.blocksInPlace;
        EXPECT_EQ(outcomes[inPlace].end, PassEnd::kComplete);
        EXPECT_TRUE(dir.ReadUsers() == expected) << (inPlace ? "mapped" : "written");
        EXPECT_TRUE(dir.ReadUsersExt() == base.exts);
      }
      EXPECT_EQ(Describe(outcomes[true].counts), Describe(outcomes[false].counts));
      EXPECT_EQ(blocksInPlace[false], 0);
      // Every record qualifies without a condition: a block is one write, cheaper than a fault
      // for each of its pages. Under a condition about half do, scattered, and every block is set
      // in place.
      EXPECT_EQ(blocksInPlace[true], condition == 0 ? 0 : 6);
    }
  }
}

// Another program and the test, through memory both share: the test lets it have USERS.BBS open
// and write, it tells how far it got, and what it found and left.
constexpr size_t kSharedRecords = 20000;
struct WriterLog {
  std::atomic<int> open{0};            // the test: open the file and write; 0: close it
  std::atomic<int> stop{0};            // the test: end
  std::atomic<int> isOpen{0};          // the other program has the file open
  std::atomic<uint64_t> writes{0};     // its writes so far
  std::atomic<uint32_t> lost{0};       // values of its own it found changed back
  std::atomic<uint32_t> firstLost{0};  // the first record where it did, plus one
  uint32_t last[kSharedRecords];       // the counter it left in each record
};

// Waits until `done` holds; false after about ten seconds without.
template <typename Condition>
bool AwaitOther(Condition done) {
  for (int i = 0; i < 100000; ++i) {
    if (done()) return true;
    usleep(100);
  }
  return false;
}

TEST(FlagByteWriterTest, AnotherProgramWritingTheSameRecordsDuringMappedPassesLosesNothing) {
  // Another program writes a counter into bytes 92 to 95 of every record in turn, again and
  // again (the flag bytes of sets A and B among them, beside the byte of set C that the passes
  // change), and checks before each write that the record still holds the value it wrote there
  // last. It opens the file only once a pass has begun (a program open on the file at the start
  // makes the pass shared, record by record under locks), so the passes change their blocks in
  // place, a block only after the other program made a few hundred writes more. Writing the
  // qualifying records whole would put back older counters.
  constexpr size_t kCounter = 92;
  constexpr int kPasses = 12;
  constexpr uint64_t kWritesPerBlock = 400;
  const ScatteredBase base = MakeScattered(kSharedRecords, 5);
  UserBaseDir dir;
  if (!HostSetsBytesInPlace(dir))
    GTEST_SKIP() << "the temporary folder's file system is not one that overwrites in place";
  dir.WriteUsers(base.users);
  const std::string path = dir.usersPath();

  auto* log = static_cast<WriterLog*>(
      mmap(nullptr, sizeof(WriterLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(log, MAP_FAILED);
  new (log) WriterLog;
  for (size_t i = 0; i < kSharedRecords; ++i)
    std::memcpy(&log->last[i], base.users.data() + i * kUserRecordSize + kCounter, 4);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    uint32_t counter = 0;
    size_t i = 0;
    while (!log->stop.load()) {
      if (!log->open.load()) {
        usleep(50);
        continue;
      }
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) _exit(1);
      log->isOpen.store(1);
      while (log->open.load()) {
        const off_t at = static_cast<off_t>(i * kUserRecordSize + kCounter);
        uint32_t seen = 0;
        if (pread(fd, &seen, 4, at) != 4) _exit(2);
        if (seen != log->last[i] && log->lost.fetch_add(1) == 0) log->firstLost.store(i + 1);
        ++counter;
        if (pwrite(fd, &counter, 4, at) != 4) _exit(3);
        log->last[i] = counter;
        log->writes.fetch_add(1);
        i = (i + 1) % kSharedRecords;
      }
      close(fd);
      log->isOpen.store(0);
    }
    _exit(0);
  }

  FakeEnvironment environment;
  PosixFileSystem host(environment);
  InPlaceSwitch files(host, true);
  const FlagRequest request = Request(Operation::kInvert, 1);
  bool otherKeptUp = true;
  for (int pass = 0; pass < kPasses && otherKeptUp; ++pass) {
    ASSERT_TRUE(AwaitOther([&] { return log->isOpen.load() == 0; }));
    ErrorTrap trap;
    RunEngine engine(files, trap, request);
    uint64_t writesBefore = 0;
    engine.SetBlockGuard(
        [&](uint64_t, std::span<const FlagChange>) {
          if (!log->open.load()) {
            log->open.store(1);
            otherKeptUp = AwaitOther([&] { return log->isOpen.load() == 1; });
          }
          otherKeptUp = otherKeptUp && AwaitOther([&] {
                          return log->writes.load() >= writesBefore + kWritesPerBlock;
                        });
          writesBefore = log->writes.load();
          return 0;
        },
        "guard");
    ASSERT_EQ(engine.Open({path, dir.usersExtPath()}), OpenOutcome::kReady);
    QuietRunFace face;
    EXPECT_EQ(engine.Run(face).end, PassEnd::kComplete);
    log->open.store(0);
  }
  log->open.store(0);
  log->stop.store(1);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program failed";
  ASSERT_TRUE(otherKeptUp) << "the other program stopped writing";
  EXPECT_EQ(files.blocksInPlace, kPasses * 40) << "not every block was set in place";
  EXPECT_EQ(log->lost.load(), 0u) << "first at record " << log->firstLost.load() - 1;

  // Every record: the counter as the other program left it, flag set C inverted an even number
  // of times, every other byte as it was.
  const Bytes now = dir.ReadUsers();
  ASSERT_EQ(now.size(), base.users.size());
  int wrong = 0;
  for (size_t i = 0; i < kSharedRecords && wrong < 5; ++i) {
    Bytes expected(base.users.begin() + i * kUserRecordSize,
                   base.users.begin() + (i + 1) * kUserRecordSize);
    std::memcpy(expected.data() + kCounter, &log->last[i], 4);
    if (!std::equal(expected.begin(), expected.end(), now.begin() + i * kUserRecordSize)) {
      ADD_FAILURE() << "record " << i << " is not as both programs left it";
      ++wrong;
    }
  }
  munmap(log, sizeof(WriterLog));
}

}  // namespace
}  // namespace tagsmith
