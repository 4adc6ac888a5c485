// A command-line pass of several flag changes with several conditions, all of which hold, through
// the real program: for every pair of condition kinds the bytes of USERS.BBS and the counts are
// those of a reference worked out here from the record bytes, and the undo gives back every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/record_list.h"
#include "tests/faults/command_fixture.h"
#include "tools/demo_base.h"
#include "userbase/user_record.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 1000;
constexpr size_t kExtRecord = 192;

const uint8_t* Bytes(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}
int Level(const uint8_t* user) {
  return user[88] | user[89] << 8;
}
bool HasFlag(const uint8_t* user, char set, int number) {
  return (user[94 + (set - 'A')] >> (number - 1) & 1) != 0;
}
// The date of birth as the record's text: year, month and day, month and day of two digits.
std::string DateText(const uint8_t* ext) {
  char text[32];
  const int year = static_cast<int16_t>(ext[122] | ext[123] << 8);
  std::snprintf(text, sizeof text, "%d%02d%02d", year, ext[124], ext[125]);
  return text;
}
bool InGroup(const uint8_t* ext, char letter) {
  const int n = letter - 'A';
  return (ext[126 + n / 8] >> (n % 8) & 1) != 0;
}

// One kind of condition: its options, and whether a record meets it.
struct ConditionKind {
  const char* name;
  std::vector<std::string> args;
  std::function<bool(const uint8_t* user, const uint8_t* ext)> holds;
};

// The kinds, with bounds that some users meet exactly (the levels of the demo come in steps;
// the dates are those of two users of `ext`), so that a bound taken one off shows.
std::vector<ConditionKind> Kinds(const std::string& ext) {
  std::vector<std::string> dates;
  for (size_t i = 0; i < kUsers && dates.size() < 2; ++i) {
    const std::string date =
        DateText(reinterpret_cast<const uint8_t*>(ext.data()) + i * kExtRecord);
    if (date.size() == 8 && date >= "19400101" && date <= "19991231" &&
        (dates.empty() || (dates[0] < "19700101") != (date < "19700101")))
      dates.push_back(date);
  }
  if (dates.size() < 2) return {};
  const std::string early = std::min(dates[0], dates[1]);
  const std::string late = std::max(dates[0], dates[1]);
  return {
      {"level", {"--level", "20"}, [](const uint8_t* u, const uint8_t*) { return Level(u) >= 20; }},
      {"max-level",
       {"--max-level", "1000"},
       [](const uint8_t* u, const uint8_t*) { return Level(u) <= 1000; }},
      {"born-by",
       {"--born-by", late},
       [late](const uint8_t*, const uint8_t* e) { return DateText(e) <= late; }},
      {"born-after",
       {"--born-after", early},
       [early](const uint8_t*, const uint8_t* e) { return DateText(e) > early; }},
      {"groups",
       {"--group", "C", "--group", "y"},
       [](const uint8_t*, const uint8_t* e) { return InGroup(e, 'C') || InGroup(e, 'Y'); }},
      {"has",
       {"--has", "C1", "--has", "D5"},
       [](const uint8_t* u, const uint8_t*) { return HasFlag(u, 'C', 1) && HasFlag(u, 'D', 5); }},
      {"lacks",
       {"--lacks", "B2,A7"},
       [](const uint8_t* u, const uint8_t*) { return !HasFlag(u, 'B', 2) && !HasFlag(u, 'A', 7); }},
  };
}

// The flag changes of each pass, and what they do to a qualifying record.
const std::vector<std::string> kChanges = {"--add", "A1,A2", "--remove", "B3", "--invert", "D8"};
void Change(uint8_t* user) {
  user[94] |= 0x03;
  user[95] &= static_cast<uint8_t>(~0x04);
  user[97] ^= 0x80;
}

struct Expected {
  std::string users;
  size_t qualifying = 0;
  size_t changed = 0;
};

// USERS.BBS after a pass over `users` (with `ext`) of the changes for the records that meet
// every one of `kinds`.
Expected Reference(const std::string& users, const std::string& ext,
                   const std::vector<const ConditionKind*>& kinds) {
  Expected expected{users};
  for (size_t i = 0; i < kUsers; ++i) {
    auto* user = reinterpret_cast<uint8_t*>(expected.users.data()) + i * kRecord;
    const auto* extRecord = reinterpret_cast<const uint8_t*>(ext.data()) + i * kExtRecord;
    bool qualifies = true;
    for (const ConditionKind* kind : kinds) qualifies = qualifies && kind->holds(user, extRecord);
    if (!qualifies) continue;
    ++expected.qualifying;
    const std::string before(reinterpret_cast<char*>(user) + 94, 4);
    Change(user);
    if (std::string(reinterpret_cast<char*>(user) + 94, 4) != before) ++expected.changed;
  }
  return expected;
}

TEST(CombinedConditions, EveryPairOfKindsMeetsTheReferenceAndIsUndoneByteForByte) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  TempDir drive;
  TempDir cwd;
  TempDir state;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, 7, &error)) << error;
  const std::string usersPath = drive / kUsersFile;
  const std::string before = ReadWhole(usersPath);
  const std::string ext = ReadWhole(drive / kUsersExtFile);
  ASSERT_EQ(before.size(), kUsers * kRecord);
  ASSERT_EQ(ext.size(), kUsers * kExtRecord);

  const std::vector<ConditionKind> kinds = Kinds(ext);
  ASSERT_FALSE(kinds.empty()) << "no two dates of birth to take as bounds";

  // Every pair, then all of them at once.
  std::vector<std::vector<const ConditionKind*>> sets;
  for (size_t a = 0; a < kinds.size(); ++a)
    for (size_t b = a + 1; b < kinds.size(); ++b) sets.push_back({&kinds[a], &kinds[b]});
  sets.emplace_back();
  for (const ConditionKind& kind : kinds) sets.back().push_back(&kind);

  for (const auto& set : sets) {
    std::vector<std::string> args = kChanges;
    std::string name;
    for (const ConditionKind* kind : set) {
      args.insert(args.end(), kind->args.begin(), kind->args.end());
      name += std::string(name.empty() ? "" : " and ") + kind->name;
    }
    SCOPED_TRACE(name);
    const Expected expected = Reference(before, ext, set);
    // A pair that every user or no user meets would tell nothing of the AND.
    if (set.size() == 2) {
      EXPECT_GT(expected.qualifying, 0u);
      EXPECT_LT(expected.qualifying, kUsers);
    }

    const CommandRun dry = RunCommand(CommandOptions(drive, cwd, state, [&] {
      std::vector<std::string> a = args;
      a.push_back("--dry-run");
      return a;
    }()));
    EXPECT_EQ(dry.exitStatus(), 0) << dry.err;
    const std::string counts = ": " + std::to_string(kUsers) + " processed, " +
                               std::to_string(expected.qualifying) + " qualifying, " +
                               std::to_string(expected.changed);
    EXPECT_NE(dry.out.find(counts + " would change; complete\n"), std::string::npos) << dry.out;

    // The list shows each flag byte the pass changes (sets A, B and D), before and after.
    if (set.size() == kinds.size()) {
      std::vector<std::string> listArgs = args;
      listArgs.insert(listArgs.end(), {"--dry-run", "--list"});
      const CommandRun list = RunCommand(CommandOptions(drive, cwd, state, listArgs));
      EXPECT_EQ(list.exitStatus(), 0) << list.err;
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
        if (list.out.find('\t', at) < end) lines.push_back(list.out.substr(at, end - at));
      ASSERT_EQ(lines.size(), expected.qualifying + 1) << list.out;
      constexpr unsigned kSetsABD = 0b1011;
      for (size_t k = 1; k < lines.size(); ++k) {
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
          const size_t tab = lines[k].find('\t', at);
          fields.push_back(lines[k].substr(at, tab - at));
          if (tab == std::string::npos) break;
          at = tab + 1;
        }
        ASSERT_GE(fields.size(), 6u) << lines[k];
        const size_t index = std::stoul(fields[0]) - 1;
        ASSERT_LT(index, kUsers);
        EXPECT_EQ(fields[4], FlagBytesText(FlagBytes(Bytes(before) + index * kRecord), kSetsABD));
        EXPECT_EQ(fields[5],
                  FlagBytesText(FlagBytes(Bytes(expected.users) + index * kRecord), kSetsABD));
      }
    }

    const CommandRun pass = RunCommand(CommandOptions(drive, cwd, state, args));
    EXPECT_EQ(pass.exitStatus(), 0) << pass.err;
    EXPECT_NE(pass.out.find(counts + " changed; complete\n"), std::string::npos) << pass.out;
    EXPECT_TRUE(ReadWhole(usersPath) == expected.users) << "not the reference's bytes";
    EXPECT_TRUE(ReadWhole(drive / kUsersExtFile) == ext) << "USERSEXT.BBS changed";

    const CommandRun undo = RunCommand(CommandOptions(drive, cwd, state, {"--undo", "--yes"}));
    EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
    ASSERT_TRUE(ReadWhole(usersPath) == before) << "the undo did not give back every byte";
  }
}

}  // namespace
}  // namespace tagsmith::testing
