// The manual page names every key the line editor answers to and every exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
}  // namespace tagsmith::testing
