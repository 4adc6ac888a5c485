#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace tagsmith {
namespace {

struct GlyphCase {
  int code;
  const char* glyph;
};

TEST(PainterGlyphsTest, KnownGlyphs) {
  const GlyphCase cases[] = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {7, "•"},   {10, "◙"},  {13, "♪"},  {27, "←"},
      {31, "▼"},  {32, " "},  {65, "A"},  {92, "\\"}, {127, "⌂"}, {128, "Ç"}, {155, "¢"},
      {158, "₧"}, {176, "░"}, {177, "▒"}, {178, "▓"}, {196, "─"}, {201, "╔"}, {219, "█"},
      {224, "α"}, {227, "π"}, {236, "∞"}, {249, "∙"}, {250, "·"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code);
    EXPECT_EQ(Cp437Glyph(static_cast<uint8_t>(c.code)), c.glyph);
  }
}

// The first scalar of a UTF-8 text; 0xFFFFFFFF when the text is not one well-formed character.
char32_t OnlyScalar(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(s[i])); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  }
  return 0xFFFFFFFF;
}

TEST(PainterGlyphsTest, EveryGlyphIsOnePrintableCharacterAndTypedBackToItsCode) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(::testing::Message() << "code " << code);
    char32_t scalar = OnlyScalar(Cp437Glyph(static_cast<uint8_t>(code)));
    ASSERT_NE(scalar, 0xFFFFFFFF) << "not one UTF-8 character";
    EXPECT_GE(scalar, 0x20u) << "a C0 control";
    EXPECT_FALSE(scalar >= 0x7F && scalar <= 0x9F) << "DEL or a C1 control";
    if (code != 0) {
      EXPECT_TRUE(seen.insert(scalar).second) << "the glyph of another code";
    }
    if (code >= 32) {
      EXPECT_EQ(Cp437FromUnicode(scalar), code);
    }
  }
}

TEST(PainterGlyphsTest, CharactersWithoutACodeAreRefused) {
  for (char32_t scalar : {U'€', U'☺', U'\u00A4', U'\u263A', U'\U0001F600', U'\t'}) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << uint32_t(scalar));
    EXPECT_EQ(Cp437FromUnicode(scalar), -1);
  }
}

}  // namespace
}  // namespace tagsmith
