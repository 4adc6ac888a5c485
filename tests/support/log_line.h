#pragma once

#include <cstdint>
#include <regex>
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

inline LogLine ParseLogLine(std::string_view text) {
  static const std::regex kLine(
      R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (pass (\d+)|dry run|pass \(no journal\)): )");
  const std::string line(text);
  std::smatch match;
  if (!std::regex_search(line, match, kLine)) return {{}, {}, 0, line};
  LogLine parsed;
  parsed.time = match[1];
  parsed.who = match[2];
  if (match[3].matched) parsed.number = std::stoull(match[3]);
  parsed.rest = match.suffix();
  return parsed;
}

}  // namespace tagsmith::testing
