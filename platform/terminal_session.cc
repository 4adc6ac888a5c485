#include "platform/terminal_session.h"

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

// The terminal's default foreground while the program runs: the light grey of the screen's cells.
// rxvt-unicode and mlterm draw the cursor in the default foreground, which at their black on white
// is black on the screen's black cells. OSC 110 gives the terminal its own back. The Linux console
// knows neither and would show them as text.
constexpr std::string_view kSetForeground = "\x1b]10;rgb:aaaa/aaaa/aaaa\a";
constexpr std::string_view kResetForeground = "\x1b]110\a";

std::string StartBytes(const PainterOptions& options) {
  std::string bytes(kStartBytes);
  if (!options.linuxConsole) bytes += kSetForeground;
  return bytes;
}

// The reset on the way out: default colours, the whole screen as scroll region (this homes the
// cursor, so it comes first), autowrap on, the terminal's own default foreground (except on the
// Linux console, which never had it set), the default cursor shape, the cursor shown, and the
// cursor where the shell's prompt goes: at the start of the program's cursor row when the cursor
// stands in column 1 there, else on the row below it. So the last screen stays in sight whole
// when the program left the cursor on a fresh row, as the original program's end did.
std::string ResetBytes(const PainterOptions& options, const ScreenPainter& painter, int row,
                       int column) {
  std::string bytes = "\x1b[0m\x1b[r\x1b[?7h";
  if (!options.linuxConsole) bytes += kResetForeground;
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

TerminalSession::TerminalSession(int inputFd, int outputFd, const PainterOptions& options,
                                 SignalWatch* signals)
    : input_(inputFd),
      out_(outputFd),
      signals_(signals),
      options_(options),
      painter_(options),
      startBytes_(StartBytes(options)),
      resetBytes_(ResetBytes(options, painter_, kScreenRows, kScreenColumns)) {
  static const bool atExitRegistered = std::atexit(RestoreAtExit) == 0;
  (void)atExitRegistered;

  if (tcgetattr(input_, &saved_) == 0) {
    haveSaved_ = true;
    raw_ = saved_;
    // Break and parity marks, 8th-bit stripping, CR/LF translation and XON/XOFF off: every
    // byte of a key arrives as it was sent, Ctrl+S and Ctrl+Q included.
    raw_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Output as written; the painter places every run itself.
    raw_.c_oflag &= ~OPOST;
    // No echo, no line editing, no signals from Ctrl+C, Ctrl+\ or Ctrl+Z, no Ctrl+V quoting.
    raw_.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_cflag &= ~(CSIZE | PARENB);
    raw_.c_cflag |= CS8;
    // A read returns as soon as one byte is there.
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
  }
  active_ = true;
  Take();
}

void TerminalSession::Take() {
  {
    // A fatal signal before the fence finds the terminal as it was; one inside it is delivered
    // once the reset for the new modes is armed.
    SignalFence fence;
    // TCSANOW, not TCSAFLUSH: keys typed before the start are kept for the first answer.
    if (haveSaved_ && tcsetattr(input_, TCSANOW, &raw_) != 0) haveSaved_ = false;
    SignalWatch::SetEmergencyReset(out_.fd(), input_, haveSaved_ ? &saved_ : nullptr, resetBytes_);
  }
  out_.Write(startBytes_, signals_);
}

void TerminalSession::GiveBack() {
  // The emergency reset stays armed until the modes are back: a fatal signal meanwhile still
  // restores them. A terminal that stopped reading gets what it takes of the reset within
  // kResetWaitMs, and the modes come back all the same.
  const bool written =
      out_.WriteWithin(ResetBytes(options_, painter_, endRow_, endColumn_), kResetWaitMs);
  SignalFence fence;
  if (haveSaved_) {
    // TCSADRAIN: the reset bytes reach the terminal first, and keys typed for the shell stay.
    // Where the terminal took not even the reset there is nothing to wait for: at once then,
    // and at once too when a signal cuts the wait short.
    if (!written || tcsetattr(input_, TCSADRAIN, &saved_) != 0) tcsetattr(input_, TCSANOW, &saved_);
  }
  SignalWatch::SetEmergencyReset(-1, -1, nullptr, {});
}

void TerminalSession::Restore() {
  if (!active_) return;
  active_ = false;
  if (suspended_) return;  // given back already
  GiveBack();
}

void TerminalSession::Suspend() {
  if (!active_ || suspended_) return;
  suspended_ = true;
  GiveBack();
}

void TerminalSession::Resume() {
  if (!active_) return;
  suspended_ = false;
  Take();
}

}  // namespace tagsmith
