#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace tagsmith::testing {

// A program run as cron runs one: in a session of its own without a controlling terminal,
// standard input /dev/null, standard output and standard error each a pipe that the test reads.
// Every wait drains both pipes, so a program that writes a lot never blocks.
class PlainProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // The child's environment besides PATH, HOME=/ and LANG=C.UTF-8, which come first and may be
    // overridden here. TERM is not set. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS pass.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string currentDirectory;  // empty: the test's own
    bool asNobody = false;         // become user and group nobody before exec (when root)
    long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes for the child; -1 leaves it
  };

  explicit PlainProcess(const Options& options) {
    const std::vector<std::string> env =
        ChildEnvironment({"PATH=/usr/bin:/bin", "HOME=/", "LANG=C.UTF-8"}, options.environment);
    std::vector<char*> argv = NullEnded(options.argv);
    std::vector<char*> envp = NullEnded(env);
    const char* cwd = options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str();
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    const bool asNobody = options.asNobody;
    const long fileSizeLimit = options.fileSizeLimit;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Everything was built before fork: only async-signal-safe calls here.
      setsid();
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
      if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
      if (fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      if (asNobody && !DropToNobody()) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~PlainProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  PlainProcess(const PlainProcess&) = delete;
  PlainProcess& operator=(const PlainProcess&) = delete;

  void Signal(int signo) { kill(pid_, signo); }

  // Waits up to `ms` milliseconds for the program to end, reading both pipes; its wait status,
  // or nothing on a timeout.
  std::optional<int> Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!status_ || out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      Pump(static_cast<int>(std::min<int64_t>(left, 20)));
      Reap();
    }
    return status_;
  }

  // Reads whatever the pipes hold for up to `ms` milliseconds, the program still running.
  void Drain(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return;
      Pump(static_cast<int>(std::min<int64_t>(left, 5)));
    }
  }

  const std::string& out() const { return outText_; }
  const std::string& err() const { return errText_; }
  pid_t pid() const { return pid_; }

 private:
  void Pump(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return;
    ReadFrom(out_, fds[0].revents, outText_);
    ReadFrom(err_, fds[1].revents, errText_);
  }
  static void ReadFrom(int& fd, short revents, std::string& text) {
    if (fd < 0 || revents == 0) return;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(fd);
      fd = -1;  // the program closed its end
    }
  }
  void Reap() {
    if (status_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string outText_;
  std::string errText_;
};

}  // namespace tagsmith::testing
