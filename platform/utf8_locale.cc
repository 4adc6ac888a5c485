#include "platform/utf8_locale.h"

#include <string>

#include "base/ascii_case.h"

namespace tagsmith {

bool NamesUtf8(std::string_view locale) {
  // The character set lies between the dot and the modifier; a name without a dot may be a
  // character set alone.
  if (const size_t at = locale.find('@'); at != std::string_view::npos)
    locale = locale.substr(0, at);
  if (const size_t dot = locale.find('.'); dot != std::string_view::npos)
    locale = locale.substr(dot + 1);
  // The C library takes a character set's name without regard to case, '-' and '_'.
  std::string charset;
  for (char c : locale)
    if (c != '-' && c != '_') charset += LowerAscii(c);
  return charset == "utf8";
}

bool IsUtf8Locale(const Environment& environment) {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string value = environment.Get(variable);
    if (!value.empty()) return NamesUtf8(value);
  }
  return false;
}

}  // namespace tagsmith
