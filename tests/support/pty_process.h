#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace tagsmith::testing {

// A program run on a pseudo-terminal of its own, the way a sysop's terminal runs it: the child
// gets the slave as its controlling terminal and as stdin, stdout and stderr; the test types on
// the master and keeps everything the program writes. The slave stays open in the test as well,
// so its modes can be read after the program has ended and no output is lost to a hangup.
//
// Every wait drains the master, so a program that paints a lot never blocks on a full terminal.
class PtyProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // The whole environment of the child, besides PATH, HOME=/, TERM=xterm and LANG=C.UTF-8,
    // which come first and may be overridden here. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS
    // of the test pass through.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string currentDirectory;  // empty: the test's own
    bool asNobody = false;         // become user and group 65534 before exec (when root)
    long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes for the child; -1 leaves it
    // Further limits of the child, as (resource, value) pairs: RLIMIT_NOFILE, RLIMIT_AS, ...
    std::vector<std::pair<int, long>> limits;
    // Typed on the terminal before the program starts, in the terminal's own modes (echoed, a
    // CR arriving as LF), as a sysop typing ahead of a program still loading.
    std::string typedBefore;
    std::string stderrPath;  // standard error appended to this file instead of the terminal
    // Run as a shell runs a job: the program in a process group of its own, the terminal's
    // foreground, under a parent that stays in the session (so a stop is a real stop, which the
    // system does not do to an orphaned group) and ends as the program ends.
    bool jobControl = false;
    int rows = 25;
    int columns = 80;
  };

  explicit PtyProcess(const Options& options) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &initialModes_);
    if (!options.typedBefore.empty() &&
        write(master_, options.typedBefore.data(), options.typedBefore.size()) !=
            static_cast<ssize_t>(options.typedBefore.size()))
      throw std::runtime_error("typing ahead failed");

    const std::vector<std::string> env = ChildEnvironment(
        {"PATH=/usr/bin:/bin", "HOME=/", "TERM=xterm", "LANG=C.UTF-8"}, options.environment);
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<char*> argv = NullEnded(options.argv);
    std::vector<char*> envp = NullEnded(env);
    const char* cwd = options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str();
    const int slaveFd = slave_;
    const int masterFd = master_;
    const bool asNobody = options.asNobody;
    const long fileSizeLimit = options.fileSizeLimit;
    const std::vector<std::pair<int, long>>& limits = options.limits;
    const char* stderrPath = options.stderrPath.empty() ? nullptr : options.stderrPath.c_str();
    const bool jobControl = options.jobControl;
    int report[2] = {-1, -1};  // the job's process id, from the parent of the job
    if (jobControl && pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(masterFd);
      // A new session with the slave as controlling terminal and as fds 0, 1 and 2.
      if (login_tty(slaveFd) != 0) _exit(126);
      if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
      if (stderrPath != nullptr) {
        const int fd = open(stderrPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0 || dup2(fd, 2) != 2) _exit(126);
        close(fd);
      }
      if (fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      for (const auto& [resource, value] : limits) {
        const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        if (setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) _exit(126);
      }
      if (asNobody && !DropToNobody()) _exit(126);
      if (jobControl) RunAsJob(report);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    programPid_ = pid_;
    if (jobControl) {
      close(report[1]);
      pid_t job = -1;
      const bool got = read(report[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job);
      close(report[0]);
      if (!got) throw std::runtime_error("the job did not start");
      programPid_ = job;
    }
  }

  ~PtyProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types `bytes` on the terminal.
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        Pump(5);
      } else {
        throw std::runtime_error("write to the terminal failed");
      }
    }
  }

  void Signal(int signo) { kill(programPid_, signo); }

  // Whether the program is stopped (by SIGTSTP, SIGSTOP, ...).
  bool Stopped() const {
    const std::string path = "/proc/" + std::to_string(programPid_) + "/stat";
    char stat[512] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const std::string_view text(stat, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t paren = text.rfind(')');
    return paren != std::string_view::npos && paren + 2 < text.size() &&
           (text[paren + 2] == 'T' || text[paren + 2] == 't');
  }

  // Whether the program sleeps in poll, as it does while it waits for a key (or for a terminal
  // that takes no more): from the system call it is in. A program run under another (strace)
  // is looked for among that one's children.
  bool WaitingInPoll() const { return InPoll(programPid_, 3); }

  // Resizes the terminal, as a terminal window does: the program gets SIGWINCH.
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // How many bytes the program wrote that the test has not read yet.
  int Unread() const {
    int count = 0;
    return ioctl(master_, FIONREAD, &count) == 0 ? count : -1;
  }

  // Writes `bytes` on the terminal's own side, as another program on the terminal (the shell
  // while the program is stopped) does.
  void WriteAsTerminalUser(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = write(slave_, bytes.data(), bytes.size());
  }

  // Waits up to `ms` milliseconds for the program to end without reading anything it wrote, as
  // a terminal that stopped reading does; its wait status, or nothing on a timeout.
  std::optional<int> WaitWithoutReading(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!status_ && std::chrono::steady_clock::now() < end) {
      Reap();
      if (!status_) poll(nullptr, 0, 5);
    }
    return status_;
  }

  // Closes the master, as a terminal window that is shut or a dropped connection does: the
  // program's terminal is hung up. Nothing more is read or typed afterwards.
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Reads what the program wrote for up to `ms` milliseconds (less when nothing comes and the
  // program has ended). Returns whether anything came.
  bool Pump(int ms) {
    bool any = false;
    pollfd in{master_, POLLIN, 0};  // a closed master (-1) is only waited on
    if (poll(&in, 1, ms) <= 0) return false;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
      any = true;
      if (onOutput_) onOutput_(std::string_view(buffer, static_cast<size_t>(n)));
    }
    return any;
  }

  // Drains the terminal until `done()` holds or `ms` milliseconds passed; whether it held.
  bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!Pump(5)) Reap();
    }
    return true;
  }

  // Waits up to `ms` milliseconds for the program to end, draining the terminal; returns its
  // wait status, or nothing on a timeout.
  std::optional<int> Wait(int ms) {
    WaitUntil([this] { return status_.has_value(); }, ms);
    if (status_) {
      while (Pump(20)) {
      }
    }
    return status_;
  }

  // Drains for `ms` milliseconds whatever happens.
  void Drain(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (!Pump(static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(left.count(), 5))))) Reap();
    }
  }

  // Everything written so far, and a hook that sees each piece as it comes.
  const std::string& output() const { return output_; }
  void OnOutput(std::function<void(std::string_view)> hook) { onOutput_ = std::move(hook); }

  // The modes of the slave before the program started, and now.
  const termios& initialModes() const { return initialModes_; }
  termios modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }

  pid_t pid() const { return programPid_; }
  const std::optional<int>& status() const { return status_; }

 private:
  static std::string ReadProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
  }

  // Whether `pid`, or one of its descendants `depth` generations down, sleeps in poll.
  static bool InPoll(pid_t pid, int depth) {
    const std::string self = "/proc/" + std::to_string(pid);
    const long number = std::strtol(ReadProcFile(self + "/syscall").c_str(), nullptr, 10);
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    if (number == SYS_ppoll) return true;
    if (depth == 0) return false;
    const std::string children = ReadProcFile(self + "/task/" + std::to_string(pid) + "/children");
    const char* at = children.c_str();
    for (char* end; const long child = std::strtol(at, &end, 10); at = end)
      if (InPoll(static_cast<pid_t>(child), depth - 1)) return true;
    return false;
  }

  // In the child, a session leader on the terminal: starts the job in a process group of its own
  // as the terminal's foreground, tells the test its process id, and ends as the job ends.
  // Returns in the job, which then runs the program.
  [[noreturn]] static void RunAsJobParent(pid_t job) {
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
  }
  static void RunAsJob(int report[2]) {
    int go[2];
    if (pipe(go) != 0) _exit(126);
    const pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
      close(go[1]);
      setpgid(0, 0);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(126);  // the terminal is the job's
      close(go[0]);
      close(report[0]);
      close(report[1]);
      return;
    }
    close(go[0]);
    setpgid(job, job);
    signal(SIGTTOU, SIG_IGN);  // the parent leaves the foreground
    tcsetpgrp(0, job);
    [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
    close(go[1]);
    n = write(report[1], &job, sizeof job);
    close(report[1]);
    RunAsJobParent(job);
  }

  void Reap() {
    if (status_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;         // the child the test waits for
  pid_t programPid_ = -1;  // the program itself: the child, or the child's job
  termios initialModes_{};
  std::optional<int> status_;
  std::string output_;
  std::function<void(std::string_view)> onOutput_;
};

// The wait status as words, for failure messages.
inline std::string DescribeStatus(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

// Whether two sets of terminal modes are the same in every flag and control character.
inline bool SameModes(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag)
    return false;
  for (size_t i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return true;
}

}  // namespace tagsmith::testing
