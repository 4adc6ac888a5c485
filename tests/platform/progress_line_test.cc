// The progress line of a pass without a screen, on a pipe that stands for standard error, with a
// clock the test sets: when it shows, how often, what it says, and that it goes again.
#include "platform/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace tagsmith {
namespace {

int64_t now = 0;
int64_t Clock() {
  return now;
}

// A pipe whose far end the test reads.
class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int writeEnd() const { return fds_[1]; }
  std::string Take() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  int fds_[2];
};

TEST(ProgressLine, ShowsAfterASecondAtMostTenTimesASecondAndIsErased) {
  Pipe pipe;
  now = 5000;
  ProgressLine progress(pipe.writeEnd(), true, Clock);
  struct Step {
    int64_t at;  // ms after the start
    uint64_t done;
    std::string shown;  // what reaches the terminal
  };
  const Step steps[] = {
      {0, 0, ""},
      {999, 1000, ""},  // a pass shorter than a second shows nothing
      {1000, 2000, "\rtagsmith: 2000 of 8000 records (25%)\x1b[K"},
      {1050, 3000, ""},  // too soon after the last
      {1099, 3500, ""},
      {1100, 4000, "\rtagsmith: 4000 of 8000 records (50%)\x1b[K"},
      {1500, 7999, "\rtagsmith: 7999 of 8000 records (99%)\x1b[K"},
      {1700, 8000, "\rtagsmith: 8000 of 8000 records (100%)\x1b[K"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.at) + " ms");
    now = 5000 + step.at;
    progress.Update(step.done, 8000);
    EXPECT_EQ(pipe.Take(), step.shown);
  }
  progress.Erase();
  EXPECT_EQ(pipe.Take(), "\r\x1b[K");
  progress.Erase();
  EXPECT_EQ(pipe.Take(), "") << "erased twice";
}

TEST(ProgressLine, NothingOnWhatIsNoTerminalAndNothingToEraseWhenNothingWasShown) {
  Pipe pipe;
  now = 0;
  {
    ProgressLine progress(pipe.writeEnd(), false, Clock);
    for (now = 0; now < 5000; now += 50) progress.Update(static_cast<uint64_t>(now), 5000);
    progress.Erase();
  }
  EXPECT_EQ(pipe.Take(), "");
  // The pipe is no terminal: the plain constructor finds that out itself.
  {
    now = 0;
    ProgressLine progress(pipe.writeEnd(), Clock);
    now = 10000;
    progress.Update(1, 2);
  }
  EXPECT_EQ(pipe.Take(), "");
  // Shown on a terminal but never erased by hand: its end erases it.
  {
    now = 0;
    ProgressLine progress(pipe.writeEnd(), true, Clock);
    now = 2000;
    progress.Update(1, 2);
    EXPECT_EQ(pipe.Take(), "\rtagsmith: 1 of 2 records (50%)\x1b[K");
  }
  EXPECT_EQ(pipe.Take(), "\r\x1b[K");
}

// A terminal that takes nothing (here a full pipe) never holds the pass up: the updates are left
// out and the end waits only a moment. Run in a child that an alarm ends, so a wait fails the
// test instead of hanging it.
TEST(ProgressLine, AStalledTerminalNeverHoldsThePassUp) {
  const std::optional<int> outcome = testing::RunInChild([] {
    alarm(10);
    Pipe pipe;
    const std::string fill(65536, 'x');
    while (write(pipe.writeEnd(), fill.data(), fill.size()) > 0) {
    }
    now = 0;
    ProgressLine progress(pipe.writeEnd(), true, Clock);
    for (now = 1000; now < 100000; now += 100) progress.Update(1, 2);
    progress.Erase();
    return 7;
  });
  EXPECT_EQ(outcome, std::optional<int>(7)) << "the progress line waited for the terminal";
}

TEST(ProgressLine, Texts) {
  const std::pair<std::pair<uint64_t, uint64_t>, std::string> cases[] = {
      {{0, 0}, "tagsmith: 0 records"},
      {{12, 0}, "tagsmith: 12 records"},
      {{0, 1000000}, "tagsmith: 0 of 1000000 records (0%)"},
      {{999999, 1000000}, "tagsmith: 999999 of 1000000 records (99%)"},
      {{1000001, 1000000}, "tagsmith: 1000001 of 1000000 records (100%)"},
  };
  for (const auto& [counts, text] : cases)
    EXPECT_EQ(ProgressLine::Text(counts.first, counts.second), text);
}

}  // namespace
}  // namespace tagsmith
