// Reads the first item of arbitrary TAGSMITH.CFG bytes and checks it against the rule of the
// one-line configuration file, worked out independently here over the whole byte string.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_numbers.h"
#include "platform/files.h"
#include "tests/support/memory_file_system.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view bytes, std::string_view item) {
  std::fprintf(stderr, "config_item: %s\nfile (%zu bytes):", what, bytes.size());
  for (unsigned char c : bytes) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\nitem (%zu bytes):", item.size());
  for (unsigned char c : item) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

struct Expected {
  int result = tagsmith::kNoError;
  bool quoted = false;
  std::string item;
};

// The item by the rule: only the first kTextItemLimit bytes count; Ctrl-Z ends the file; blanks,
// tabs and line feeds before the item are skipped; a quoted item runs to the next double quote;
// otherwise the item runs to a comma, a carriage return or a line feed, with its trailing blanks
// removed.
Expected ReadByRule(std::string_view bytes) {
  Expected expected;
  const std::string_view looked = bytes.substr(0, tagsmith::kTextItemLimit);
  const std::string_view text = looked.substr(0, looked.find('\x1a'));
  if (text.empty()) {
    expected.result = tagsmith::kInputPastEndOfFile;
    return expected;
  }
  const size_t start = std::min(text.find_first_not_of(" \t\n"), text.size());
  if (start < text.size() && text[start] == '"') {
    expected.quoted = true;
    const std::string_view rest = text.substr(start + 1);
    expected.item = std::string(rest.substr(0, rest.find('"')));
    return expected;
  }
  std::string_view item = text.substr(start);
  item = item.substr(0, item.find_first_of(",\r\n"));
  while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
  expected.item = std::string(item);
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tagsmith::testing::MemoryFileSystem files;
  files.Add("TAGSMITH.CFG", std::vector<uint8_t>(data, data + size));
  std::unique_ptr<tagsmith::HostFile> file;
  if (files.Open("TAGSMITH.CFG", tagsmith::NameOpen::kRead, &file) != tagsmith::kNoError)
    std::abort();

  const std::string untouched = "\x01untouched";
  std::string item = untouched;
  const int result = tagsmith::ReadTextItem(file.get(), &item);
  const Expected expected = ReadByRule(bytes);

  const bool noCharacters = size == 0 || data[0] == 0x1a;
  if ((result == tagsmith::kInputPastEndOfFile) != noCharacters)
    Fail("62 is reported exactly when the file has no characters before its end", bytes, item);
  if (result != expected.result) Fail("the reading reports another error", bytes, item);
  if (result != tagsmith::kNoError) {
    if (item != untouched) Fail("a failed reading changes the item", bytes, item);
    return 0;
  }
  if (item.find('\x1a') != std::string::npos) Fail("the item runs past Ctrl-Z", bytes, item);
  if (expected.quoted) {
    if (item.find('"') != std::string::npos) Fail("a quoted item holds a quote", bytes, item);
  } else {
    if (item.find_first_of("\r\n,") != std::string::npos)
      Fail("an unquoted item holds a line end or a comma", bytes, item);
    if (!item.empty() && item.back() == ' ') Fail("an unquoted item ends in a blank", bytes, item);
  }
  if (item != expected.item) Fail("the item differs from the rule", bytes, item);
  return 0;
}
