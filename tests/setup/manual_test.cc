// The manual page names every key the line editor answers to and every exit status, and its
// examples are command lines the program takes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "platform/key_decoder.h"
#include "tests/support/key_names.h"

namespace tagsmith::testing {
namespace {

// The text of one section of the manual page, from its .SH line to the next.
std::string Section(const std::string& title) {
  std::ifstream in(std::string(TAGSMITH_SOURCE_DIR) + "/docs/tagsmith.1");
  std::string text, line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH ")) inside = line == ".SH " + title;
    if (inside) text += line + "\n";
  }
  return text;
}

TEST(Manual, NamesEveryEditingKey) {
  const std::string keys = Section("EDITING KEYS");
  ASSERT_FALSE(keys.empty()) << "no EDITING KEYS section";
  for (const KeyNameRow& row : kKeyNames) {
    if (row.code == KeyCode::kUnused) continue;
    const std::string name = row.code == KeyCode::kBreak ? "Ctrl+C" : row.name;
    EXPECT_NE(keys.find(name), std::string::npos) << name;
  }
  // Every control key the decoder gives a use, by its Ctrl+ name (CR and LF are Enter itself).
  for (int byte = 0; byte < 32; ++byte) {
    if (byte == '\r' || byte == '\n' || byte == 0x1b) continue;
    KeyDecoder decoder;
    decoder.Feed(std::string(1, static_cast<char>(byte)));
    const KeyDecoder::Result result = decoder.Next(true);
    if (result.outcome != KeyDecoder::Outcome::kKey || result.key.code == KeyCode::kUnused)
      continue;
    const std::string name = std::string("Ctrl+") + static_cast<char>('@' + byte);
    EXPECT_NE(keys.find(name), std::string::npos) << name << " is " << KeyName(result.key);
  }
}

TEST(Manual, NamesEveryExitStatus) {
  const std::string statuses = Section("EXIT STATUS");
  ASSERT_FALSE(statuses.empty()) << "no EXIT STATUS section";
  // 0: the operator's end; 1: a fatal error; 2: a usage error or no terminal; 128+n: a signal.
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 128+n\n"})
    EXPECT_NE(statuses.find(status), std::string::npos) << status;
  EXPECT_NE(statuses.find("129"), std::string::npos) << "the hung-up terminal";
}

// The arguments of a command line as a shell splits it: at blanks, single quotes kept together.
std::vector<std::string> ShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// A line of roff as it reads: "\-" a minus, "\e" a backslash.
std::string Unescaped(std::string_view line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
      text += line[++i] == 'e' ? '\\' : '-';
    } else {
      text += line[i];
    }
  }
  return text;
}

TEST(Manual, ExamplesAreCommandLinesTheProgramTakes) {
  const std::string examples = Section("EXAMPLES");
  ASSERT_FALSE(examples.empty()) << "no EXAMPLES section";
  // The steps of a first pass in the order a sysop takes them, the crontab line last.
  const std::vector<std::string> order = {"--check", "--dry-run", "--level 20000\n", "--undo",
                                          "* * *"};
  size_t at = 0;
  for (const std::string& step : order) {
    const size_t found = Unescaped(examples).find(step, at);
    EXPECT_NE(found, std::string::npos) << step << " after the step before it";
    if (found != std::string::npos) at = found;
  }
  int lines = 0;
  std::istringstream in(examples);
  for (std::string line; std::getline(in, line);) {
    line = Unescaped(line);
    // A command line, alone or as the command of a crontab line, up to its redirections.
    const size_t program = line.find("tagsmith ");
    if (program == std::string::npos || (program > 0 && line[program - 1] != '/')) continue;
    std::string command = line.substr(program + 9);
    command = command.substr(0, command.find(" >"));
    const std::vector<std::string> words = ShellWords(command);
    const std::vector<std::string_view> args(words.begin(), words.end());
    EXPECT_EQ(ParseOptions(args).error, "") << line;
    ++lines;
  }
  EXPECT_GE(lines, 6) << "the examples' command lines were not found";
}

}  // namespace
}  // namespace tagsmith::testing
