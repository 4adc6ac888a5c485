// The look for the processes that have a file open: on process lists a test lays out (links and
// fdinfo files as the kernel shows them), and on the real one with a child that holds the file.
#include "platform/proc_openers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::TempDir;

struct Where {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mount = 0;
};

Where Of(const std::string& path) {
  struct statx status {};
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &status), 0) << path;
  return {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, status.stx_mnt_id};
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

FileIdentity IdentityOf(const std::string& path) {
  const Where where = Of(path);
  return {path, where.device, where.inode, 0};
}

// One descriptor of a process in a laid-out process list.
struct Fd {
  std::string process;  // "4242"
  int number;
  std::string link;  // the link's text
  std::string info;  // the fdinfo file
};

// fdinfo as the kernel writes it for a file of `where` (no "ino:" line when `withInode` is false),
// with `locks` as its lock lines.
std::string Info(const Where& where, bool withInode = true, const std::string& locks = "") {
  std::string text = "pos:\t0\nflags:\t0100002\nmnt_id:\t" + std::to_string(where.mount) + "\n";
  if (withInode) text += "ino:\t" + std::to_string(where.inode) + "\n";
  return text + locks;
}

class ProcOpenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("USERS.BBS", std::string(1280, 'u'));
    other_ = dir_.Write("OTHER.BBS", "x");
    file_ = IdentityOf(path_);
    where_ = Of(path_);
  }

  // Lays out a process list in a folder of its own: the descriptors, and an executable link for
  // every process that has one.
  std::string Lay(const std::vector<Fd>& fds,
                  const std::vector<std::pair<std::string, std::string>>& exes,
                  const std::vector<std::string>& more = {"1"}) {
    const std::string root = dir_.MakeDir("proc" + std::to_string(++lists_));
    for (const std::string& process : more)
      std::filesystem::create_directories(root + "/" + process + "/fd");
    for (const Fd& fd : fds) {
      std::filesystem::create_directories(root + "/" + fd.process + "/fd");
      std::filesystem::create_directories(root + "/" + fd.process + "/fdinfo");
      const std::string name = std::to_string(fd.number);
      EXPECT_EQ(symlink(fd.link.c_str(), (root + "/" + fd.process + "/fd/" + name).c_str()), 0);
      WriteFile(root + "/" + fd.process + "/fdinfo/" + name, fd.info);
    }
    for (const auto& [process, exe] : exes)
      EXPECT_EQ(symlink(exe.c_str(), (root + "/" + process + "/exe").c_str()), 0);
    return root;
  }

  OpenersSeen Find(const std::string& root) {
    OpenersLimits limits;
    limits.procRoot = root;
    return FindOpeners(file_, limits);
  }

  TempDir dir_;
  std::string path_, other_;
  FileIdentity file_;
  Where where_;
  int lists_ = 0;
};

std::vector<long> Pids(const OpenersSeen& seen) {
  std::vector<long> pids;
  for (const Opener& opener : seen.openers) pids.push_back(opener.pid);
  return pids;
}

TEST_F(ProcOpenersTest, DescriptorsAreComparedByWhatTheKernelSaysOfThem) {
  const std::string self = std::to_string(getpid());
  Where otherMount = where_;
  otherMount.mount = where_.mount + 1000;  // a bind mount of the same device
  Where otherDevice = otherMount;
  otherDevice.mount = where_.mount + 2000;
  const std::string mounts =
      std::to_string(otherMount.mount) + " 1 " + std::to_string(major(where_.device)) + ":" +
      std::to_string(minor(where_.device)) + " / /bound rw - ext4 x rw\n" +
      std::to_string(otherDevice.mount) + " 1 254:99 / /other rw - ext4 y rw\n";
  struct Case {
    const char* what;
    std::vector<Fd> fds;
    std::vector<long> openers;
  };
  const Case cases[] = {
      {"nobody else", {{"1", 0, other_, Info(Of(other_))}, {self, 3, path_, Info(where_)}}, {}},
      {"another process",
       {{"1", 0, other_, Info(Of(other_))}, {"4242", 7, path_, Info(where_)}},
       {4242}},
      {"process 1 itself", {{"1", 9, path_, Info(where_)}}, {1}},
      {"another name of the file (a hard link)",
       {{"4242", 7, dir_ / "LINK", Info(where_)}},
       {4242}},
      {"the same inode on a bind mount",
       {{"4242", 7, "/bound/USERS.BBS", Info(otherMount)}},
       {4242}},
      {"the same inode on another device",
       {{"4242", 7, "/other/USERS.BBS", Info(otherDevice)}},
       {}},
      {"no inode shown: the same path on the same mount",
       {{"4242", 7, path_, Info(where_, false)}},
       {4242}},
      {"no inode shown: another path", {{"4242", 7, other_, Info(where_, false)}}, {}},
      {"a socket of the same number",
       {{"4242", 7, "socket:[" + std::to_string(where_.inode) + "]", Info(where_)}},
       {}},
      {"several descriptors, one opener",
       {{"77", 3, path_, Info(where_)}, {"77", 4, path_, Info(where_)}},
       {77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = Lay(c.fds, {});
    for (const Fd& fd : c.fds)
      if (fd.process != "1") WriteFile(root + "/" + fd.process + "/mountinfo", mounts);
    const OpenersSeen seen = Find(root);
    EXPECT_TRUE(seen.complete);
    EXPECT_EQ(Pids(seen), c.openers);
  }
}

TEST_F(ProcOpenersTest, AnOpenerIsNamedByItsExecutableAndShowsItsLocks) {
  const std::string locks =
      "lock:\t1: POSIX  ADVISORY  WRITE 4242 fe:00:" + std::to_string(where_.inode) +
      " 128 255\n"
      "lock:\t2: OFDLCK ADVISORY  READ  -1 fe:00:" +
      std::to_string(where_.inode) +
      " 4294967296 EOF\n"
      "lock:\t3: POSIX  ADVISORY  WRITE 4242 fe:00:1 0 0\n";  // another file's
  const std::string root =
      Lay({{"4242", 5, path_, Info(where_, true, locks)},
           {"4243", 5, path_, Info(where_)},
           {"4244", 5, path_, Info(where_)}},
          {{"4242", "/usr/bin/dosbox"}, {"4243", "/opt/x/dosbox-x (deleted)"}});
  WriteFile(root + "/4244/comm", "dosemu.bin\n");
  const OpenersSeen seen = Find(root);
  ASSERT_EQ(seen.openers.size(), 3u);
  EXPECT_EQ(seen.openers[0].program + "," + seen.openers[1].program + "," + seen.openers[2].program,
            "dosbox,dosbox-x,dosemu.bin");
  const std::vector<SeenLock>& held = seen.openers[0].locks;
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].write && !held[0].openFileOwn && held[0].start == 128 && held[0].end == 255);
  EXPECT_TRUE(held[0].Covers(128, 128) && held[0].Covers(200, 1) && !held[0].Covers(256, 128) &&
              !held[0].Covers(0, 128));
  EXPECT_TRUE(!held[1].write && held[1].openFileOwn && held[1].end == UINT64_MAX);
  EXPECT_TRUE(seen.openers[1].locks.empty());
}

TEST_F(ProcOpenersTest, ALookThatCannotSeeEveryProcessSaysSo) {
  // No process 1: a list mounted to hide the others.
  OpenersSeen seen = Find(Lay({{"4242", 7, other_, Info(Of(other_))}}, {}, {}));
  EXPECT_FALSE(seen.complete);
  OpenersLimits limits;
  limits.procRoot = dir_ / "missing";
  EXPECT_FALSE(FindOpeners(file_, limits).complete);

  // A process whose descriptors cannot be listed (its folder has none) is unseen, not an opener.
  const std::string root = Lay({{"4242", 7, path_, Info(where_)}}, {});
  std::filesystem::create_directories(root + "/77/fd/3");  // fd/3 a folder: fdinfo missing
  std::filesystem::create_directories(root + "/78");       // no fd folder: gone
  seen = Find(root);
  EXPECT_TRUE(seen.complete);
  EXPECT_EQ(Pids(seen), std::vector<long>{4242});

  // A stop asked for, or no time, ends the look at once.
  limits.procRoot = root;
  limits.stop = [] { return true; };
  seen = FindOpeners(file_, limits);
  EXPECT_TRUE(seen.cutBySignal && !seen.complete && seen.openers.empty());
  limits.stop = [] { return false; };
  limits.time = std::chrono::milliseconds(0);
  seen = FindOpeners(file_, limits);
  EXPECT_TRUE(seen.cutByTime && !seen.complete && seen.openers.empty());
}

TEST_F(ProcOpenersTest, ALookOutOfHandlesSaysItIsIncomplete) {
  // One handle left: enough to list the processes, none to look at one of them.
  const std::optional<int> result = testing::RunInChild([&] {
    const int next = dup(0);
    close(next);
    const rlimit limit{static_cast<rlim_t>(next + 1), static_cast<rlim_t>(next + 1)};
    if (next < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    const OpenersSeen seen = FindOpeners(file_);
    return seen.complete ? 1 : 0;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 0);
}

TEST_F(ProcOpenersTest, AChildWithTheFileOpenIsFoundOnTheRealList) {
  EXPECT_TRUE(FindOpeners(file_).openers.empty()) << "this process's own descriptor counted";
  const int own = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(own, 0);
  testing::LockHolder child(path_, 256, 128, testing::LockHolder::Kind::kProcess);
  ASSERT_TRUE(child.held());
  const pid_t pid = child.pid();
  const OpenersSeen seen = FindOpeners(file_);
  child.Release();
  EXPECT_TRUE(seen.complete);
  ASSERT_EQ(Pids(seen), std::vector<long>{pid});
  ASSERT_EQ(seen.openers[0].locks.size(), 1u);
  EXPECT_TRUE(seen.openers[0].locks[0].Covers(256, 128));
  EXPECT_FALSE(seen.openers[0].program.empty());
  EXPECT_TRUE(FindOpeners(file_).openers.empty()) << "the child's open outlived it";
  close(own);
}

}  // namespace
}  // namespace tagsmith
