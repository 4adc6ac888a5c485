// Which signals the watch takes, and what it leaves behind: each case runs in a child, so the
// test program's own signal actions never change.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/signals.h"
#include "tests/support/child_process.h"

namespace tagsmith {
namespace {

using testing::RunInChild;

enum class Action { kDefault, kIgnored, kWatched };

Action ActionOf(int signo) {
  struct sigaction now {};
  sigaction(signo, nullptr, &now);
  if (now.sa_handler == SIG_DFL) return Action::kDefault;
  if (now.sa_handler == SIG_IGN) return Action::kIgnored;
  return Action::kWatched;
}

const char* Name(Action action) {
  switch (action) {
    case Action::kDefault:
      return "default";
    case Action::kIgnored:
      return "ignored";
    case Action::kWatched:
      return "watched";
  }
  return "?";
}

TEST(SignalWatchTest, TakesTheEndingSignalsAndStopsOnlyWhenAsked) {
  struct Case {
    const char* name;
    int signo;
    Action plain;      // SignalWatch()
    Action stops;      // SignalWatch(/*takeStops=*/true)
    Action afterward;  // once the watch is gone
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGHUP", SIGHUP, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGUSR1", SIGUSR1, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGALRM", SIGALRM, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGXCPU", SIGXCPU, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGPWR", SIGPWR, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGRTMIN", SIGRTMIN, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGRTMAX", SIGRTMAX, Action::kWatched, Action::kWatched, Action::kDefault},
      {"SIGSEGV", SIGSEGV, Action::kWatched, Action::kWatched, Action::kDefault},
      // Ignored to the end of the process: the last message comes after the watch.
      {"SIGPIPE", SIGPIPE, Action::kIgnored, Action::kIgnored, Action::kIgnored},
      {"SIGXFSZ", SIGXFSZ, Action::kIgnored, Action::kIgnored, Action::kIgnored},
      // Stops are the terminal's owner's to take; without one a stop is a stop.
      {"SIGTSTP", SIGTSTP, Action::kDefault, Action::kWatched, Action::kDefault},
      {"SIGCONT", SIGCONT, Action::kDefault, Action::kWatched, Action::kDefault},
  };
  for (const Case& c : cases) {
    for (const bool takeStops : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (takeStops ? " with stops taken" : ""));
      const std::optional<int> seen = RunInChild([&] {
        signal(c.signo, SIG_DFL);
        Action during;
        {
          SignalWatch watch(takeStops);
          during = ActionOf(c.signo);
        }
        return static_cast<int>(during) * 10 + static_cast<int>(ActionOf(c.signo));
      });
      ASSERT_TRUE(seen.has_value());
      const Action during = static_cast<Action>(*seen / 10);
      const Action after = static_cast<Action>(*seen % 10);
      EXPECT_STREQ(Name(during), Name(takeStops ? c.stops : c.plain));
      EXPECT_STREQ(Name(after), Name(c.afterward));
    }
  }
}

// Two ending signals: the first one ends the program, and its number is the exit status.
TEST(SignalWatchTest, TheFirstEndingSignalWinsOverALaterOne) {
  const std::optional<int> first = RunInChild([] {
    SignalWatch watch;
    raise(SIGTERM);
    raise(SIGUSR1);
    return SignalWatch::EndSignal();
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, SIGTERM);
}

}  // namespace
}  // namespace tagsmith
