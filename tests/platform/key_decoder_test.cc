#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/key_names.h"

namespace tagsmith {
namespace {

// The keys as words, so a failure shows what came out: "Home", "'a'", "#130", "bell".
std::string Name(const KeyDecoder::Result& r) {
  if (r.outcome == KeyDecoder::Outcome::kDropped) return "bell";
  return testing::KeyName(r.key);
}

// Decodes `bytes` fed in pieces of `piece` bytes, taking every key that is complete after each
// piece; then, when `quiet`, what the escape delay resolves. Keys joined by blanks.
std::string Decode(std::string_view bytes, bool utf8, bool quiet, size_t piece) {
  KeyDecoder decoder(utf8);
  std::string keys;
  auto take = [&](bool q) {
    for (;;) {
      KeyDecoder::Result r = decoder.Next(q);
      if (r.outcome == KeyDecoder::Outcome::kNone) break;
      if (!keys.empty()) keys += ' ';
      keys += Name(r);
    }
  };
  for (size_t i = 0; i < bytes.size(); i += piece) {
    decoder.Feed(bytes.substr(i, piece));
    take(false);
  }
  if (quiet) take(true);
  return keys;
}

struct Case {
  const char* where;  // the terminal that sends it
  std::string bytes;
  const char* keys;
  bool quiet = false;  // the escape delay passes after the bytes
  bool utf8 = true;
};

const Case kCases[] = {
    // Control bytes.
    {"any: CR", "\r", "Enter"},
    {"any: LF", "\n", "Enter"},
    {"telnet: CR LF is one Enter", "\r\n", "Enter"},
    {"telnet: CR NUL is one Enter", std::string("\r\0", 2), "Enter"},
    {"any: LF CR is two", "\n\r", "Enter Enter"},
    {"xterm: Backspace as DEL", "\x7f", "Backspace"},
    {"Linux console / PuTTY option: Backspace as Ctrl+H", "\x08", "Backspace"},
    {"any: Ctrl+C", "\x03", "Break"},
    {"any: Ctrl+A, Ctrl+E", "\x01\x05", "Home End"},
    {"any: Tab, Ctrl+Z, Ctrl+S, NUL", std::string("\t\x1a\x13\0", 4),
     "unused unused unused unused"},
    {"any: printable ASCII", "a Z~", "'a' ' ' 'Z' '~'"},
    // Home, End, Ins, Del in every common form.
    {"xterm: Home, End (CSI)", "\x1b[H\x1b[F", "Home End"},
    {"xterm application mode: Home, End (SS3)", "\x1bOH\x1bOF", "Home End"},
    {"Linux console, tmux, screen, PuTTY: Home, End", "\x1b[1~\x1b[4~", "Home End"},
    {"rxvt: Home, End", "\x1b[7~\x1b[8~", "Home End"},
    {"rxvt: Ctrl+Home, Shift+End, Ctrl+Shift+Del", "\x1b[7^\x1b[8$\x1b[3@", "Home End Del"},
    {"all: Ins, Del", "\x1b[2~\x1b[3~", "Ins Del"},
    {"xterm: Ctrl+Home, Shift+End, Ctrl+Del", "\x1b[1;5H\x1b[1;2F\x1b[3;5~", "Home End Del"},
    {"st, keypad in normal mode: Ins, Del", "\x1b[4h\x1b[P", "Ins Del"},
    {"st, keypad in normal mode: Shift+Ins, Ctrl+Ins, Shift+Del", "\x1b[4l\x1b[L\x1b[2K",
     "Ins Ins Del"},
    {"st, keypad in normal mode: Shift+Home, Shift+End, Ctrl+End", "\x1b[2J\x1b[K\x1b[J",
     "Home End End"},
    {"st, keypad in application mode: Ins, Del, Shift+Del", "\x1b[2~\x1b[3~\x1b[3;2~",
     "Ins Del Del"},
    {"xterm: F1 to F4 with Shift or Ctrl are no Del, Ins or End", "\x1b[1;2P\x1b[1;5S\x1b[1;2R",
     "unused unused unused"},
    {"st's sequences with other numbers are no keys", "\x1b[2h\x1b[3l\x1b[1K\x1b[3J\x1b[2P",
     "unused unused unused unused unused"},
    // Arrows.
    {"xterm, Linux console, tmux: Left, Right", "\x1b[D\x1b[C", "Left Right"},
    {"application cursor mode: Left, Right", "\x1bOD\x1bOC", "Left Right"},
    {"xterm: Ctrl+Left, Alt+Right", "\x1b[1;5D\x1b[1;3C", "Left Right"},
    {"rxvt: Shift+Left, Ctrl+Right", "\x1b[d\x1bOc", "Left Right"},
    {"all: Up, Down", "\x1b[A\x1b[B\x1bOA\x1bOB", "unused unused unused unused"},
    // Keys without a use.
    {"all: Page Up, Page Down", "\x1b[5~\x1b[6~", "unused unused"},
    {"xterm: F1-F4 (SS3), F5, F12", "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[24~",
     "unused unused unused unused unused unused"},
    {"Linux console: F1, F5", "\x1b[[A\x1b[[E", "unused unused"},
    {"xterm: Shift+F3, Shift+Tab", "\x1b[1;2R\x1b[Z", "unused unused"},
    {"keypad in application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", "Enter '0' '9' '+'"},
    // Mouse reports, focus events and terminal answers: no key at all.
    {"X10 mouse: a click, then a key", "\x1b[M !!a", "'a'"},
    {"X10 mouse: bytes that would be text", "\x1b[M#\xff\xc3x", "'x'"},
    {"X10 mouse: in the middle of an answer", "ab\x1b[M !!cd", "'a' 'b' 'c' 'd'"},
    {"X10 mouse: cut off after the delay", "\x1b[M ", "", true},
    {"SGR mouse: press and release", "\x1b[<0;10;5M\x1b[<0;10;5mb", "'b'"},
    {"SGR mouse: the wheel far out", "\x1b[<64;300;120M", ""},
    {"urxvt mouse", "\x1b[32;10;5M", ""},
    {"focus in, focus out", "\x1b[I\x1b[Oc", "'c'"},
    {"cursor position reports", "\x1b[24;80R\x1b[1;1R\x1b[1;17R", ""},
    {"device attributes, primary and secondary", "\x1b[?1;2c\x1b[>41;380;0c", ""},
    {"device status", "\x1b[0n", ""},
    {"window size in characters", "\x1b[8;25;80t", ""},
    {"mode reports, private and ANSI", "\x1b[?2004;2$y\x1b[4;2$yd", "'d'"},
    {"OSC colour answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\ae", "'e'"},
    {"OSC colour answer ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", ""},
    {"DCS answer", "\x1bP1+r544e=787465726d\x1b\\", ""},
    {"APC answer", "\x1b_Gi=1;OK\x1b\\", ""},
    {"Alt+] and Alt+P are Esc and the key", "\x1b]a\x1bP", "Esc ']' 'a' Esc 'P'", true},
    {"ESC ] and then a key: no string", "\x1b]\x1b[D", "Esc ']' Left"},
    // Esc.
    {"a lone ESC after the delay", "\x1b", "Esc", true},
    {"a lone ESC before the delay", "\x1b", ""},
    {"ESC ESC: Esc, then a lone ESC", "\x1b\x1b", "Esc Esc", true},
    {"ESC then a letter (Alt+x): Esc, then the letter", "\x1bx", "Esc 'x'"},
    {"ESC [ alone after the delay: Esc, then '['", "\x1b[", "Esc '['", true},
    {"a sequence cut off after the delay", "\x1b[1;5", "unused", true},
    {"a sequence broken by a control byte", "\x1b[1\r", "unused Enter"},
    {"a sequence that never ends: cut at 32 bytes", "\x1b[" + std::string(40, '1') + "H",
     "unused '1' '1' '1' '1' '1' '1' '1' '1' '1' '1' 'H'"},
    {"typeahead: keys and text in one read", "ab\x1b[Dc\r", "'a' 'b' Left 'c' Enter"},
    // Typed text in UTF-8.
    {"UTF-8: e acute is code 130", "\xc3\xa9", "#130"},
    {"UTF-8: light shade is code 176", "\xe2\x96\x91", "#176"},
    {"UTF-8: the house is code 127", "\xe2\x8c\x82", "#127"},
    {"UTF-8: no-break space is code 255", "\xc2\xa0", "#255"},
    {"UTF-8: the euro sign has no glyph", "\xe2\x82\xac", "bell"},
    {"UTF-8: an emoji has no glyph", "\xf0\x9f\x98\x80x", "bell 'x'"},
    {"UTF-8: the smiling face (code 1) cannot be typed", "\xe2\x98\xba", "bell"},
    {"UTF-8: a stray continuation byte",
     "\x80"
     "a",
     "bell 'a'"},
    {"UTF-8: an overlong form", "\xc0\xaf", "bell bell"},
    {"UTF-8: a surrogate", "\xed\xa0\x80", "bell bell bell"},
    {"UTF-8: cut off by a key", "\xc3\r", "bell Enter"},
    {"UTF-8: cut off after the delay", "\xe2\x96", "bell", true},
    // One byte a character outside a UTF-8 locale, read as Latin-1.
    {"Latin-1: e acute", "\xe9", "#130", false, false},
    {"Latin-1: the currency sign has no glyph", "\xa4", "bell", false, false},
};

// A failing comparison of keys shows them as words, not as bytes.
TEST(KeyDecoderTest, KeysPrintByName) {
  struct Case {
    Key key;
    const char* printed;
  };
  const Case cases[] = {
      {Key::Char('a'), "'a'"},         {Key::Char(130), "#130"},
      {Key::Char(127), "#127"},        {{KeyCode::kHome, 0}, "Home"},
      {{KeyCode::kBreak, 0}, "Break"}, {{KeyCode::kUnused, 0}, "unused"},
  };
  for (const Case& c : cases) EXPECT_EQ(::testing::PrintToString(c.key), c.printed);
  EXPECT_EQ(::testing::PrintToString(KeyCode::kDelete), "Del");
  for (const testing::KeyNameRow& row : testing::kKeyNames) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(testing::KeyOfLetter(row.letter), (Key{row.code, 0}));
  }
}

TEST(KeyDecoderTest, DecodesTheTerminalsEncodings) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Decode(c.bytes, c.utf8, c.quiet, c.bytes.size() + 1), c.keys) << "all in one read";
  }
}

TEST(KeyDecoderTest, DecodesTheSameWhenBytesArriveOneByOne) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    // A CR and the LF of a later read cannot be known as one Enter.
    if (c.bytes.size() == 2 && c.bytes[0] == '\r') continue;
    EXPECT_EQ(Decode(c.bytes, c.utf8, c.quiet, 1), c.keys);
  }
}

TEST(KeyDecoderTest, ClearDropsAPartialSequence) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1;");
  EXPECT_EQ(decoder.Next().outcome, KeyDecoder::Outcome::kNone);
  EXPECT_TRUE(decoder.waiting());
  decoder.Clear();
  EXPECT_FALSE(decoder.waiting());
  decoder.Feed("5H");
  EXPECT_EQ(Name(decoder.Next()), "'5'");
}

}  // namespace
}  // namespace tagsmith
