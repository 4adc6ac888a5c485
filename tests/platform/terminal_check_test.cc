#include "platform/terminal_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

enum class Kind { kTerminal, kPipe, kNull, kFile };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kTerminal:
      return "a terminal";
    case Kind::kPipe:
      return "a pipe";
    case Kind::kNull:
      return "/dev/null";
    case Kind::kFile:
      return "a file";
  }
  return "?";
}

// Descriptors of each kind, closed when the set goes.
class Descriptors {
 public:
  Descriptors() {
    openpty(&master_, &slave_, nullptr, nullptr, nullptr);
    if (pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
    null_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    file_ = open(dir_.Write("file", "").c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Descriptors() {
    for (int fd : {master_, slave_, pipe_[0], pipe_[1], null_, file_})
      if (fd >= 0) close(fd);
  }
  int Input(Kind kind) const { return kind == Kind::kPipe ? pipe_[0] : Of(kind); }
  int Output(Kind kind) const { return kind == Kind::kPipe ? pipe_[1] : Of(kind); }

 private:
  int Of(Kind kind) const {
    return kind == Kind::kTerminal ? slave_ : kind == Kind::kNull ? null_ : file_;
  }

  testing::TempDir dir_;
  int master_ = -1, slave_ = -1, pipe_[2] = {-1, -1}, null_ = -1, file_ = -1;
};

TEST(TerminalCheck, TheProgramNeedsATerminalOnBothSidesThatPlacesTheCursor) {
  struct Case {
    Kind input, output;
    const char* term;
    std::string why;
  };
  const Case cases[] = {
      {Kind::kTerminal, Kind::kTerminal, "xterm", ""},
      {Kind::kTerminal, Kind::kTerminal, "linux", ""},
      {Kind::kTerminal, Kind::kTerminal, "", ""},
      {Kind::kTerminal, Kind::kTerminal, "dumb",
       "TERM is dumb, a terminal that cannot place the cursor"},
      {Kind::kPipe, Kind::kTerminal, "xterm", "standard input is not a terminal"},
      {Kind::kNull, Kind::kTerminal, "xterm", "standard input is not a terminal"},
      {Kind::kFile, Kind::kTerminal, "xterm", "standard input is not a terminal"},
      {Kind::kTerminal, Kind::kPipe, "xterm", "standard output is not a terminal"},
      {Kind::kTerminal, Kind::kFile, "xterm", "standard output is not a terminal"},
      {Kind::kTerminal, Kind::kNull, "dumb", "standard output is not a terminal"},
      {Kind::kPipe, Kind::kPipe, "xterm", "standard input and standard output are not a terminal"},
      {Kind::kNull, Kind::kFile, "dumb", "standard input and standard output are not a terminal"},
  };
  Descriptors fds;
  for (const Case& c : cases) {
    testing::FakeEnvironment environment;
    if (*c.term) environment.Set("TERM", c.term);
    EXPECT_EQ(WhyNoTerminal(fds.Input(c.input), fds.Output(c.output), environment), c.why)
        << "input " << Name(c.input) << ", output " << Name(c.output) << ", TERM=" << c.term;
  }
  EXPECT_EQ(WhyNoTerminal(-1, -1, testing::FakeEnvironment()),
            "standard input and standard output are not a terminal")
      << "closed descriptors";
}

TEST(TerminalCheck, TheLineSaysWhyAndWhatRunsWithout) {
  EXPECT_EQ(NoTerminalLine("standard input is not a terminal"),
            "tagsmith: standard input is not a terminal; the full-screen program needs a terminal "
            "(the options that 'tagsmith --help' lists run without one)\n");
}

}  // namespace
}  // namespace tagsmith
