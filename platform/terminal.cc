#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error_trap.h"
#include "platform/coarse_clock.h"
#include "platform/utf8_locale.h"

namespace tagsmith {

TerminalSettings TerminalSettings::FromEnvironment(const Environment& environment) {
  TerminalSettings settings;
  settings.painter.utf8 = IsUtf8Locale(environment);
  settings.painter.linuxConsole = environment.Get("TERM") == "linux";
  const std::string delay = environment.Get("ESCDELAY");
  if (!delay.empty() && delay.size() <= 5 &&
      delay.find_first_not_of("0123456789") == std::string::npos &&
      std::stoi(delay) <= kMaxEscapeDelayMs)
    settings.escapeDelayMs = std::stoi(delay);
  return settings;
}

TerminalDevice::TerminalDevice(int inputFd, int outputFd, TerminalSettings settings)
    : input_(inputFd),
      output_(outputFd),
      settings_(settings),
      signals_(/*takeStops=*/true),
      session_(inputFd, outputFd, settings.painter, &signals_),
      painter_(settings.painter),
      decoder_(settings.painter.utf8) {
  if (settings_.nowMs == nullptr) settings_.nowMs = CoarseMonotonicMs;
  ReadSize();
}

void TerminalDevice::ReadSize() {
  winsize size{};
  if (ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = size.ws_col;
    rows_ = size.ws_row;
  } else {
    // Not a terminal, or one that does not know its size: take it as large enough.
    columns_ = kScreenColumns;
    rows_ = kScreenRows;
  }
}

void TerminalDevice::Write(std::string_view bytes) {
  if (gone_ || bytes.empty()) return;
  // A write stopped by an ending signal leaves the rest unwritten: the program ends at the next
  // look at its signals.
  if (session_.output().Write(bytes, &signals_) == TerminalOutput::Outcome::kGone) gone_ = true;
}

void TerminalDevice::Paint(const ScreenImage& image) {
  bytes_.clear();
  if (Small()) {
    // The model goes on underneath; it is shown in full once there is room.
    if (!noticeShown_) painter_.PaintNotice(columns_, rows_, bytes_);
    noticeShown_ = true;
  } else {
    noticeShown_ = false;
    painter_.Paint(image, bytes_);
    session_.SetEndCursor(image.cursorRow, image.cursorColumn);
  }
  Write(bytes_);
  lastPaintMs_ = settings_.nowMs();
}

void TerminalDevice::End(const ScreenImage& image, int signo) {
  Paint(image);
  ErrorTrap::EndBySignal(signo);
}

void TerminalDevice::HandleSignals(const ScreenImage& image, bool mayEnd) {
  if (!SignalWatch::Pending()) return;
  signals_.DrainWake();
  if (SignalWatch::TakeStop() && SignalWatch::EndSignal() == 0) {
    // Stopped from outside: the terminal is given back first, so the shell finds it as it left
    // it. SIGCONT, which lets the process go on, is taken next.
    session_.Suspend();
    SignalWatch::StopHere();
  }
  if (SignalWatch::TakeContinue()) {
    // Whoever had the terminal meanwhile may have changed its modes and its screen: raw mode
    // again, and the whole screen painted afresh, at its size now.
    session_.Resume();
    ReadSize();
    painter_.Invalidate();
    noticeShown_ = false;
    Paint(image);
  }
  if (SignalWatch::TakeResize()) {
    ReadSize();
    painter_.Invalidate();
    noticeShown_ = false;
    Paint(image);
  }
  if (mayEnd && SignalWatch::EndSignal() != 0) End(image, SignalWatch::EndSignal());
}

bool TerminalDevice::ReadInput() {
  char bytes[4096];
  ssize_t n = read(input_, bytes, sizeof bytes);
  if (n > 0) {
    decoder_.Feed(std::string_view(bytes, static_cast<size_t>(n)));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;  // end of file, or EIO from a terminal that hung up
}

Key TerminalDevice::ReadKey(const ScreenImage& image) {
  HandleSignals(image, true);
  if (gone_) End(image, SIGHUP);
  Paint(image);
  bool quiet = false;
  for (;;) {
    KeyDecoder::Result result = decoder_.Next(quiet);
    quiet = false;
    if (result.outcome == KeyDecoder::Outcome::kKey) {
      // Under the notice the question cannot be seen: only Ctrl+C, which decides nothing, counts.
      if (!Small() || result.key.code == KeyCode::kBreak) return result.key;
      Bell();
      continue;
    }
    if (result.outcome == KeyDecoder::Outcome::kDropped) {
      Bell();
      continue;
    }
    pollfd fds[2] = {{input_, POLLIN, 0}, {signals_.wakeFd(), POLLIN, 0}};
    int ready = poll(fds, signals_.wakeFd() >= 0 ? 2 : 1,
                     decoder_.waiting() ? settings_.escapeDelayMs : -1);
    int pollError = errno;
    HandleSignals(image, true);
    if (ready < 0) {
      if (pollError == EINTR) continue;
      End(image, SIGHUP);
    }
    if (ready == 0) {
      quiet = true;  // nothing followed the ESC or the partial sequence
      continue;
    }
    if (fds[0].revents != 0 && !ReadInput()) End(image, SIGHUP);
    if (gone_) End(image, SIGHUP);
  }
}

void TerminalDevice::Progress(const ScreenImage& image) {
  if (SignalWatch::Pending()) HandleSignals(image, true);
  if (settings_.nowMs() - lastPaintMs_ < kProgressIntervalMs) return;
  if (gone_) End(image, SIGHUP);
  Paint(image);
}

void TerminalDevice::Flush(const ScreenImage& image) {
  HandleSignals(image, false);
  Paint(image);
}

void TerminalDevice::Bell() {
  Write("\a");
}

void TerminalDevice::DiscardTypeahead() {
  decoder_.Clear();
  tcflush(input_, TCIFLUSH);
}

}  // namespace tagsmith
