#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/program_end.h"
#include "tests/support/fake_environment.h"
#include "tests/support/key_names.h"
#include "tests/support/screen_rows.h"
#include "tests/support/terminal_pty.h"
#include "tests/support/vterm_screen.h"

namespace tagsmith {
namespace {

using testing::ImageShowing;
using testing::Pty;

int64_t fakeNow = 1000;
int64_t FakeNow() {
  return fakeNow;
}

TerminalSettings Settings() {
  TerminalSettings settings;
  settings.painter.utf8 = true;
  settings.nowMs = FakeNow;
  return settings;
}

// The exit status ProgramEnd carries out of `call`; -1 when it returns without one.
template <typename F>
int EndStatus(F call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

TEST(TerminalTest, RawModeWhileRunningAndTheModesBackAfterwards) {
  Pty pty;
  termios before = pty.Modes();
  {
    TerminalDevice device(pty.slave(), pty.slave(), Settings());
    termios raw = pty.Modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | INLCR | IGNCR));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
  }
  termios after = pty.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(TerminalTest, ShowsTheScreenAndLeavesItInSightWithTheTerminalReset) {
  Pty pty;
  std::string bytes;
  {
    TerminalDevice device(pty.slave(), pty.slave(), Settings());
    ScreenImage image = ImageShowing("Hello \xb0\x01");
    device.Flush(image);
    bytes += pty.Drain();
    EXPECT_EQ(pty.vt.RowText(1).substr(0, 12), "Hello ░☺");
    EXPECT_FALSE(pty.vt.cursorVisible());
  }
  bytes += pty.Drain();
  EXPECT_NE(bytes.find("\x1b[?7l"), std::string::npos) << "autowrap off while running";
  for (std::string_view reset : {"\x1b[0m", "\x1b[r", "\x1b[?7h", "\x1b[0 q", "\x1b[?25h"}) {
    EXPECT_NE(bytes.find(reset), std::string::npos) << ::testing::PrintToString(reset);
  }
  EXPECT_EQ(bytes.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_TRUE(pty.vt.cursorVisible());
}

// The terminal's default foreground is the screen's light grey while the program holds the
// terminal (rxvt-unicode and mlterm draw the cursor in it, black at their black on white) and the
// terminal's own after every way of giving it back; the Linux console, which would show the
// sequences as text, gets neither.
TEST(TerminalTest, TheDefaultForegroundIsTheScreensGreyOnlyWhileTheTerminalIsHeld) {
  for (const bool linuxConsole : {false, true}) {
    SCOPED_TRACE(linuxConsole ? "TERM=linux" : "TERM=xterm");
    const std::string held = linuxConsole ? "" : "rgb:aaaa/aaaa/aaaa";
    PainterOptions options = Settings().painter;
    options.linuxConsole = linuxConsole;
    Pty pty;
    std::string bytes;
    {
      TerminalSession session(pty.slave(), pty.slave(), options);
      bytes += pty.Drain();
      EXPECT_EQ(pty.vt.defaultForeground(), held) << "at the start";
      session.Suspend();
      bytes += pty.Drain();
      EXPECT_EQ(pty.vt.defaultForeground(), "") << "given back for a stop";
      session.Resume();
      bytes += pty.Drain();
      EXPECT_EQ(pty.vt.defaultForeground(), held) << "taken again after the continue";
      session.Restore();
      bytes += pty.Drain();
      EXPECT_EQ(pty.vt.defaultForeground(), "") << "restored";
    }
    {
      TerminalSession session(pty.slave(), pty.slave(), options);
      bytes += pty.Drain();
      EXPECT_EQ(pty.vt.defaultForeground(), held) << "a second session";
    }
    bytes += pty.Drain();
    EXPECT_EQ(pty.vt.defaultForeground(), "") << "at the end of the session";
    if (linuxConsole) {
      EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << "an OSC string";
    }
  }
}

// Where the shell's prompt goes after the last screen: on the program's cursor row when the
// cursor stands in column 1 there (a fresh row), else on the row below, the screen moving up by
// one row when that is below row 25.
TEST(TerminalTest, PromptGoesOnTheFreshRowTheProgramLeftTheCursorOn) {
  struct Case {
    const char* what;
    int cursorRow, cursorColumn;
    int row25Now;  // where the program's row 25 stands afterwards
    int promptRow;
  };
  const Case cases[] = {
      {"after the line end of the last answer", 2, 1, 25, 2},
      {"inside a row", 10, 5, 25, 11},
      {"inside row 25", 25, 7, 24, 25},
      {"behind column 80 of row 24", 24, 80, 25, 25},
      {"a fresh row 25", 25, 1, 25, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    {
      TerminalDevice device(pty.slave(), pty.slave(), Settings());
      ScreenImage image = ImageShowing("Change more flags ? N");
      image.cells[1].fill('s');
      image.cells[24].fill('z');
      image.cursorRow = c.cursorRow;
      image.cursorColumn = c.cursorColumn;
      device.Flush(image);
    }
    pty.Drain();
    // Nothing else moved: the last screen stays in sight above the prompt.
    if (c.row25Now == 25) {
      EXPECT_EQ(pty.vt.RowText(1).substr(0, 21), "Change more flags ? N");
    }
    EXPECT_EQ(pty.vt.RowText(c.row25Now - 23), std::string(80, 's'));
    EXPECT_EQ(pty.vt.RowText(c.row25Now), std::string(80, 'z'));
    EXPECT_EQ(pty.vt.cursorRow(), c.promptRow);
    EXPECT_EQ(pty.vt.cursorColumn(), 1);
  }
}

TEST(TerminalTest, ReadsTypedKeysInOrderAfterPainting) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  pty.Type("a\xc3\xa9\x1b[D\x1b[3~\x03\r");
  ScreenImage image = ImageShowing("Prompt? ");
  EXPECT_EQ(device.ReadKey(image), Key::Char('a'));
  EXPECT_EQ(pty.Drain().empty(), false) << "painted before the key was taken";
  EXPECT_EQ(pty.vt.RowText(1).substr(0, 8), "Prompt? ");
  EXPECT_EQ(device.ReadKey(image), Key::Char(130));
  EXPECT_EQ(device.ReadKey(image).code, KeyCode::kLeft);
  EXPECT_EQ(device.ReadKey(image).code, KeyCode::kDelete);
  EXPECT_EQ(device.ReadKey(image).code, KeyCode::kBreak);
  EXPECT_EQ(device.ReadKey(image).code, KeyCode::kEnter);
}

TEST(TerminalTest, ALoneEscIsEscAfterTheDelay) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  pty.Type("\x1b");
  EXPECT_EQ(device.ReadKey(ImageShowing("")).code, KeyCode::kEscape);
}

TEST(TerminalTest, AnUntypableCharacterRingsTheBellAndIsDropped) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  ScreenImage image = ImageShowing("");
  device.Flush(image);
  pty.Drain();
  pty.Type("\xe2\x82\xacx");  // the euro sign, then x
  EXPECT_EQ(device.ReadKey(image), Key::Char('x'));
  EXPECT_EQ(pty.Drain(), "\a");
}

TEST(TerminalTest, DiscardTypeaheadThrowsAwayWaitingKeys) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  pty.Type("abc\x1b[");
  pollfd in{pty.slave(), POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 5000), 1);
  device.DiscardTypeahead();
  pty.Type("z");
  EXPECT_EQ(device.ReadKey(ImageShowing("")), Key::Char('z'));
}

TEST(TerminalTest, ProgressPaintsOnlyWhenTheLastPaintIsOldEnough) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  device.Flush(ImageShowing("Record # 1"));
  pty.Drain();
  device.Progress(ImageShowing("Record # 2"));
  EXPECT_EQ(pty.Drain(), "") << "painted " << TerminalDevice::kProgressIntervalMs - 1 << " ms ago";
  fakeNow += TerminalDevice::kProgressIntervalMs - 1;
  device.Progress(ImageShowing("Record # 3"));
  EXPECT_EQ(pty.Drain(), "");
  fakeNow += 1;
  device.Progress(ImageShowing("Record # 4"));
  EXPECT_EQ(pty.Drain(), "\x1b[1;10H4");
  device.Progress(ImageShowing("Record # 5"));
  EXPECT_EQ(pty.Drain(), "");
  device.Flush(ImageShowing("Record # 5"));
  pty.Drain();
  EXPECT_EQ(pty.vt.RowText(1).substr(0, 10), "Record # 5") << "Flush paints at once";
}

struct SignalCase {
  int signo;
  int status;
};

TEST(TerminalTest, ATerminationSignalEndsAtTheNextKeyOrProgress) {
  for (SignalCase c : {SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}, SignalCase{SIGHUP, 129},
                       SignalCase{SIGQUIT, 131}}) {
    SCOPED_TRACE(strsignal(c.signo));
    Pty pty;
    termios before = pty.Modes();
    {
      TerminalDevice device(pty.slave(), pty.slave(), Settings());
      ScreenImage image = ImageShowing("working");
      raise(c.signo);
      device.Flush(image);  // never ends the program
      EXPECT_EQ(EndStatus([&] { device.Progress(image); }), c.status);
      EXPECT_EQ(EndStatus([&] { device.ReadKey(image); }), c.status);
    }
    EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
  }
}

TEST(TerminalTest, ASignalWakesAWaitForAKey) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);  // to any thread: the wake pipe reaches the waiting one
  });
  int status = EndStatus([&] { device.ReadKey(ImageShowing("waiting")); });
  sender.join();
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(TerminalTest, TheEndOfTheInputEndsLikeAHangup) {
  {
    Pty pty;
    TerminalDevice device(pty.slave(), pty.slave(), Settings());
    pty.Hangup();
    EXPECT_EQ(EndStatus([&] { device.ReadKey(ImageShowing("")); }), 128 + SIGHUP) << "hung up";
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  int null = open("/dev/null", O_WRONLY);
  {
    TerminalDevice device(fds[0], null, Settings());
    EXPECT_EQ(EndStatus([&] { device.ReadKey(ImageShowing("")); }), 128 + SIGHUP) << "end of file";
  }
  close(fds[0]);
  close(null);
}

TEST(TerminalTest, ASmallTerminalShowsTheNoticeUntilItIsLargeEnough) {
  Pty pty;
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  ScreenImage image = ImageShowing("the screen");
  device.Flush(image);
  pty.Drain();

  pty.Resize(20, 60);
  raise(SIGWINCH);
  image.cells[1][0] = '2';  // the model goes on
  device.Flush(image);
  std::string notice = pty.Drain();
  EXPECT_NE(notice.find("at least 80x25"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("the screen"), std::string::npos);
  device.Flush(image);
  EXPECT_EQ(pty.Drain(), "") << "the notice once";

  // Made larger while a key is awaited: the wait wakes and the screen is back at once.
  std::thread typist([&] {
    pty.Resize(30, 100);
    kill(getpid(), SIGWINCH);
    pty.DrainUntil("the screen");
    pty.Type("k");
  });
  int status = EndStatus([&] { EXPECT_EQ(device.ReadKey(image), Key::Char('k')); });
  typist.join();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(pty.vt.RowText(1).substr(0, 10), "the screen");
  EXPECT_EQ(pty.vt.RowText(2).substr(0, 1), "2");
}

TEST(TerminalTest, UnderTheNoticeNoKeyAnswers) {
  Pty pty(24, 80);  // the size most terminals open at
  TerminalDevice device(pty.slave(), pty.slave(), Settings());
  ScreenImage image = ImageShowing(" Enter <Y> if this is correct, <N> to abort:  ? ");
  image.cursorVisible = true;
  image.cursorColumn = 49;
  device.Flush(image);
  EXPECT_NE(pty.Drain().find("at least 80x25"), std::string::npos);

  // Typed under the notice: dropped with the bell; Ctrl+C, which only ends, still comes.
  pty.Type("y\r\x1b[D\x03");
  EXPECT_EQ(device.ReadKey(image).code, KeyCode::kBreak);
  EXPECT_EQ(pty.Drain(), "\a\a\a");

  // Large enough again: the screen comes back as it stands, and keys count again.
  pty.Type("n");
  std::thread typist([&] {
    pty.DrainUntil("\a");
    pty.Resize(25, 80);
    kill(getpid(), SIGWINCH);
    pty.DrainUntil("Enter <Y>");
    pty.Type("y");
  });
  Key key;
  int status = EndStatus([&] { key = device.ReadKey(image); });
  typist.join();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(key, Key::Char('y'));
  EXPECT_EQ(pty.vt.RowText(1).substr(0, 48), " Enter <Y> if this is correct, <N> to abort:  ? ");
  EXPECT_EQ(pty.vt.RowText(2).find_first_not_of(' '), std::string::npos) << "no notice left";
  EXPECT_TRUE(pty.vt.cursorVisible());
  EXPECT_EQ(pty.vt.cursorRow(), 1);
  EXPECT_EQ(pty.vt.cursorColumn(), 49);
}

TEST(TerminalTest, EscapeDelayComesFromEscdelay) {
  struct Case {
    const char* value;  // nullptr: not set
    int delayMs;
  };
  const Case cases[] = {
      {nullptr, 25}, {"", 25},   {"0", 0},         {"100", 100}, {"10000", 10000},
      {"10001", 25}, {"-5", 25}, {"abc", 25},      {"12ms", 25}, {" 50", 25},
      {"+50", 25},   {"007", 7}, {"99999999", 25},
  };
  for (const Case& c : cases) {
    testing::FakeEnvironment environment;
    if (c.value != nullptr) environment.Set("ESCDELAY", c.value);
    EXPECT_EQ(TerminalSettings::FromEnvironment(environment).escapeDelayMs, c.delayMs)
        << "ESCDELAY=" << (c.value ? c.value : "(unset)");
  }
}

TEST(TerminalTest, ASlowArrowKeyIsStillAnArrowWithinTheEscapeDelay) {
  Pty pty;
  TerminalSettings settings = Settings();
  settings.escapeDelayMs = 5000;  // a slow link
  TerminalDevice device(pty.slave(), pty.slave(), settings);
  // The rest of the sequence comes well after the default delay but within this one.
  std::thread link([&] {
    pty.Type("\x1b");
    for (int queued = 1; queued > 0; ioctl(pty.slave(), FIONREAD, &queued))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.Type("[D");
  });
  const Key key = device.ReadKey(ImageShowing(""));
  link.join();
  EXPECT_EQ(key.code, KeyCode::kLeft);
}

// Runs `body` in a child process on `pty` and returns its wait status.
template <typename F>
int InChild(F body) {
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(TerminalTest, FatalSignalsAndExitRestoreTheTerminal) {
  struct Way {
    const char* what;
    void (*end)();
  };
  const Way ways[] = {
      {"abort", [] { abort(); }},
      {"segmentation fault", [] { raise(SIGSEGV); }},
      {"exit without unwinding", [] { exit(3); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    Pty pty;
    termios before = pty.Modes();
    int status = InChild([&] {
      static TerminalDevice* device = new TerminalDevice(pty.slave(), pty.slave(), Settings());
      device->Flush(ImageShowing("crashing"));
      way.end();
    });
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 3)) << status;
    EXPECT_EQ(pty.Modes().c_lflag, before.c_lflag);
    std::string bytes = pty.Drain();
    EXPECT_NE(bytes.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
    EXPECT_TRUE(pty.vt.cursorVisible());
    EXPECT_NE(bytes.find("\x1b]10;"), std::string::npos) << "the default foreground was set";
    EXPECT_EQ(pty.vt.defaultForeground(), "") << "and is the terminal's own again";
  }
}

}  // namespace
}  // namespace tagsmith
