// A stand-in for a running board, for the tests of passes made while the board is online: it
// keeps USERS.BBS open and, as fast as it can, looks users up and updates them the way a
// multi-node DOS board does under an emulator that maps its record locks onto the host file.
//
//   board_sim USERS.BBS [--style dosemu2|dosbox-x] [--seed N] [--updates N]
//             [--hold RECORD [--hold-ms MS]] [--share deny-none|deny-write]
//             [--ready FILE] [--report FILE]
//
// Each round looks one random user up without a lock (a read of the record) and updates another:
// lock the record, read it, add one to its call counter (bytes 100 to 103, outside the flag
// bytes), write the whole record back, unlock. A record lock that another program holds is
// tried again, as a board retries a lock violation.
//   dosemu2:  open-file-description locks set inside a flock bracket; before a read of a range
//             it does not lock, the emulator's mandatory-lock check (flock, then a query for
//             another program's lock over the range): a read that meets one fails.
//   dosbox-x: process-associated locks; reads never check locks, so a read that meets one is
//             only counted as one that the other emulator would have failed.
// --hold locks one record and keeps it for MS milliseconds (20000 unless given), then lets it go.
// --share marks the mode of the board's open on the file for as long as it is open: dosbox-x a
// read lock on byte 2^32 for deny-write (nothing for deny-none); dosemu2 as its builds from 2020
// to 2023 did, read locks on 2^32 and 2^32 + 1 for its access and on 2^32 + 3 for deny-write.
// --ready names a file created once the file is open (and the held record locked).
// --report names a file written at the end with the updates made to each record, one 32-bit
// little-endian count per record. After --updates updates (0: none), or the hold, the simulator
// keeps the file open and idles; it ends at SIGTERM or SIGINT with a line of totals on standard
// output.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr off_t kRecord = 128;
constexpr size_t kCounterOffset = 100;

volatile sig_atomic_t stopping = 0;
void OnStop(int) {
  stopping = 1;
}

enum class Style { kDosemu2, kDosboxX };

struct Totals {
  uint64_t updates = 0;
  uint64_t conflicts = 0;    // lock attempts refused because another program held the record
  uint64_t reads = 0;        // unlocked reads
  uint64_t failedReads = 0;  // of them, reads that met another program's lock
};

struct flock Range(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

void PauseUs(long us) {
  timespec pause{us / 1'000'000, (us % 1'000'000) * 1000};
  nanosleep(&pause, nullptr);
}

class Board {
 public:
  Board(int fd, Style style) : fd_(fd), style_(style) {}

  // Locks record k, as the emulator maps the board's lock call; false when another holds it.
  bool TryLock(off_t k) {
    struct flock lock = Range(F_WRLCK, k * kRecord, kRecord);
    if (style_ == Style::kDosboxX) return fcntl(fd_, F_SETLK, &lock) == 0;
    flock(fd_, LOCK_EX);
    const bool locked = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    flock(fd_, LOCK_UN);
    return locked;
  }

  void Lock(off_t k, Totals& totals) {
    while (!TryLock(k)) {
      ++totals.conflicts;
      PauseUs(200);  // the board's retry of a lock violation
    }
  }

  void Unlock(off_t k) {
    struct flock lock = Range(F_UNLCK, k * kRecord, kRecord);
    fcntl(fd_, style_ == Style::kDosboxX ? F_SETLK : F_OFD_SETLK, &lock);
  }

  // A read of record k without a lock of the board's own. Returns false when it failed.
  bool LookUp(off_t k, Totals& totals) {
    ++totals.reads;
    uint8_t record[kRecord];
    struct flock probe = Range(F_RDLCK, k * kRecord, kRecord);
    if (style_ == Style::kDosboxX) {
      if (fcntl(fd_, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) ++totals.failedReads;
      return pread(fd_, record, sizeof record, k * kRecord) == kRecord;
    }
    flock(fd_, LOCK_EX);
    bool failed = fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (!failed) failed = pread(fd_, record, sizeof record, k * kRecord) != kRecord;
    flock(fd_, LOCK_UN);
    if (failed) ++totals.failedReads;
    return !failed;
  }

  // Adds one to the call counter of record k under the record's lock.
  bool Update(off_t k, Totals& totals) {
    Lock(k, totals);
    uint8_t record[kRecord];
    bool done = pread(fd_, record, sizeof record, k * kRecord) == kRecord;
    if (done) {
      uint32_t calls;
      std::memcpy(&calls, record + kCounterOffset, sizeof calls);
      ++calls;
      std::memcpy(record + kCounterOffset, &calls, sizeof calls);
      done = pwrite(fd_, record, sizeof record, k * kRecord) == kRecord;
    }
    Unlock(k);
    if (done) ++totals.updates;
    return done;
  }

 private:
  int fd_;
  Style style_;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "board_sim: %s\n", why);
  std::exit(2);
}

bool WriteReport(const std::string& path, const std::vector<uint32_t>& counts) {
  std::vector<uint8_t> bytes;
  for (uint32_t count : counts)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(count >> shift));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("usage: board_sim USERS.BBS [options]");
  const std::string path = argv[1];
  Style style = Style::kDosemu2;
  uint64_t seed = 1;
  uint64_t maxUpdates = UINT64_MAX;
  long long hold = -1;
  long holdMs = 20000;
  std::string ready, report, share;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage(("no value for " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--style" && value == "dosemu2") {
      style = Style::kDosemu2;
    } else if (arg == "--style" && value == "dosbox-x") {
      style = Style::kDosboxX;
    } else if (arg == "--seed") {
      seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--updates") {
      maxUpdates = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--hold") {
      hold = std::strtoll(value.c_str(), nullptr, 10);
    } else if (arg == "--hold-ms") {
      holdMs = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--share" && (value == "deny-none" || value == "deny-write")) {
      share = value;
    } else if (arg == "--ready") {
      ready = value;
    } else if (arg == "--report") {
      report = value;
    } else {
      Usage(("unknown option " + arg + " " + value).c_str());
    }
  }

  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // Shared data files are opened for reading and writing, denying nothing, and kept open.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Usage(("cannot open " + path + ": " + std::strerror(errno)).c_str());
  struct stat status;
  if (fstat(fd, &status) != 0) Usage("cannot stat the file");
  const off_t records = status.st_size / kRecord;
  if (records == 0) Usage("no records");
  std::vector<uint32_t> counts(static_cast<size_t>(records), 0);

  Board board(fd, style);
  Totals totals;
  if (!share.empty()) {
    constexpr off_t k32 = off_t{1} << 32;
    std::vector<off_t> marks;
    if (style == Style::kDosemu2) marks = {k32, k32 + 1};
    if (share == "deny-write") marks.push_back(style == Style::kDosemu2 ? k32 + 3 : k32);
    for (off_t mark : marks) {
      struct flock lock = Range(F_RDLCK, mark, 1);
      if (fcntl(fd, style == Style::kDosboxX ? F_SETLK : F_OFD_SETLK, &lock) != 0)
        Usage("cannot mark the share mode");
    }
  }
  if (hold >= 0) {
    if (hold >= records) Usage("no such record to hold");
    if (!board.TryLock(hold)) Usage("the record to hold is locked");
  }
  if (!ready.empty()) {
    const int readyFd = open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (readyFd < 0) Usage("cannot create the ready file");
    close(readyFd);
  }

  if (hold >= 0) {
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += holdMs / 1000;
    end.tv_nsec += (holdMs % 1000) * 1'000'000;
    if (end.tv_nsec >= 1'000'000'000) {
      ++end.tv_sec;
      end.tv_nsec -= 1'000'000'000;
    }
    while (!stopping && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    board.Unlock(hold);
  } else {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state, records] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<off_t>(state % static_cast<uint64_t>(records));
    };
    while (!stopping && totals.updates < maxUpdates) {
      board.LookUp(next(), totals);
      const off_t k = next();
      if (board.Update(k, totals)) ++counts[static_cast<size_t>(k)];
    }
  }
  while (!stopping) PauseUs(50000);

  std::printf("updates %llu conflicts %llu reads %llu failed-reads %llu\n",
              static_cast<unsigned long long>(totals.updates),
              static_cast<unsigned long long>(totals.conflicts),
              static_cast<unsigned long long>(totals.reads),
              static_cast<unsigned long long>(totals.failedReads));
  std::fflush(stdout);
  if (!report.empty() && !WriteReport(report, counts)) Usage("cannot write the report");
  close(fd);
  return 0;
}
