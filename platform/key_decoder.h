#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tagsmith {

// Turns the bytes a terminal sends for its keys into the console's keys. It knows the encodings
// of xterm and its descendants, the Linux console, tmux, screen, rxvt, st and PuTTY: control bytes,
// CSI (ESC [) and SS3 (ESC O) sequences with or without modifier parameters, and typed text in
// UTF-8 (or, outside a UTF-8 locale, one byte a character).
//
// What a terminal sends that no key made is recognised and dropped without a trace: mouse
// reports (X10's ESC [ M and three bytes, SGR's ESC [ < ... M or m, urxvt's ESC [ b;x;y M), focus
// events (ESC [ I, ESC [ O) and the terminal's answers to questions an earlier program asked
// (cursor position and status reports, device attributes, mode and window reports, and the
// strings of OSC, DCS and APC answers ended by BEL or ESC \).
class KeyDecoder {
 public:
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  enum class Outcome {
    kNone,     // no complete key is buffered; wait for more bytes
    kKey,      // `key` holds the next key
    kDropped,  // a typed character without a code page 437 glyph was dropped: sound the bell
  };
  struct Result {
    Outcome outcome = Outcome::kNone;
    Key key;
  };

  // Adds bytes read from the terminal.
  void Feed(std::string_view bytes) { buffer_.append(bytes); }

  // Takes the next key from the buffered bytes. `quiet` says that no byte followed within the
  // escape delay, so a sequence that is still incomplete is taken as it stands: a lone ESC is the
  // Esc key, a cut-off sequence is a key without a use, a cut-off UTF-8 character is dropped, a
  // cut-off mouse report is dropped, and a string that never got its end is ESC and typed text
  // (Alt and a key).
  Result Next(bool quiet = false);

  // Whether bytes are buffered that do not make a key yet (an ESC, a partial sequence).
  bool waiting() const { return !buffer_.empty(); }

  // Throws away every buffered byte.
  void Clear() { buffer_.clear(); }

 private:
  Result NextOne(bool quiet);
  Result TakeEscape(bool quiet);
  Result TakeString(bool quiet);
  Result TakeText(bool quiet);
  Result Take(size_t length, Key key);
  // Throws away the first `length` bytes, which made no key; Next goes on after them.
  Result Drop(size_t length);

  bool dropped_ = false;  // the last step dropped a report

  bool utf8_;
  std::string buffer_;
};

}  // namespace tagsmith
