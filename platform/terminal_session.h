#pragma once

#include <termios.h>

#include <string>

#include "platform/screen_painter.h"
#include "platform/signals.h"
#include "platform/terminal_output.h"

namespace tagsmith {

// The terminal taken over for the program's screen, for as long as the session lives.
//
// Starting it puts the input in raw mode (no signals from keys, no echo, no line buffering, no
// CR/LF translation, no flow control), so Ctrl+C arrives as a byte; it sets light grey on black,
// turns autowrap and origin mode off and hides the cursor. Except on the Linux console it also
// makes light grey the terminal's default foreground, in which some terminals draw the cursor. It
// uses no alternate screen.
//
// Restoring gives back the colours, the default foreground, autowrap, the scroll region, the
// cursor's visibility and shape and the saved modes, and puts the cursor on the row below the
// screen, so the last screen stays in sight above the shell's prompt. It happens on every way out:
// the destructor (also while an exception unwinds), exit(), and a fatal signal (through
// SignalWatch's emergency reset). That reset is armed before the modes change and disarmed only
// after they are back, each time inside a SignalFence, so a fatal signal at any moment finds the
// terminal's modes and the reset in step.
//
// Its output goes through a TerminalOutput, so no write waits for ever on a terminal that stops
// reading: while it waits, a signal of `signals` that ends the program stops it, and the reset on
// the way out is written only as far as the terminal takes it within kResetWaitMs.
class TerminalSession {
 public:
  TerminalSession(int inputFd, int outputFd, const PainterOptions& options,
                  SignalWatch* signals = nullptr);
  ~TerminalSession() { Restore(); }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Gives the terminal back now; later calls do nothing.
  void Restore();

  // Gives the terminal back for a stop (SIGTSTP) as Restore does, to be taken again by Resume.
  void Suspend();
  // Takes the terminal again after a stop, or after a SIGCONT that found it changed: raw mode,
  // the screen's colours, autowrap off, cursor hidden. The screen is the caller's to repaint.
  void Resume();

  // The terminal's output, for the paints.
  TerminalOutput& output() { return out_; }

  // How long the reset on the way out waits for a terminal that takes no more.
  static constexpr int kResetWaitMs = 200;

  // Where the terminal's cursor stands after the last paint (row 1-25, column 1-81), so that
  // Restore can put the shell's prompt right below the program's last output. Until it is set,
  // and on a fatal signal, the prompt goes below row 25.
  void SetEndCursor(int row, int column) {
    endRow_ = row;
    endColumn_ = column;
  }

  // Whether the input is a terminal whose modes were changed.
  bool raw() const { return haveSaved_; }

 private:
  // Puts back the saved modes and writes the reset, disarming the emergency reset once both
  // are done.
  void GiveBack();
  // Sets raw mode and arms the emergency reset, then writes the start bytes.
  void Take();

  int input_;
  TerminalOutput out_;
  SignalWatch* signals_;
  termios saved_{};
  termios raw_{};
  bool haveSaved_ = false;
  bool active_ = false;
  bool suspended_ = false;
  PainterOptions options_;
  ScreenPainter painter_;
  std::string startBytes_;
  std::string resetBytes_;  // for a fatal signal, which cannot build them
  int endRow_ = kScreenRows;
  int endColumn_ = kScreenColumns;
};

}  // namespace tagsmith
