#include "platform/key_decoder.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"

namespace tagsmith {
namespace {

constexpr char kEsc = 0x1B;

// Keys of the control bytes 0 to 31; ESC (27) starts a sequence and is decoded apart.
constexpr std::array<KeyCode, 32> kControlKeys = {
    KeyCode::kUnused,     // 0  Ctrl+@ / Ctrl+Space
    KeyCode::kHome,       // 1  Ctrl+A: start of the line, as in shells
    KeyCode::kUnused,     // 2
    KeyCode::kBreak,      // 3  Ctrl+C; raw mode lets it through as a byte
    KeyCode::kUnused,     // 4
    KeyCode::kEnd,        // 5  Ctrl+E: end of the line, as in shells
    KeyCode::kUnused,     // 6
    KeyCode::kUnused,     // 7
    KeyCode::kBackspace,  // 8  Ctrl+H: Backspace on terminals set to send BS
    KeyCode::kUnused,     // 9  Tab
    KeyCode::kEnter,      // 10 LF: Enter on terminals that send a line feed
    KeyCode::kUnused,     // 11
    KeyCode::kUnused,     // 12
    KeyCode::kEnter,      // 13 CR: Enter on nearly every terminal
    KeyCode::kUnused,     // 14
    KeyCode::kUnused,     // 15
    KeyCode::kUnused,     // 16
    KeyCode::kUnused,     // 17
    KeyCode::kUnused,     // 18
    KeyCode::kUnused,     // 19
    KeyCode::kUnused,     // 20
    KeyCode::kUnused,     // 21
    KeyCode::kUnused,     // 22
    KeyCode::kUnused,     // 23
    KeyCode::kUnused,     // 24
    KeyCode::kUnused,     // 25
    KeyCode::kUnused,     // 26 Ctrl+Z; no job control in raw mode
    KeyCode::kUnused,     // 27 ESC, never looked up
    KeyCode::kUnused,     // 28
    KeyCode::kUnused,     // 29
    KeyCode::kUnused,     // 30
    KeyCode::kUnused,     // 31
};

// A CSI sequence ESC [ <number> ; <modifiers> <final>. `number` is the first parameter, 0 when
// there is none; kAnyNumber matches any parameters, so the letter forms match with and without
// modifiers (ESC [ H, ESC [ 1 ; 5 H). A sequence that is not here is a complete key without a use
// (Up, Down, Page Up, Page Down, F1 to F12, ...).
constexpr int kAnyNumber = -1;
struct CsiKey {
  char final;
  int number;
  KeyCode code;
};
constexpr CsiKey kCsiKeys[] = {
    {'C', kAnyNumber, KeyCode::kRight},  // xterm, Linux console, tmux, screen, PuTTY
    {'D', kAnyNumber, KeyCode::kLeft},
    {'H', kAnyNumber, KeyCode::kHome},  // xterm
    {'F', kAnyNumber, KeyCode::kEnd},
    {'c', kAnyNumber, KeyCode::kRight},  // rxvt: Shift+Right
    {'d', kAnyNumber, KeyCode::kLeft},   // rxvt: Shift+Left
    {'~', 1, KeyCode::kHome},            // Linux console, tmux, screen, PuTTY
    {'~', 2, KeyCode::kInsert},
    {'~', 3, KeyCode::kDelete},
    {'~', 4, KeyCode::kEnd},   // Linux console, tmux, screen, PuTTY
    {'~', 7, KeyCode::kHome},  // rxvt
    {'~', 8, KeyCode::kEnd},   // rxvt
    // rxvt ends the same keys with ^ for Ctrl, $ for Shift and @ for both.
    {'^', 2, KeyCode::kInsert},
    {'^', 3, KeyCode::kDelete},
    {'^', 7, KeyCode::kHome},
    {'^', 8, KeyCode::kEnd},
    {'$', 2, KeyCode::kInsert},
    {'$', 3, KeyCode::kDelete},
    {'$', 7, KeyCode::kHome},
    {'$', 8, KeyCode::kEnd},
    {'@', 2, KeyCode::kInsert},
    {'@', 3, KeyCode::kDelete},
    {'@', 7, KeyCode::kHome},
    {'@', 8, KeyCode::kEnd},
    // st while the keypad is in normal mode (as it starts) sends for Ins and Del, alone and with
    // Shift or Ctrl, the editing sequences of its own output; exact, so that xterm's F1 to F4
    // with modifiers (ESC [ 1 ; 2 P) stay keys without a use. Its Ctrl+Del, ESC [ M, begins a
    // mouse report and is not taken.
    {'h', 4, KeyCode::kInsert},  // st: Ins
    {'l', 4, KeyCode::kInsert},  // st: Shift+Ins
    {'L', 0, KeyCode::kInsert},  // st: Ctrl+Ins
    {'P', 0, KeyCode::kDelete},  // st: Del
    {'K', 2, KeyCode::kDelete},  // st: Shift+Del
    {'J', 2, KeyCode::kHome},    // st: Shift+Home
    {'K', 0, KeyCode::kEnd},     // st: Shift+End
    {'J', 0, KeyCode::kEnd},     // st: Ctrl+End
};

// An SS3 sequence ESC O <final>, sent in the application cursor and keypad modes (and with a
// modifier digit by some terminals: ESC O 5 H). Others (F1 to F4 as ESC O P to S, Up, Down) have
// no use.
struct Ss3Key {
  char final;
  Key key;
};
constexpr Ss3Key kSs3Keys[] = {
    {'C', {KeyCode::kRight, 0}},
    {'D', {KeyCode::kLeft, 0}},
    {'H', {KeyCode::kHome, 0}},
    {'F', {KeyCode::kEnd, 0}},
    {'c', {KeyCode::kRight, 0}},  // rxvt: Ctrl+Right
    {'d', {KeyCode::kLeft, 0}},   // rxvt: Ctrl+Left
    {'M', {KeyCode::kEnter, 0}},  // keypad Enter
    // The keypad's characters in application keypad mode.
    {'X', {KeyCode::kCharacter, '='}},
    {'j', {KeyCode::kCharacter, '*'}},
    {'k', {KeyCode::kCharacter, '+'}},
    {'l', {KeyCode::kCharacter, ','}},
    {'m', {KeyCode::kCharacter, '-'}},
    {'n', {KeyCode::kCharacter, '.'}},
    {'o', {KeyCode::kCharacter, '/'}},
    {'p', {KeyCode::kCharacter, '0'}},
    {'q', {KeyCode::kCharacter, '1'}},
    {'r', {KeyCode::kCharacter, '2'}},
    {'s', {KeyCode::kCharacter, '3'}},
    {'t', {KeyCode::kCharacter, '4'}},
    {'u', {KeyCode::kCharacter, '5'}},
    {'v', {KeyCode::kCharacter, '6'}},
    {'w', {KeyCode::kCharacter, '7'}},
    {'x', {KeyCode::kCharacter, '8'}},
    {'y', {KeyCode::kCharacter, '9'}},
};

// A sequence that runs this long without its final byte is garbage, not a key.
constexpr size_t kLongestSequence = 32;
// An OSC, DCS or APC answer longer than this without its end is no answer.
constexpr size_t kLongestString = 1024;

// The finals of CSI sequences that only a terminal's answer ends; no key sends them.
constexpr char kReportFinals[] = {
    'n',  // device status report: ESC [ 0 n
    't',  // window reports: ESC [ 8 ; rows ; columns t
    'x',  // terminal parameters: ESC [ 2 ; ... x
};

bool IsParameter(uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
// '$' is an intermediate byte in output, but rxvt ends keys with it.
bool IsIntermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x2F && b != '$';
}
bool IsFinal(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || b == '$';
}

// The first number of a parameter text ("1;5" gives 1); 0 when it has none.
int FirstNumber(std::string_view parameters) {
  int number = 0;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > 9999) break;
  }
  return number;
}

// The number of parameters of a parameter text ("1;5" has 2, "" has 0).
size_t ParameterCount(std::string_view parameters) {
  if (parameters.empty()) return 0;
  return 1 + static_cast<size_t>(std::count(parameters.begin(), parameters.end(), ';'));
}

bool IsPrivate(std::string_view parameters) {
  return !parameters.empty() && parameters[0] >= '<';
}

// Whether a CSI sequence with `final` and `parameters` is the answer of a terminal or a mouse
// report rather than a key.
bool IsReport(char final, std::string_view parameters) {
  // The private forms are answers (ESC [ ? 1 ; 2 c, ESC [ > 0 ; 95 ; 0 c) and SGR mouse reports
  // (ESC [ < 0 ; 10 ; 5 M), whatever their final.
  if (IsPrivate(parameters)) return true;
  // urxvt's mouse report ESC [ b ; x ; y M; X10's ESC [ M has its bytes after it (TakeEscape).
  if (final == 'M') return ParameterCount(parameters) == 3;
  if (final == 'R') {
    // xterm sends F3 with a modifier as ESC [ 1 ; m R (m from 2 to 16); anything else with
    // parameters is a cursor position report.
    if (parameters.empty()) return false;
    const size_t semicolon = parameters.find(';');
    if (parameters.substr(0, semicolon) != "1" || semicolon == std::string_view::npos) return true;
    const int modifier = FirstNumber(parameters.substr(semicolon + 1));
    return modifier < 2 || modifier > 16;
  }
  if (final == 'I' || final == 'O') return parameters.empty();  // focus in, focus out
  return std::find(std::begin(kReportFinals), std::end(kReportFinals), final) !=
         std::end(kReportFinals);
}

Key CsiLookup(char final, int number) {
  for (const CsiKey& row : kCsiKeys) {
    if (row.final == final && (row.number == kAnyNumber || row.number == number))
      return {row.code, 0};
  }
  return {KeyCode::kUnused, 0};
}

Key Ss3Lookup(char final) {
  for (const Ss3Key& row : kSs3Keys) {
    if (row.final == final) return row.key;
  }
  return {KeyCode::kUnused, 0};
}

// The typed character of Unicode `scalar` as a key, if code page 437 has it.
KeyDecoder::Result TypedCharacter(char32_t scalar) {
  int code = Cp437FromUnicode(scalar);
  if (code < 0) return {KeyDecoder::Outcome::kDropped, {}};
  return {KeyDecoder::Outcome::kKey, Key::Char(static_cast<uint8_t>(code))};
}

}  // namespace

KeyDecoder::Result KeyDecoder::Take(size_t length, Key key) {
  buffer_.erase(0, length);
  return {Outcome::kKey, key};
}

KeyDecoder::Result KeyDecoder::Drop(size_t length) {
  buffer_.erase(0, length);
  dropped_ = true;
  return {};
}

KeyDecoder::Result KeyDecoder::Next(bool quiet) {
  for (;;) {
    dropped_ = false;
    Result result = NextOne(quiet);
    if (!dropped_) return result;
  }
}

KeyDecoder::Result KeyDecoder::NextOne(bool quiet) {
  if (buffer_.empty()) return {};
  uint8_t b = static_cast<uint8_t>(buffer_[0]);
  if (b == kEsc) return TakeEscape(quiet);
  if (b == '\r' && buffer_.size() > 1 && (buffer_[1] == '\n' || buffer_[1] == '\0')) {
    // CR LF and CR NUL are one Enter, as telnet clients and pasted text send it.
    return Take(2, {KeyCode::kEnter, 0});
  }
  if (b < 32) return Take(1, {kControlKeys[b], 0});
  if (b == 127) return Take(1, {KeyCode::kBackspace, 0});  // DEL: the usual Backspace
  if (b < 127) return Take(1, Key::Char(b));
  return TakeText(quiet);
}

KeyDecoder::Result KeyDecoder::TakeEscape(bool quiet) {
  const Key unused{KeyCode::kUnused, 0};
  const Key escape{KeyCode::kEscape, 0};
  if (buffer_.size() == 1) return quiet ? Take(1, escape) : Result{};
  char introducer = buffer_[1];
  if (introducer == ']' || introducer == 'P' || introducer == '_') return TakeString(quiet);
  if (introducer != '[' && introducer != 'O') return Take(1, escape);  // ESC, then another key
  if (buffer_.size() == 2) return quiet ? Take(1, escape) : Result{};
  if (introducer == '[' && buffer_[2] == 'M') {
    // An X10 mouse report: ESC [ M and three bytes, the button and the position.
    if (buffer_.size() >= 6) return Drop(6);
    return quiet ? Drop(buffer_.size()) : Result{};
  }

  size_t i = 2;
  if (introducer == '[' && buffer_[2] == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (buffer_.size() == 3) return quiet ? Take(3, unused) : Result{};
    return Take(4, unused);
  }
  size_t end = std::min(buffer_.size(), kLongestSequence);
  size_t parametersStart = i;
  while (i < end && IsParameter(static_cast<uint8_t>(buffer_[i]))) ++i;
  size_t parametersEnd = i;
  while (i < end && IsIntermediate(static_cast<uint8_t>(buffer_[i]))) ++i;
  if (i == kLongestSequence) return Take(i, unused);                   // garbage, not a key
  if (i == buffer_.size()) return quiet ? Take(i, unused) : Result{};  // cut off before its end
  uint8_t final = static_cast<uint8_t>(buffer_[i]);
  if (!IsFinal(final)) return Take(i, unused);  // broken by a control byte: drop what came
  std::string_view parameters =
      std::string_view(buffer_).substr(parametersStart, parametersEnd - parametersStart);
  if (introducer == '[' && final == '$' &&
      (ParameterCount(parameters) == 2 || IsPrivate(parameters))) {
    // A mode report, ESC [ ? mode ; value $ y (or without the ?), and not rxvt's key with one
    // number ended by $.
    if (i + 1 == buffer_.size()) return quiet ? Drop(i + 1) : Result{};
    return Drop(buffer_[i + 1] == 'y' ? i + 2 : i + 1);
  }
  if (introducer == '[' && IsReport(static_cast<char>(final), parameters)) return Drop(i + 1);
  Key key = introducer == '[' ? CsiLookup(static_cast<char>(final), FirstNumber(parameters))
                              : Ss3Lookup(static_cast<char>(final));
  return Take(i + 1, key);
}

KeyDecoder::Result KeyDecoder::TakeString(bool quiet) {
  // An answer in a string: OSC (ESC ]), DCS (ESC P) or APC (ESC _), ended by ST (ESC \\) or, for
  // OSC, by BEL. The same bytes begin Alt+], Alt+P and Alt+_, so a string that does not end
  // before the escape delay, or runs too long, is taken as that: Esc, then the bytes as typed.
  for (size_t i = 2; i < buffer_.size() && i < kLongestString; ++i) {
    if (buffer_[i] == '\a' && buffer_[1] == ']') return Drop(i + 1);
    if (buffer_[i] == kEsc) {
      if (i + 1 == buffer_.size()) break;
      if (buffer_[i + 1] == '\\') return Drop(i + 2);
      return Take(1, {KeyCode::kEscape, 0});  // another ESC: this was no string
    }
  }
  if (quiet || buffer_.size() >= kLongestString) return Take(1, {KeyCode::kEscape, 0});
  return {};
}

KeyDecoder::Result KeyDecoder::TakeText(bool quiet) {
  uint8_t lead = static_cast<uint8_t>(buffer_[0]);
  if (!utf8_) {
    // One byte a character, read as Latin-1.
    buffer_.erase(0, 1);
    return TypedCharacter(lead);
  }
  size_t length;
  char32_t scalar;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    buffer_.erase(0, 1);  // not the start of a character
    return {Outcome::kDropped, {}};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i == buffer_.size()) {
      if (!quiet) return {};
      buffer_.erase(0, i);
      return {Outcome::kDropped, {}};
    }
    uint8_t b = static_cast<uint8_t>(buffer_[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      buffer_.erase(0, i);  // the bytes so far are no character; the next starts afresh
      return {Outcome::kDropped, {}};
    }
    scalar = scalar << 6 | (b & 0x3F);
  }
  buffer_.erase(0, length);
  return TypedCharacter(scalar);
}

}  // namespace tagsmith
