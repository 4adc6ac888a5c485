// A process that has a file open on a FUSE mount whose server has stopped (sshfs to a lost
// host, played by bindfs under SIGSTOP): anything that asks that file system waits, in a sleep no
// signal ends. The look for the openers of USERS.BBS never asks it, so neither --check nor a pass
// beside a board, which looks at every process's descriptors, waits for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/board_sim_process.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

constexpr int kPromptlyMs = 30000;  // a hang is for ever; a look takes milliseconds

bool Mounted(const std::string& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" " + point + " ") != std::string::npos) return true;
  return false;
}

// bindfs serving `source` at `point` in the foreground, and a process holding a file there.
class StoppedFuse {
 public:
  StoppedFuse(const std::string& source, const std::string& point) : point_(point) {
    PlainProcess::Options server;
    // No attributes kept: every stat asks the server.
    server.argv = {"/usr/bin/bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0", source, point};
    server_ = std::make_unique<PlainProcess>(server);
    for (int i = 0; i < 500 && !Mounted(point); ++i) server_->Drain(10);
    if (!Mounted(point)) {
      why_ = "bindfs did not mount: " + server_->err();
      return;
    }
    PlainProcess::Options holder;
    holder.argv = {"/bin/sh", "-c", "exec 3<\"$0\"; exec /bin/sleep 600", point + "/FILE"};
    holder_ = std::make_unique<PlainProcess>(holder);
    const std::string fd = "/proc/" + std::to_string(holder_->pid()) + "/fd/3";
    char link[4096];
    for (int i = 0; i < 500; ++i) {
      const ssize_t got = readlink(fd.c_str(), link, sizeof link);
      if (got > 0 && std::string(link, static_cast<size_t>(got)) == point + "/FILE") break;
      holder_->Drain(10);
    }
    kill(server_->pid(), SIGSTOP);
  }
  ~StoppedFuse() {
    if (server_) kill(server_->pid(), SIGCONT);
    holder_.reset();
    umount2(point_.c_str(), MNT_DETACH);
    server_.reset();
  }
  const std::string& why() const { return why_; }

 private:
  std::string point_;
  std::string why_;
  std::unique_ptr<PlainProcess> server_;
  std::unique_ptr<PlainProcess> holder_;
};

TEST(StoppedFuseTest, NeitherCheckNorAPassBesideABoardWaitsForIt) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  if (geteuid() != 0) GTEST_SKIP() << "mounting and unmounting need root";
  if (access("/usr/bin/bindfs", X_OK) != 0) GTEST_SKIP() << "bindfs is not installed";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount with";
  TempDir drive, cwd, state, work;
  TempDir source, mounts;
  source.Write("FILE", "held");
  const std::string point = mounts.MakeDir("point");
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 2000, 3, &error)) << error;
  StoppedFuse fuse(source.path(), point);
  if (!fuse.why().empty()) GTEST_SKIP() << fuse.why();

  CommandRun check = RunCommand(CommandOptions(drive, cwd, state, {"--check"}), kPromptlyMs);
  ASSERT_TRUE(check.status.has_value()) << "--check hung on the stopped file system";
  EXPECT_EQ(check.exitStatus(), 0) << check.out << check.err;

  // A board has USERS.BBS open: the pass looks at every process's descriptors at its start.
  BoardSimProcess board(drive / kUsersFile, {"--updates", "0"}, work.path());
  const CommandRun pass =
      RunCommand(CommandOptions(drive, cwd, state, {"--invert", "A1"}), kPromptlyMs);
  ASSERT_TRUE(pass.status.has_value()) << "the pass hung on the stopped file system";
  EXPECT_EQ(pass.exitStatus(), 0) << pass.out << pass.err;
  EXPECT_NE(pass.out.find("2000 changed"), std::string::npos) << pass.out;
  ASSERT_TRUE(board.Stop());
}

}  // namespace
}  // namespace tagsmith::testing
