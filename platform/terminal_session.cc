#include "platform/terminal_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/signals.h"

namespace tagsmith {
namespace {

// Normal colours, autowrap off, origin mode off (positions count from the screen's corner),
// cursor hidden.
constexpr std::string_view kStartBytes = "\x1b[0;37;40m\x1b[?7l\x1b[?6l\x1b[?25l";

// The reset on the way out: default colours, the whole screen as scroll region (this homes the
// cursor, so it comes first), autowrap on, the default cursor shape, the cursor shown, and the
// cursor where the shell's prompt goes: at the start of the program's cursor row when the cursor
// stands in column 1 there, else on the row below it. So the last screen stays in sight whole
// when the program left the cursor on a fresh row, as the original program's end did.
std::string ResetBytes(const ScreenPainter& painter, int row, int column) {
  std::string bytes = "\x1b[0m\x1b[r\x1b[?7h";
  bytes += painter.DefaultCursorShape();
  bytes += "\x1b[?25h";
  AppendCursorPosition(row, column == 1 ? 1 : std::min(column, kScreenColumns), bytes);
  if (column != 1) bytes += "\r\n";
  return bytes;
}

void RestoreAtExit() {
  SignalWatch::EmergencyReset();
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

TerminalSession::TerminalSession(int inputFd, int outputFd, const PainterOptions& options)
    : input_(inputFd),
      output_(outputFd),
      painter_(options),
      resetBytes_(ResetBytes(painter_, kScreenRows, kScreenColumns)) {
  static const bool atExitRegistered = std::atexit(RestoreAtExit) == 0;
  (void)atExitRegistered;

  {
    // A fatal signal before the fence finds the terminal as it was; one inside it is delivered
    // once the reset for the new modes is armed.
    SignalFence fence;
    if (tcgetattr(input_, &saved_) == 0) {
      termios raw = saved_;
      // Break and parity marks, 8th-bit stripping, CR/LF translation and XON/XOFF off: every
      // byte of a key arrives as it was sent, Ctrl+S and Ctrl+Q included.
      raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      // Output as written; the painter places every run itself.
      raw.c_oflag &= ~OPOST;
      // No echo, no line editing, no signals from Ctrl+C, Ctrl+\ or Ctrl+Z, no Ctrl+V quoting.
      raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw.c_cflag &= ~(CSIZE | PARENB);
      raw.c_cflag |= CS8;
      // A read returns as soon as one byte is there.
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      // TCSANOW, not TCSAFLUSH: keys typed before the start are kept for the first answer.
      haveSaved_ = tcsetattr(input_, TCSANOW, &raw) == 0;
    }
    SignalWatch::SetEmergencyReset(output_, input_, haveSaved_ ? &saved_ : nullptr, resetBytes_);
    active_ = true;
  }
  WriteAll(output_, kStartBytes);
}

void TerminalSession::Restore() {
  if (!active_) return;
  active_ = false;
  // The emergency reset stays armed until the modes are back: a fatal signal meanwhile still
  // restores them.
  WriteAll(output_, ResetBytes(painter_, endRow_, endColumn_));
  SignalFence fence;
  // TCSADRAIN: the reset bytes reach the terminal first, and keys typed for the shell stay.
  if (haveSaved_) tcsetattr(input_, TCSADRAIN, &saved_);
  SignalWatch::SetEmergencyReset(-1, -1, nullptr, {});
}

}  // namespace tagsmith
