#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tagsmith::testing {

// A child process that opens a file for reading and writing and keeps a write lock on part of it,
// as a board's node keeps the record it updates, until it is let go: a process of its own, so
// that the look for a file's openers and lockers sees another pid.
class LockHolder {
 public:
  enum class Kind { kProcess, kOpenFile };  // F_SETLK, or F_OFD_SETLK

  // Starts the child and waits until it holds the lock on [start, start + length) of `path`, or
  // could not take it (held() tells).
  LockHolder(const std::string& path, uint64_t start, uint64_t length, Kind kind) {
    if (pipe(ready_) != 0 || pipe(done_) != 0) return;
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and _exit.
      close(done_[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(start);
      lock.l_len = static_cast<off_t>(length);
      const int command = kind == Kind::kOpenFile ? F_OFD_SETLK : F_SETLK;
      char byte = fd >= 0 && fcntl(fd, command, &lock) == 0 ? 'y' : 'n';
      if (write(ready_[1], &byte, 1) != 1 || read(done_[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    char byte = 0;
    held_ = read(ready_[0], &byte, 1) == 1 && byte == 'y';
  }
  ~LockHolder() {
    Release();
    for (int fd : {ready_[0], ready_[1], done_[0]})
      if (fd >= 0) close(fd);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

  // Lets the child end and waits for it: its open and its lock are gone when this returns.
  void Release() {
    if (done_[1] >= 0) close(done_[1]);
    done_[1] = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace tagsmith::testing
