#pragma once

#include <cstdint>
#include <string_view>

namespace tagsmith {

// The glyphs of code page 437, the character set of the original text screen.

// The UTF-8 form of the glyph shown for `code`: 0 is a blank, 1 a smiling face, 127 a house,
// 176 a light shade, 255 a no-break space. Never a control character.
std::string_view Cp437Glyph(uint8_t code);

// The code 32 to 255 whose glyph is the Unicode character `scalar`, or -1 when no such code has
// it. Codes 1 to 31 are left out: they are not characters that can be typed into an answer.
int Cp437FromUnicode(char32_t scalar);

}  // namespace tagsmith
