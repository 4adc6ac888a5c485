#include "platform/lease_stop.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace tagsmith {
namespace {

volatile sig_atomic_t leaseFd = -1;
bool handlerInstalled = false;
struct sigaction before {};

void OnStop(int) {
  const int savedErrno = errno;
  GiveLeaseBackBeforeStop();
  // Then the stop itself, as SIGTSTP's default action; once the lease is given back the handler
  // has nothing more to do.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);
  errno = savedErrno;
}

}  // namespace

void NoteLease(int fd) {
  leaseFd = fd;
  struct sigaction now {};
  if (sigaction(SIGTSTP, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
  // A program that takes its own stops (the terminal's owner) gives the lease back in StopHere.
  struct sigaction ours {};
  ours.sa_handler = OnStop;
  sigemptyset(&ours.sa_mask);
  if (sigaction(SIGTSTP, &ours, &before) == 0) handlerInstalled = true;
}

void ForgetLease() {
  leaseFd = -1;
  if (!handlerInstalled) return;
  handlerInstalled = false;
  struct sigaction now {};
  // Put the default back only where the handler is still ours.
  if (sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler == OnStop)
    sigaction(SIGTSTP, &before, nullptr);
}

void GiveLeaseBackBeforeStop() {
  const int fd = leaseFd;
  if (fd < 0) return;
  leaseFd = -1;
  fcntl(fd, F_SETLEASE, F_UNLCK);
}

}  // namespace tagsmith
