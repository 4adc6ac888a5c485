#pragma once

#include <string_view>

#include "platform/environment.h"

namespace tagsmith {

// Whether the user's locale encodes characters as UTF-8: the locale named by LC_ALL, else
// LC_CTYPE, else LANG (the first that is set and not empty) has a UTF-8 character set. This one
// answer decides both how the screen's glyphs are painted and keys decoded, and how bytes
// 128-255 of file names reach the host. No locale named means the C locale, which is not UTF-8.
bool IsUtf8Locale(const Environment& environment);

// Whether the locale name `locale` (language_territory.charset@modifier, or a character set
// alone, as "UTF-8") names UTF-8, in any of its spellings: UTF-8, utf8, utf_8, in any case.
bool NamesUtf8(std::string_view locale);

}  // namespace tagsmith
