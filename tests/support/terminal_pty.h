#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tests/support/vterm_screen.h"

namespace tagsmith::testing {

// A pseudo-terminal: the device works on the slave side, the test types and reads on the master.
class Pty {
 public:
  explicit Pty(int rows = 25, int columns = 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "no pty";
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  int slave() const { return slave_; }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the device wrote so far, also fed into `vt`.
  std::string Drain() {
    std::string out;
    char buffer[8192];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    vt.Feed(out);
    return out;
  }
  // Waits (at most 5 s) until `text` was written; what was written, in any case.
  std::string DrainUntil(std::string_view text) {
    std::string out;
    for (int i = 0; i < 500 && out.find(text) == std::string::npos; ++i) {
      pollfd fd{master_, POLLIN, 0};
      poll(&fd, 1, 10);
      out += Drain();
    }
    return out;
  }
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  void Hangup() {
    close(master_);
    master_ = -1;
  }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }

  VtermScreen vt;

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace tagsmith::testing
