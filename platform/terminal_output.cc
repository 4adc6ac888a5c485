#include "platform/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/signals.h"

namespace tagsmith {
namespace {

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The terminal behind `fd` opened anew for writing, without waiting; -1 when `fd` is no
// terminal (a file or a pipe is never opened again: a file would be written from its start) or
// the open fails.
int OpenOwnDescription(int fd) {
  if (!isatty(fd)) return -1;
  const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int own = open(self.c_str(), flags);
  if (own < 0) {
    char name[PATH_MAX];
    if (ttyname_r(fd, name, sizeof name) == 0) own = open(name, flags);
  }
  return own;
}

}  // namespace

TerminalOutput::TerminalOutput(int fd) : fd_(fd) {
  const int own = OpenOwnDescription(fd);
  if (own >= 0) {
    fd_ = own;
    own_ = true;
  }
}

TerminalOutput::~TerminalOutput() {
  if (own_) close(fd_);
}

TerminalOutput::Outcome TerminalOutput::Write(std::string_view bytes, SignalWatch* signals) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      if (bytes.empty()) break;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return Outcome::kGone;
    }
    // The terminal takes no more for now, or a signal cut the write short.
    if (SignalWatch::EndSignal() != 0) return Outcome::kStopped;
    if (n > 0 || errno == EINTR) continue;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {signals ? signals->wakeFd() : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return Outcome::kGone;
    // A signal that does not end the program (a resize) is taken later, by the flags it set.
    if (fds[1].revents != 0) signals->DrainWake();
  }
  return Outcome::kWritten;
}

bool TerminalOutput::WriteWithin(std::string_view bytes, int ms) {
  const int64_t end = MonotonicMs() + ms;
  // The program's own description never waits; the shared one is made not to for these bytes.
  const int flags = own_ ? -1 : fcntl(fd_, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    const int64_t left = end - MonotonicMs();
    if (left <= 0) break;
    pollfd out{fd_, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left));
  }
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags);
  return bytes.empty();
}

}  // namespace tagsmith
