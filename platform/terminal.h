#pragma once

#include <cstdint>
#include <string>

#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/key_decoder.h"
#include "platform/screen_painter.h"
#include "platform/signals.h"
#include "platform/terminal_session.h"

namespace tagsmith {

// How the terminal device works; FromEnvironment() reads it from the process.
struct TerminalSettings {
  PainterOptions painter;
  // A millisecond clock for the pacing of Progress; a coarse monotonic clock by default, which
  // costs a few nanoseconds a call.
  int64_t (*nowMs)() = nullptr;
  // How long after an ESC byte the next byte may come and still belong to the same key, in
  // milliseconds; after it the ESC is the Esc key.
  int escapeDelayMs = 25;

  // UTF-8 when the locale is (IsUtf8Locale); the Linux console's cursor sequence when TERM is
  // linux; the escape delay from ESCDELAY (milliseconds, as curses programs read it: a whole
  // number from 0 to kMaxEscapeDelayMs; anything else keeps the default).
  static TerminalSettings FromEnvironment(const Environment& environment);
  static constexpr int kMaxEscapeDelayMs = 10000;
};

// The console's device on a real terminal: shows the screen model in the terminal's top-left
// 80x25 cells and reads keys from it. Constructing it starts a TerminalSession (raw mode, the
// screen's colours, autowrap off, cursor hidden) and installs a SignalWatch; destroying it gives
// the terminal back with the last screen left in sight.
//
// A signal from outside whose default action ends a process (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// SIGUSR1, SIGALRM, ...: SignalWatch) ends the program at the next ReadKey or Progress by throwing
// ProgramEnd{128 + signal, ""}; the end of the input (the
// terminal is gone) ends it like SIGHUP. A terminal smaller than 80x25 shows a notice asking for
// more room instead of the screen until it is made larger; a resize is followed at once, also
// while a key is awaited. While the notice is shown no key answers: every key but Ctrl+C (which
// only ends the program) is dropped with the bell, so nothing is decided on a screen that cannot
// be seen; once the terminal is large enough the screen is painted again as it stands.
//
// A stop from outside (SIGTSTP) gives the terminal back as the end does and stops the program;
// when it is continued (SIGCONT) it takes the terminal again and paints the whole screen. A
// terminal that stops reading never holds the program: its output waits together with the
// signals, and an ending signal ends the program whatever the terminal does (TerminalOutput).
class TerminalDevice : public ConsoleDevice {
 public:
  TerminalDevice(int inputFd, int outputFd, TerminalSettings settings);
  ~TerminalDevice() override = default;

  // Paints, then waits for a key. A lone ESC is Esc after the escape delay without another byte.
  Key ReadKey(const ScreenImage& image) override;
  // Paints when the last paint is older than kProgressIntervalMs.
  void Progress(const ScreenImage& image) override;
  void Flush(const ScreenImage& image) override;
  void Bell() override;
  // Empties the decoder and the terminal's input queue.
  void DiscardTypeahead() override;

  // Gives the terminal back now, as the destructor does.
  void Restore() { session_.Restore(); }

  static constexpr int64_t kProgressIntervalMs = 40;

 private:
  void Paint(const ScreenImage& image);
  void Write(std::string_view bytes);
  // Follows a resize, and ends the program on a termination signal when `mayEnd`.
  void HandleSignals(const ScreenImage& image, bool mayEnd);
  [[noreturn]] void End(const ScreenImage& image, int signo);
  void ReadSize();
  // Whether the terminal is too small for the screen, so that the notice stands in its place.
  bool Small() const { return columns_ < kScreenColumns || rows_ < kScreenRows; }
  // Reads what the terminal sent; false when the input has ended.
  bool ReadInput();

  int input_;
  int output_;
  TerminalSettings settings_;
  SignalWatch signals_;
  TerminalSession session_;
  ScreenPainter painter_;
  KeyDecoder decoder_;
  std::string bytes_;  // the bytes of one paint, written at once
  int64_t lastPaintMs_ = 0;
  int columns_ = kScreenColumns;
  int rows_ = kScreenRows;
  bool noticeShown_ = false;
  bool gone_ = false;  // the terminal refused output
};

}  // namespace tagsmith
