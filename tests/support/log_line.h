#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagsmith::testing {

// The line of a pass from the command line taken apart: the local time it starts with (ISO 8601
// with the offset), the pass's number ("pass N: "; 0 for "dry run: " and "pass (no journal): ")
// and the rest, from the request's words to the end (with the line end, when there was one).
// `time` is empty when the line does not start with a well-formed time, so a test that compares
// the rest fails on the line as it is.
struct LogLine {
  std::string time;
  std::string who;  // "pass 3", "dry run", "pass (no journal)"
  uint64_t number = 0;
  std::string rest;
};

// Whether `text` has the shape of `pattern`, where 'd' stands for a digit, 's' for a sign (+ or
// -) and any other character for itself.
inline bool HasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = pattern[i] == 'd'   ? std::isdigit(c) != 0
                    : pattern[i] == 's' ? (c == '+' || c == '-')
                                        : c == static_cast<unsigned char>(pattern[i]);
    if (!ok) return false;
  }
  return true;
}

inline LogLine ParseLogLine(std::string_view text) {
  constexpr std::string_view kTime = "dddd-dd-ddTdd:dd:ddsdd:dd";
  const LogLine unparsed{{}, {}, 0, std::string(text)};
  if (text.size() <= kTime.size() || !HasShape(text.substr(0, kTime.size()), kTime) ||
      text[kTime.size()] != ' ')
    return unparsed;
  LogLine parsed;
  parsed.time = text.substr(0, kTime.size());
  std::string_view after = text.substr(kTime.size() + 1);
  for (std::string_view who : {"dry run", "pass (no journal)"}) {
    if (after.starts_with(std::string(who) + ": ")) {
      parsed.who = who;
      parsed.rest = after.substr(who.size() + 2);
      return parsed;
    }
  }
  if (!after.starts_with("pass ")) return unparsed;
  size_t end = 5;
  while (end < after.size() && std::isdigit(static_cast<unsigned char>(after[end]))) ++end;
  if (end == 5 || after.substr(end, 2) != ": ") return unparsed;
  parsed.who = after.substr(0, end);
  parsed.number = std::stoull(std::string(after.substr(5, end - 5)));
  parsed.rest = after.substr(end + 2);
  return parsed;
}

}  // namespace tagsmith::testing
