#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// A text that came from a file, a folder's name, a journal or the command line, made fit to be
// printed: a control character (bytes 0-31 and 127, and in UTF-8 the characters U+0080 to U+009F)
// and every byte that is not valid in the output's encoding are shown as `\x` and two hex digits
// (`\x1b`), so that nothing in the text acts on a terminal. `utf8`: the output is UTF-8 (the
// locale's, IsUtf8Locale), where well-formed characters from U+00A0 on are kept; otherwise every
// byte from 128 on is escaped. Everything else, the backslash of a DOS path among it, is kept.
std::string VisibleText(std::string_view text, bool utf8);

}  // namespace tagsmith
