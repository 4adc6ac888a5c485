#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tagsmith {

// Turns the bytes a terminal sends for its keys into the console's keys. It knows the encodings
// of xterm and its descendants, the Linux console, tmux, screen, rxvt and PuTTY: control bytes,
// CSI (ESC [) and SS3 (ESC O) sequences with or without modifier parameters, and typed text in
// UTF-8 (or, outside a UTF-8 locale, one byte a character).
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
  // Esc key, a cut-off sequence is a key without a use, a cut-off UTF-8 character is dropped.
  Result Next(bool quiet = false);

  // Whether bytes are buffered that do not make a key yet (an ESC, a partial sequence).
  bool waiting() const { return !buffer_.empty(); }

  // Throws away every buffered byte.
  void Clear() { buffer_.clear(); }

 private:
  Result TakeEscape(bool quiet);
  Result TakeText(bool quiet);
  Result Take(size_t length, Key key);

  bool utf8_;
  std::string buffer_;
};

}  // namespace tagsmith
