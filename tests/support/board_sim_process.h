#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tagsmith::testing {

// The board simulator (tools/board_sim.cc) as the build names it.
inline std::string BoardSimPath() {
#ifdef TAGSMITH_BOARD_SIM
  return TAGSMITH_BOARD_SIM;
#else
  return "";
#endif
}

// How it is started, where not as the build made it: a copy of the simulator under another
// name (the process then has that name, as an emulator's has its own), and another user.
struct BoardLaunch {
  std::string executable;  // empty: BoardSimPath()
  int uid = -1;            // -1: this process's user
};

// The simulator run on a USERS.BBS as a process of its own, with its totals and its report of
// the updates it made to each record once it has ended.
class BoardSimProcess {
 public:
  struct Totals {
    uint64_t updates = 0;
    uint64_t conflicts = 0;
    uint64_t reads = 0;
    uint64_t failedReads = 0;
  };

  // Starts it on `usersPath` with `arguments` (--style, --hold, ...); `work` is a folder for its
  // ready file, report and output (writable by `launch.uid`). Returns once it has the file open
  // (and any held record locked).
  BoardSimProcess(const std::string& usersPath, const std::vector<std::string>& arguments,
                  const std::string& work, const std::string& name = "board",
                  const BoardLaunch& launch = {})
      : ready_(work + "/" + name + ".ready"),
        report_(work + "/" + name + ".report"),
        output_(work + "/" + name + ".out") {
    const std::string executable = launch.executable.empty() ? BoardSimPath() : launch.executable;
    std::vector<std::string> args = {executable, usersPath, "--ready", ready_, "--report", report_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    unlink(ready_.c_str());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      if (launch.uid >= 0 &&
          (fchown(out, static_cast<uid_t>(launch.uid), static_cast<gid_t>(-1)) != 0 ||
           setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.uid)) != 0 ||
           setuid(static_cast<uid_t>(launch.uid)) != 0))
        _exit(125);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat status;
    while (stat(ready_.c_str(), &status) != 0) {
      int code = 0;
      if (waitpid(pid_, &code, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the board simulator ended before it was ready: " + Output());
      }
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("the board simulator did not get ready");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~BoardSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BoardSimProcess(const BoardSimProcess&) = delete;
  BoardSimProcess& operator=(const BoardSimProcess&) = delete;

  // Ends it (SIGTERM) and reads its totals and report. False when it did not end well.
  bool Stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::istringstream line(Output());
    std::string word;
    line >> word >> totals_.updates >> word >> totals_.conflicts >> word >> totals_.reads >> word >>
        totals_.failedReads;
    std::ifstream in(report_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    counts_.assign(bytes.size() / 4, 0);
    for (size_t i = 0; i < counts_.size(); ++i)
      for (int b = 0; b < 4; ++b)
        counts_[i] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * 4 + b])) << (8 * b);
    return !line.fail();
  }

  pid_t pid() const { return pid_; }
  const Totals& totals() const { return totals_; }
  // Updates made to each record, by index.
  const std::vector<uint32_t>& counts() const { return counts_; }
  std::string Output() const {
    std::ifstream in(output_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string ready_;
  std::string report_;
  std::string output_;
  pid_t pid_ = -1;
  Totals totals_;
  std::vector<uint32_t> counts_;
};

}  // namespace tagsmith::testing
