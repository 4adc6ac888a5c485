#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "platform/files.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

// Prints control characters of file contents readably in failure messages.
std::string Visible(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else if (code < 32 || code >= 127)
      shown += "\\x" + std::to_string(code);
    else
      shown += c;
  }
  return shown;
}

class FileReadingTest : public ::testing::Test {
 protected:
  std::unique_ptr<HostFile> FileWith(std::string_view content) {
    dir_.Write("FILE.TXT", content);
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(files_.Open("FILE.TXT", NameOpen::kRead, &file), 0);
    return file;
  }

  TempDir dir_;
  FakeEnvironment environment_;
  PosixFileSystem files_{environment_, true, dir_.path()};
};

TEST_F(FileReadingTest, ReadsTheFirstItemOfText) {
  struct Case {
    std::string content;
    int error;
    std::string item;
  };
  const std::string longLine(5000, 'L');  // longer than one block of reading
  // The first kTextItemLimit bytes are all that is looked at.
  const std::string longestItem(kTextItemLimit, 'L');
  const std::string blanksToTheLimit(kTextItemLimit, ' ');
  const Case cases[] = {
      {"C:\\EZY\r\n", 0, "C:\\EZY"},
      {"C:\\EZY", 0, "C:\\EZY"},
      {"C:\\EZY\\\r\n", 0, "C:\\EZY\\"},
      {"C:\\EZY, old\r\n", 0, "C:\\EZY"},
      {"C:\\EZY   \r\n", 0, "C:\\EZY"},
      {"  \t\n\nC:\\EZY\r\n", 0, "C:\\EZY"},   // blanks, tabs and line feeds before it skipped
      {"C:\\EZY\nD:\\OTHER\n", 0, "C:\\EZY"},  // a line feed ends the line
      {"C:\\EZY\rD:\\OTHER\r", 0, "C:\\EZY"},
      {"\"C:\\EZY, old  \"\r\n", 0, "C:\\EZY, old  "},  // quoted: commas and blanks kept
      {"  \"C:\\EZY\"tail", 0, "C:\\EZY"},
      {"\"C:\\EZY", 0, "C:\\EZY"},  // no closing quote: to the end of the file
      {"\r\nC:\\EZY\r\n", 0, ""},   // the first line is empty
      {"     \r\nC:\\EZY\r\n", 0, ""},
      {"\n\nC:\\EZY", 0, "C:\\EZY"},
      {"   ", 0, ""},
      {"C:\\E\x1AZY\r\n", 0, "C:\\E"},  // Ctrl-Z is the end of the file
      {"", kInputPastEndOfFile, ""},
      {"\x1A"
       "C:\\EZY",
       kInputPastEndOfFile, ""},
      {longLine + "\r\n", 0, longLine},
      {longestItem + "MORE\r\n", 0, longestItem},
      {blanksToTheLimit + "C:\\EZY\r\n", 0, ""},
      {"\"" + longestItem + "\"", 0, longestItem.substr(1)},
      {std::string("D:\\EZY\xB0\0X,Y", 10), 0, std::string("D:\\EZY\xB0\0X", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("content: " + Visible(c.content.substr(0, 40)));
    std::unique_ptr<HostFile> file = FileWith(c.content);
    std::string item = "unchanged";
    EXPECT_EQ(ReadTextItem(file.get(), &item), c.error);
    EXPECT_EQ(item, c.error == 0 ? c.item : "unchanged");
  }
}

TEST_F(FileReadingTest, NoFileIsBadFileNumber) {
  std::string item = "unchanged";
  EXPECT_EQ(ReadTextItem(nullptr, &item), kBadFileNameOrNumber);
  EXPECT_EQ(item, "unchanged");
  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(ReadBytes(nullptr, 0, data, sizeof data), -kBadFileNameOrNumber);
  EXPECT_EQ(data[0], 1);
}

TEST_F(FileReadingTest, BytesBeyondTheEndAreNul) {
  // A 60-byte field at offset 758, as in the configuration file, from files of every length
  // around it.
  for (size_t length = 740; length <= 830; ++length) {
    SCOPED_TRACE("file of " + std::to_string(length) + " bytes");
    std::string content;
    for (size_t i = 0; i < length; ++i) content += static_cast<char>('A' + i % 26);
    std::unique_ptr<HostFile> file = FileWith(content);
    std::vector<uint8_t> field(60, ' ');
    int64_t fromFile = ReadBytes(file.get(), 758, field.data(), field.size());
    size_t expected = length > 758 ? std::min<size_t>(length - 758, 60) : 0;
    ASSERT_EQ(fromFile, static_cast<int64_t>(expected));
    for (size_t i = 0; i < field.size(); ++i) {
      uint8_t want = i < expected ? static_cast<uint8_t>(content[758 + i]) : 0;
      ASSERT_EQ(field[i], want) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace tagsmith
