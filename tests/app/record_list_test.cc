// --list: names as a line may show them, the flag bytes' text, and the list of a pass from the
// command line against a reference computed from the record bytes.
#include "app/record_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_pass.h"
#include "app/pass_list.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/log_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_base_fixture.h"
#include "tools/demo_base.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

TEST(ShownName, LettersGlyphsAndEscapes) {
  struct Case {
    std::string cp437;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"John Smith", true, "John Smith"},
      {"John Smith", false, "John Smith"},
      // Code page 437 letters: glyphs in a UTF-8 locale, escapes otherwise.
      {"M\x81ller \x8e", true, "M\xc3\xbcller \xc3\x84"},
      {"M\x81ller \x8e", false, "M\\x81ller \\x8e"},
      {"\xe1\xff", true, "\xc3\x9f\xc2\xa0"},
      // Control bytes never reach the terminal, a tab never splits a column, and an escape
      // stays apart from a backslash the name holds.
      {"a\x1b[2Jb", true, "a\\x1b[2Jb"},
      {"tab\there", true, "tab\\x09here"},
      {std::string("nul\0x", 5), false, "nul\\x00x"},
      {"del\x7f", true, "del\\x7f"},
      {"back\\slash", true, "back\\\\slash"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownName(c.cp437, c.utf8), c.shown);
  }
}

TEST(FlagBytesText, TheSetsAndTheirFlags) {
  struct Case {
    uint32_t flags;
    unsigned sets;
    std::string text;
  };
  const Case cases[] = {
      {0x00000000, 0b0001, "A:--------"}, {0x000000ff, 0b0001, "A:12345678"},
      {0x00000500, 0b0010, "B:1-3-----"}, {0x80000001, 0b1001, "A:1------- D:-------8"},
      {0x00400000, 0b0100, "C:------7-"}, {0xffffffff, 0b0000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FlagBytesText(c.flags, c.sets), c.text);
  }
}

// The users of the base: names with code page 437 letters, control bytes, a length byte beyond
// 35 and none at all; security levels on both sides of 100.
struct User {
  std::string name;  // the name field's bytes from the length byte on
  int level;
  uint8_t flagB;
  bool hasExt;  // USERSEXT.BBS ends before the last user
  int year, month, day;
};

std::vector<User> Users() {
  std::string longName(1, '\xc8');  // a length byte of 200: the field holds 35 at most
  for (int i = 0; i < 60; ++i) longName += static_cast<char>('a' + i % 26);
  return {
      {std::string("\x0a") + "John Smith", 100, 0x00, true, 1965, 3, 7},
      {std::string("\x0b") + "M\x81ller J\x94rg", 20, 0x04, true, 1970, 1, 1},
      {std::string("\x09") + "Evil\x1b[2J\x07", 500, 0x04, true, 1999, 12, 31},
      {longName, 65535, 0xff, true, 2001, 10, 2},
      {std::string("\x00", 1), 150, 0x02, true, 0, 0, 0},
      {std::string("\x06") + "Tab\tMe", 99, 0x00, true, 1980, 6, 15},
      {std::string("\x04") + "\xe1\x9a\x8e\\", 100, 0x00, false, 0, 0, 0},
  };
}

// The line the reference expects for a user: computed here from the bytes, apart from the
// program's code.
std::string ReferenceLine(size_t index, const User& user, bool utf8, bool add,
                          std::optional<uint8_t> now = std::nullopt) {
  const std::map<uint8_t, std::string> glyphs = {{0x81, "\xc3\xbc"},
                                                 {0x94, "\xc3\xb6"},
                                                 {0xe1, "\xc3\x9f"},
                                                 {0x9a, "\xc3\x9c"},
                                                 {0x8e, "\xc3\x84"}};
  const size_t length = std::min<size_t>(static_cast<uint8_t>(user.name[0]), 35);
  std::string name;
  for (size_t i = 1; i <= length; ++i) {
    const auto byte = static_cast<uint8_t>(user.name[i]);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    if (byte == '\\')
      name += "\\\\";
    else if (byte >= 0x20 && byte < 0x7f)
      name += static_cast<char>(byte);
    else if (byte >= 0x80 && utf8)
      name += glyphs.at(byte);
    else
      name += hex;
  }
  char born[32] = "";
  if (user.hasExt) std::snprintf(born, sizeof born, "%d%02d%02d", user.year, user.month, user.day);
  if (user.hasExt && user.year == 0 && user.month == 0 && user.day == 0)
    std::snprintf(born, sizeof born, "00000");
  const auto flags = [](uint8_t byte) {
    std::string text = "B:";
    for (int flag = 1; flag <= 8; ++flag)
      text += byte & (1 << (flag - 1)) ? static_cast<char>('0' + flag) : '-';
    return text;
  };
  const uint8_t after = add ? (user.flagB | 0x04) : (user.flagB ^ 0x04);
  return std::to_string(index + 1) + "\t" + name + "\t" + std::to_string(user.level) + "\t" + born +
         "\t" + flags(user.flagB) + "\t" + flags(now.value_or(after)) + "\t" +
         (after != user.flagB ? "yes" : "no");
}

// The demo base's files replaced by the users'.
void WriteBase(const TempDir& drive, const std::vector<User>& users) {
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), 1, 3, &error)) << error;
  std::vector<UserRecord> records;
  std::vector<UserExtRecord> exts;
  for (size_t i = 0; i < users.size(); ++i) {
    UserRecord record =
        testing::MakeUser(users[i].level, {0, users[i].flagB, 0, 0}, static_cast<int>(i));
    for (size_t k = 0; k < users[i].name.size() && k < 36; ++k)
      record.bytes[k] = static_cast<uint8_t>(users[i].name[k]);
    records.push_back(record);
    if (users[i].hasExt)
      exts.push_back(testing::MakeUserExt(users[i].year, users[i].month, users[i].day));
  }
  drive.Write("EZY/USERBASE/USERS.BBS", testing::Concatenate(records));
  drive.Write("EZY/USERBASE/USERSEXT.BBS", testing::Concatenate(exts));
}

TEST(CommandPassList, EachQualifyingRecordAgainstAReferenceFromItsBytes) {
  const std::vector<User> users = Users();
  struct Case {
    const char* what;
    int operation;  // 1 add, 3 invert
    bool dryRun;
    bool utf8;
  };
  const Case cases[] = {
      {"add, UTF-8", 1, false, true},
      {"add, dry run, C locale", 1, true, false},
      {"invert, C locale", 3, false, false},
      {"invert, dry run, UTF-8", 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    WriteBase(drive, users);
    FakeEnvironment environment;
    environment.Set("TAGSMITH_DRIVE_C", drive.path());
    if (c.utf8) environment.Set("LANG", "C.UTF-8");
    TempDir cwd;
    PosixFileSystem files(environment, true, cwd.path());
    Options options;
    options.request = MakeFlagRequest('B', 3, static_cast<Operation>(c.operation), 1);
    options.request.minSecurity = 100;
    options.ezy = "C:\\EZY";
    options.dryRun = c.dryRun;
    options.list = true;
    std::vector<std::string> out;
    std::vector<std::string> err;
    const PlainOutput output{[&](std::string_view line) { out.emplace_back(line); },
                             [&](std::string_view line) { err.emplace_back(line); }};
    ASSERT_EQ(RunCommandPass(options, files, environment, output, nullptr), 0);
    EXPECT_TRUE(err.empty()) << err.front();

    std::vector<std::string> expected = {"record\tname\tlevel\tborn\tbefore\tafter\tchanged"};
    for (size_t i = 0; i < users.size(); ++i)
      if (users[i].level >= 100)
        expected.push_back(ReferenceLine(i, users[i], c.utf8, c.operation == 1));
    ASSERT_GE(out.size(), 1u);
    EXPECT_NE(testing::ParseLogLine(out[0]).time, "") << out[0];
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expected);
    for (const std::string& line : out)
      for (const char ch : line)
        EXPECT_FALSE(static_cast<uint8_t>(ch) < 0x20 && ch != '\t') << "a control byte in " << line;
  }
}

// --history N --list: the records the journaled pass wrote, the flag byte each holds now (one a
// board changed back since among them), whether the pass changed its bit.
TEST(HistoryList, TheRecordsOfAJournaledPassWithTheirFlagsNow) {
  const std::vector<User> users = Users();
  TempDir drive;
  WriteBase(drive, users);
  TempDir journal;
  FakeEnvironment environment;
  environment.Set("TAGSMITH_DRIVE_C", drive.path());
  environment.Set("TAGSMITH_JOURNAL_DIR", journal.path());
  environment.Set("LANG", "en_GB.UTF-8");
  TempDir cwd;
  PosixFileSystem files(environment, true, cwd.path());
  JournalSetting setting;
  setting.files = &files;
  setting.folder = journal.path();
  Options options;
  options.request = MakeFlagRequest('B', 3, Operation::kAdd, 1);
  options.request.minSecurity = 100;
  options.ezy = "C:\\EZY";
  const PlainOutput output{[](std::string_view) {}, [](std::string_view) {}};
  ASSERT_EQ(RunCommandPass(options, files, environment, output, nullptr, setting), 0);
  // The board writes user 4 back from its memory: flag B3 is gone again.
  std::string bytes = drive.Read("EZY/USERBASE/USERS.BBS");
  bytes[4 * kUserRecordSize + 95] = static_cast<char>(users[4].flagB);
  drive.Write("EZY/USERBASE/USERS.BBS", bytes);

  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ShowPassList(files, environment, 1, out, err), 0) << err.str();
  std::string expected = "record\tname\tlevel\tborn\tbefore\tnow\tchanged\n";
  for (size_t i = 0; i < users.size(); ++i) {
    if (users[i].level < 100) continue;
    expected += ReferenceLine(i, users[i], true, true,
                              i == 4 ? std::optional<uint8_t>(users[i].flagB) : std::nullopt) +
                "\n";
  }
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ShowPassList(files, environment, 2, out, err), 1) << "no pass 2";
}

}  // namespace
}  // namespace tagsmith
