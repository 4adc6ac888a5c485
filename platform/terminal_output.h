#pragma once

#include <string_view>

namespace tagsmith {

class SignalWatch;

// The terminal's output, written so that no wait on it lasts for ever: a terminal that stops
// reading (a stalled connection, a paused terminal, flow control) must not make the program deaf
// to the signals that end it.
//
// When the output is a terminal, it is opened once more as a description of its own, which does
// not wait (O_NONBLOCK); the description the program was started with, which the shell shares,
// keeps its flags. Where that open fails, the given descriptor is written as it is, and a signal
// still cuts a blocked write short.
class TerminalOutput {
 public:
  explicit TerminalOutput(int fd);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  enum class Outcome {
    kWritten,  // all of the bytes
    kStopped,  // an ending signal came while the terminal took no more; the rest is not written
    kGone,     // the terminal refused them (hung up)
  };

  // Writes all of `bytes`. While the terminal takes no more, waits in poll for room together
  // with the wake pipe of `signals` (when not null), and stops at an ending signal.
  Outcome Write(std::string_view bytes, SignalWatch* signals);

  // Writes as much of `bytes` as the terminal takes within about `ms` milliseconds, whatever
  // signals came: the last bytes of a program that is ending. Whether all were written.
  bool WriteWithin(std::string_view bytes, int ms);

  // The descriptor written to, for a signal handler's last writes (they never wait when the
  // description is the program's own).
  int fd() const { return fd_; }

 private:
  int fd_;
  bool own_ = false;  // fd_ is a description of the program's own, which does not wait
};

}  // namespace tagsmith
