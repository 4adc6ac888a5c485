#include "platform/signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/lease_stop.h"

namespace tagsmith {

volatile sig_atomic_t SignalWatch::pending_ = 0;
volatile sig_atomic_t SignalWatch::endSignal_ = 0;
volatile sig_atomic_t SignalWatch::resized_ = 0;
volatile sig_atomic_t SignalWatch::stopped_ = 0;
volatile sig_atomic_t SignalWatch::continued_ = 0;

namespace {

// The signals from outside whose default action ends the process: each ends the program as
// SIGTERM does, between two of its steps, with the terminal given back. The real-time signals,
// which also end a process by default, are added at run time (their numbers are not constants).
constexpr int kEndSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT,
};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

int wakeWrite = -1;

// What the fatal handler needs, in plain storage that a signal handler may read.
volatile sig_atomic_t emergencyFd = -1;
int emergencyModesFd = -1;
termios emergencyModes;
bool emergencyHaveModes = false;
char emergencyBytes[256];
size_t emergencyLength = 0;

// The actions in force before the watch, by signal number, for those it changes and gives back.
struct sigaction previous[NSIG];
bool changed[NSIG];

// Every signal that ends the program as SIGTERM does.
template <typename F>
void ForEachEndSignal(F f) {
  for (int signo : kEndSignals) f(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) f(signo);
}

// Installs `handler` for `signo`; the action before is kept to be given back when `giveBack`.
void Install(int signo, void (*handler)(int), int flags, bool giveBack = true) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // never SA_RESTART: a waiting read must return
  sigaction(signo, &action, giveBack ? &previous[signo] : nullptr);
  changed[signo] = giveBack;
}

}  // namespace

SignalWatch::SignalWatch(bool takeStops) {
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wakeRead_ = fds[0];
    wakeWrite = fds[1];
  }
  pending_ = 0;
  endSignal_ = 0;
  resized_ = 0;
  stopped_ = 0;
  continued_ = 0;
  ForEachEndSignal([](int signo) { Install(signo, OnSignal, 0); });
  Install(SIGWINCH, OnSignal, 0);
  if (takeStops) {
    // A stop from outside (raw mode makes Ctrl+Z a key) gives the terminal back before the
    // process stops; a continue takes it again and repaints the screen.
    Install(SIGTSTP, OnSignal, 0);
    Install(SIGCONT, OnSignal, 0);
  }
  // A write beyond the file size limit (ulimit -f) then fails with EFBIG, an error the program
  // reports and ends on, instead of killing it with the terminal still raw and a record cut. It
  // stays ignored after the watch, until the process ends: the last message, below the screen,
  // is written after the terminal is given back.
  Install(SIGXFSZ, SIG_IGN, 0, /*giveBack=*/false);
  // A terminal or pipe whose reader is gone refuses writes (EPIPE), which ends the program as a
  // hung-up terminal does, instead of killing it with the terminal raw. Ignored to the end too.
  Install(SIGPIPE, SIG_IGN, 0, /*giveBack=*/false);
  for (int signo : kFatalSignals) Install(signo, OnFatalSignal, SA_RESETHAND);
}

SignalWatch::~SignalWatch() {
  for (int signo = 1; signo < NSIG; ++signo) {
    if (changed[signo]) sigaction(signo, &previous[signo], nullptr);
    changed[signo] = false;
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite >= 0) close(wakeWrite);
  wakeRead_ = wakeWrite = -1;
}

void SignalWatch::DrainWake() {
  char bytes[64];
  while (wakeRead_ >= 0 && read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
}

bool SignalWatch::TakeFlag(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  // Cleared first and set again from what is there: a signal that arrives in between sets it
  // anew itself, so an end that comes with a resize or a stop is never forgotten.
  pending_ = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (endSignal_ != 0 || resized_ != 0 || stopped_ != 0 || continued_ != 0) pending_ = 1;
  return true;
}

bool SignalWatch::TakeResize() {
  return TakeFlag(resized_);
}

bool SignalWatch::TakeStop() {
  return TakeFlag(stopped_);
}

bool SignalWatch::TakeContinue() {
  return TakeFlag(continued_);
}

void SignalWatch::StopHere() {
  // A lease held meanwhile would keep the board's opens of the file waiting.
  GiveLeaseBackBeforeStop();
  // SIGTSTP's own action for once: the process stops (unless its process group is orphaned,
  // which the system does not stop), and goes on here after SIGCONT.
  struct sigaction ours;
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
  raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

void SignalWatch::OnSignal(int signo) {
  int savedErrno = errno;
  if (signo == SIGWINCH) {
    resized_ = 1;
  } else if (signo == SIGTSTP) {
    stopped_ = 1;
  } else if (signo == SIGCONT) {
    continued_ = 1;
  } else if (endSignal_ == 0) {
    endSignal_ = signo;
  }
  pending_ = 1;
  if (wakeWrite >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);  // a full pipe wakes anyway
  }
  errno = savedErrno;
}

void SignalWatch::SetEmergencyReset(int outputFd, int modesFd, const termios* modes,
                                    std::string_view bytes) {
  emergencyFd = -1;  // disarmed while the copy is made
  // The compiler keeps the copy's plain stores between the two stores of the armed descriptor:
  // a handler running in between finds the reset disarmed, never half copied.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  emergencyModesFd = modesFd;
  emergencyHaveModes = modes != nullptr;
  if (modes) emergencyModes = *modes;
  emergencyLength = std::min(bytes.size(), sizeof emergencyBytes - 1);
  if (emergencyLength > 0) std::memcpy(emergencyBytes, bytes.data(), emergencyLength);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  emergencyFd = outputFd;
}

void SignalWatch::EmergencyReset() {
  int fd = emergencyFd;
  if (fd < 0) return;
  emergencyFd = -1;                                     // once only
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the copy is read after the check
  size_t done = 0;
  while (done < emergencyLength) {
    ssize_t n = write(fd, emergencyBytes + done, emergencyLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (emergencyHaveModes) tcsetattr(emergencyModesFd, TCSANOW, &emergencyModes);
}

SignalFence::SignalFence() {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int signo : kFatalSignals) sigaddset(&fatal, signo);
  pthread_sigmask(SIG_BLOCK, &fatal, &previous_);
}

SignalFence::~SignalFence() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalWatch::OnFatalSignal(int signo) {
  EmergencyReset();
  // SA_RESETHAND put back the default action; the signal is delivered again on return (a fault
  // repeats itself) or by this raise.
  raise(signo);
}

}  // namespace tagsmith
