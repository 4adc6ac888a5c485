#pragma once

#include <csignal>
#include <string_view>

struct termios;

namespace tagsmith {

// The signals the terminal session answers while the program runs.
//
// Every signal from outside whose default action ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals; raw mode makes Ctrl+C a key) and SIGWINCH only set a flag
// and write a byte to a wake pipe, so that a wait for a key wakes up; the program acts on them
// between two of its steps, an ending signal ending it with status 128 + its number. The
// handlers are installed without SA_RESTART, so a blocked read returns with EINTR.
//
// When asked for, SIGTSTP (a stop from outside; raw mode makes Ctrl+Z a key) and SIGCONT set
// flags and wake the same way; the terminal device gives the terminal back and stops, and takes
// it again when it is continued.
//
// SIGXFSZ and SIGPIPE are ignored, and stay so after the watch: a write beyond the file size
// limit fails with an error instead, and a write to a reader that is gone fails as a hung-up
// terminal does.
//
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP cannot wait: their handler writes the
// terminal's reset bytes with write(2), puts back the saved terminal modes and re-raises the
// signal with its default action.
class SignalWatch {
 public:
  // Installs the handlers; the previous ones come back when the watch is destroyed. Only one
  // watch exists at a time.
  //
  // With `takeStops` SIGTSTP and SIGCONT are watched too (TakeStop, TakeContinue), for a program
  // that owns the terminal's modes; without it they keep their own actions, so a program that
  // leaves the terminal as it is stops and goes on as any does (Ctrl+Z in the shell).
  explicit SignalWatch(bool takeStops = false);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The end of the wake pipe to wait on together with the keyboard.
  int wakeFd() const { return wakeRead_; }
  // Empties the wake pipe.
  void DrainWake();

  // Whether any signal arrived that has not been taken yet: one load, for the per-record path.
  static bool Pending() { return pending_ != 0; }
  // The ending signal that arrived (the first one), or 0.
  static int EndSignal() { return endSignal_; }
  // Whether the window size changed since the last call.
  static bool TakeResize();
  // Whether SIGTSTP asked the program to stop since the last call.
  static bool TakeStop();
  // Whether SIGCONT came since the last call (after a stop of any kind, or none).
  static bool TakeContinue();
  // Stops the process as SIGTSTP's default action does, returning when it is continued.
  static void StopHere();

  // What the fatal-signal handler writes to `outputFd`, and the modes it puts back on `modesFd`
  // (none when `modes` is null). The bytes are copied (at most 255 are kept). Disarm with
  // outputFd -1. The handler sees the old reset whole, none, or the new one whole; to change the
  // terminal together with it, do both inside a SignalFence.
  static void SetEmergencyReset(int outputFd, int modesFd, const termios* modes,
                                std::string_view bytes);
  // Runs the emergency reset now, as the fatal handler does; safe in a signal handler.
  static void EmergencyReset();

 private:
  static void OnSignal(int signo);
  static bool TakeFlag(volatile sig_atomic_t& flag);
  static void OnFatalSignal(int signo);

  int wakeRead_ = -1;
  static volatile sig_atomic_t pending_;
  static volatile sig_atomic_t endSignal_;
  static volatile sig_atomic_t resized_;
  static volatile sig_atomic_t stopped_;
  static volatile sig_atomic_t continued_;
};

// Holds back the fatal signals for as long as it lives; one that arrives meanwhile is delivered
// when the fence goes. A change of the terminal's state and of the emergency reset armed for it
// made inside a fence is one step for the fatal handler: it sees both or neither.
class SignalFence {
 public:
  SignalFence();
  ~SignalFence();
  SignalFence(const SignalFence&) = delete;
  SignalFence& operator=(const SignalFence&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tagsmith
