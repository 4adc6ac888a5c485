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

  // UTF-8 when the locale is (IsUtf8Locale); the Linux console's cursor sequence when TERM is
  // linux.
  static TerminalSettings FromEnvironment(const Environment& environment);
};

// The console's device on a real terminal: shows the screen model in the terminal's top-left
// 80x25 cells and reads keys from it. Constructing it starts a TerminalSession (raw mode, the
// screen's colours, autowrap off, cursor hidden) and installs a SignalWatch; destroying it gives
// the terminal back with the last screen left in sight.
//
// A termination signal from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the program at the
// next ReadKey or Progress by throwing ProgramEnd{128 + signal, ""}; the end of the input (the
// terminal is gone) ends it like SIGHUP. A terminal smaller than 80x25 shows a notice asking for
// more room instead of the screen until it is made larger; a resize is followed at once, also
// while a key is awaited.
class TerminalDevice : public ConsoleDevice {
 public:
  TerminalDevice(int inputFd, int outputFd, TerminalSettings settings);
  ~TerminalDevice() override = default;

  // Paints, then waits for a key. A lone ESC is Esc after kEscapeDelayMs without another byte.
  Key ReadKey(const ScreenImage& image) override;
  // Paints when the last paint is older than kProgressIntervalMs.
  void Progress(const ScreenImage& image) override;
  void Flush(const ScreenImage& image) override;
  void Bell() override;
  // Empties the decoder and the terminal's input queue.
  void DiscardTypeahead() override;

  // Gives the terminal back now, as the destructor does.
  void Restore() { session_.Restore(); }

  static constexpr int kEscapeDelayMs = 25;
  static constexpr int64_t kProgressIntervalMs = 40;

 private:
  void Paint(const ScreenImage& image);
  void Write(std::string_view bytes);
  // Follows a resize, and ends the program on a termination signal when `mayEnd`.
  void HandleSignals(const ScreenImage& image, bool mayEnd);
  [[noreturn]] void End(const ScreenImage& image, int signo);
  void ReadSize();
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
