// Signals that meet at awkward moments: an end together with a resize, and a fatal signal while
// the terminal session is being set up or given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>

#include "base/program_end.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_session.h"
#include "tests/support/key_names.h"
#include "tests/support/pty_process.h"
#include "tests/support/screen_rows.h"
#include "tests/support/terminal_pty.h"

namespace tagsmith {
namespace {

using testing::ImageShowing;
using testing::Pty;

TerminalSettings Settings() {
  TerminalSettings settings;
  settings.painter.utf8 = true;
  return settings;
}

// What the device does next once the signals have arrived.
enum class Step { kReadKey, kProgress, kFlushThenReadKey, kFlushThenProgress };

// An end signal that arrives with a resize, in either order, ends the program at the next step
// that may end it, after the resize was followed; a key typed already does not hide it.
TEST(TerminalSignalsTest, AnEndArrivingWithAResizeIsNotLost) {
  struct Case {
    const char* what;
    int first, second;
    Step step;
    int status;
  };
  const Case cases[] = {
      {"resize, then TERM; a key is read", SIGWINCH, SIGTERM, Step::kReadKey, 143},
      {"TERM, then resize; a key is read", SIGTERM, SIGWINCH, Step::kReadKey, 143},
      {"resize, then HUP; progress", SIGWINCH, SIGHUP, Step::kProgress, 129},
      {"INT, then resize; progress", SIGINT, SIGWINCH, Step::kProgress, 130},
      {"resize, then TERM; a flush follows the resize, then a key", SIGWINCH, SIGTERM,
       Step::kFlushThenReadKey, 143},
      {"TERM, then resize; a flush, then progress", SIGTERM, SIGWINCH, Step::kFlushThenProgress,
       143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    TerminalDevice device(pty.slave(), pty.slave(), Settings());
    ScreenImage image = ImageShowing();
    device.Flush(image);
    pty.Drain();
    pty.Type("k");  // so that a lost end shows as a key read instead of a wait
    pty.Resize(30, 100);
    raise(c.first);
    raise(c.second);
    int status = -1;
    try {
      if (c.step == Step::kFlushThenReadKey || c.step == Step::kFlushThenProgress) {
        device.Flush(image);  // follows the resize; never ends the program
      }
      if (c.step == Step::kReadKey || c.step == Step::kFlushThenReadKey) {
        EXPECT_EQ(device.ReadKey(image), Key::Char('k')) << "the end was lost";
      } else {
        device.Progress(image);
      }
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    EXPECT_EQ(status, c.status);
  }
}

// A fatal signal from outside at any moment of a terminal session's start or end leaves the
// terminal's modes as they were before it: the emergency reset is armed before the modes change
// and disarmed only after they are back. The child starts and ends sessions without pause; the
// signal comes after a random delay, mostly while a write waits for the terminal, which the test
// only drains after the signal.
TEST(TerminalSignalsTest, AFatalSignalDuringTheSessionsStartOrEndRestoresTheModes) {
  constexpr int kTrials = 60;
  std::mt19937 random(20261224);
  int ended = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Pty pty;
    const termios before = pty.Modes();
    const int signo = trial % 2 == 0 ? SIGABRT : SIGSEGV;
    const long delayUs = std::uniform_int_distribution<long>(0, 3000)(random);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      SignalWatch watch;
      // The handlers are in place: the signal is meant for the sessions, not for their watch.
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) {
        TerminalSession session(pty.slave(), pty.slave(), Settings().painter);
      }
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      ADD_FAILURE() << "the child did not start";
      continue;
    }
    const timespec delay{0, delayUs * 1000};
    nanosleep(&delay, nullptr);
    kill(child, signo);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
      pty.Drain();  // lets a write the signal waits behind go on
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) usleep(1000);
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end on the signal";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << testing::DescribeStatus(status);
    ended += WIFSIGNALED(status) && WTERMSIG(status) == signo;
    const termios after = pty.Modes();
    EXPECT_TRUE(testing::SameModes(after, before))
        << "the terminal was left with other modes (raw: " << !(after.c_lflag & ICANON) << ")";
  }
  EXPECT_EQ(ended, kTrials);
}

}  // namespace
}  // namespace tagsmith
