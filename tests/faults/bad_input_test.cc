// The whole program fed long random key sequences on every question, in process: it never
// crashes or hangs, the screen model never leaves its 25x80 cells, every summary it shows holds
// a request its questions allow, and the user base changes only by one flag bit per record and
// pass: USERSEXT.BBS and CONFIG.EZY never, USERS.BBS only in bytes 94 to 97.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/driver.h"
#include "base/program_end.h"
#include "console/console.h"
#include "platform/posix_files.h"
#include "tests/faults/binary_fixture.h"
#include "tests/support/fake_environment.h"
#include "tests/support/scripted_device.h"
#include "tests/support/watched_file_system.h"
#include "tools/demo_base.h"
#include "userbase/user_record.h"

namespace tagsmith::testing {
namespace {

constexpr int kSeeds = 300;
constexpr int kKeysPerSeed = 2000;
constexpr size_t kUsers = 40;

// Whether byte `field` of a USERS.BBS record is one of the four flag bytes.
bool IsFlagByte(size_t field) {
  return field >= static_cast<size_t>(FlagSetOffset('A')) &&
         field <= static_cast<size_t>(FlagSetOffset('D'));
}

// The first fault a case found; later ones are left out, so one fault is one message.
struct Faults {
  std::string first;
  void Add(const std::string& fault) {
    if (first.empty()) first = fault;
  }
};

// A scripted keyboard that checks the console before each key: the cursor within the 25x80
// model, and any summary on the screen naming a request the questions allow.
class CheckedDevice : public ScriptedDevice {
 public:
  explicit CheckedDevice(Faults& faults) : faults_(faults) {}
  void Watch(const Console& console) { console_ = &console; }

  Key ReadKey(const ScreenImage& image) override {
    if (image.cursorRow < 1 || image.cursorRow > kScreenRows || image.cursorColumn < 1 ||
        image.cursorColumn > kScreenColumns)
      faults_.Add("image cursor at " + std::to_string(image.cursorRow) + "," +
                  std::to_string(image.cursorColumn) + ScreenDump(image));
    if (console_ != nullptr &&
        (console_->cursorRow() < 1 || console_->cursorRow() > kScreenRows ||
         console_->cursorColumn() < 1 || console_->cursorColumn() > kScreenColumns + 1))
      faults_.Add("console cursor at " + std::to_string(console_->cursorRow()) + "," +
                  std::to_string(console_->cursorColumn()) + ScreenDump(image));
    if (TrimmedRow(image, image.cursorRow).starts_with(" Enter <Y> if this is correct")) {
      if (image.cursorRow != lastSummaryRow_ || keysRead() != lastSummaryKey_ + 1) {
        ++summaries_;
        CheckSummary(image);
      }
      lastSummaryRow_ = image.cursorRow;
      lastSummaryKey_ = keysRead();
    }
    return ScriptedDevice::ReadKey(image);
  }

  int summaries() const { return summaries_; }

 private:
  // The rows above the question: the flag line (after "You have elected to" and the operation,
  // unless the summary starts there) and the condition's line.
  void CheckSummary(const ScreenImage& image) {
    static constexpr std::string_view kSecurity =
        "based on security level equal to or greater than ";
    static constexpr std::string_view kBirth = "based on a Date of Birth equal to or earlier than ";
    static constexpr std::string_view kGroup = "based on belonging to User Group of ";
    bool flagSeen = false;
    for (int row = image.cursorRow - 1; row >= std::max(1, image.cursorRow - 6); --row) {
      // The row keeps what stood behind a line's text before, so only the start of what follows
      // a label is its value.
      const std::string text = TrimmedRow(image, row);
      if (text.starts_with(kSecurity)) {
        const float level = std::strtof(text.c_str() + kSecurity.size(), nullptr);
        if (!(level >= 0 && level <= 653555)) faults_.Add("security level " + text);
      } else if (text.starts_with(kBirth)) {
        if (text.size() < kBirth.size() + 8) faults_.Add("date of birth " + text);
      } else if (text.starts_with(kGroup)) {
        const char letter = text.size() > kGroup.size() ? text[kGroup.size()] : ' ';
        if (letter < 'A' || letter > 'Z') faults_.Add("user group " + text);
      }
      const size_t end = text.find(" for all users in");
      if (end != std::string::npos) {
        if (!IsFlagLine(text.substr(0, end))) faults_.Add("flag line " + text + ScreenDump(image));
        flagSeen = true;
        break;
      }
    }
    if (!flagSeen) faults_.Add("summary without a flag line" + ScreenDump(image));
  }

  // "Flag S # N " for a set A to D and a number 1 to 8, after "You have elected to " and the
  // operation's word unless the summary starts at its flag line.
  static bool IsFlagLine(std::string_view text) {
    constexpr std::string_view kElected = "You have elected to ";
    if (text.starts_with(kElected)) {
      text.remove_prefix(kElected.size());
      bool operation = false;
      for (std::string_view word : {"add ", "delete ", "invert "}) {
        if (text.starts_with(word)) {
          text.remove_prefix(word.size());
          operation = true;
          break;
        }
      }
      if (!operation) return false;
    }
    return text.size() == 11 && text.starts_with("Flag ") && text[5] >= 'A' && text[5] <= 'D' &&
           text.substr(6, 3) == " # " && text[9] >= '1' && text[9] <= '8' && text[10] == ' ';
  }

  Faults& faults_;
  const Console* console_ = nullptr;
  int summaries_ = 0;
  int lastSummaryRow_ = 0;
  int lastSummaryKey_ = -2;
};

// Checks each write against what the file held: whole records at record offsets, each
// differing from its old bytes in at most one bit of the flag bytes, the same bit for the whole
// open (a pass changes one flag).
class WriteChecker {
 public:
  explicit WriteChecker(Faults& faults) : faults_(faults) {}

  WatchedFileSystem::Hooks Hooks() {
    WatchedFileSystem::Hooks hooks;
    hooks.afterOpen = [this](const std::string&, int) { bit_.reset(); };
    hooks.beforeWrite = [this](const std::string& name, uint64_t offset, const uint8_t* data,
                               size_t size, HostFile& file) {
      Check(name, offset, data, size, file);
      return 0;
    };
    return hooks;
  }

 private:
  void Check(const std::string& name, uint64_t offset, const uint8_t* data, size_t size,
             HostFile& file) {
    if (offset % kRecord != 0 || size % kRecord != 0) {
      faults_.Add(name + ": write of " + std::to_string(size) + " at " + std::to_string(offset));
      return;
    }
    std::vector<uint8_t> old(size, 0);
    const int64_t got = file.ReadAt(offset, old.data(), size);
    if (got != static_cast<int64_t>(size)) faults_.Add(name + ": write beyond the end");
    for (size_t at = 0; at < size; ++at) {
      const uint8_t change = old[at] ^ data[at];
      if (change == 0) continue;
      const size_t field = at % kRecord;
      const bool oneBit = (change & (change - 1)) == 0;
      if (!IsFlagByte(field) || !oneBit) {
        faults_.Add(name + ": record " + std::to_string((offset + at) / kRecord) + " byte " +
                    std::to_string(field) + " changed by " + std::to_string(change));
      } else if (!bit_) {
        bit_ = {field, change};
      } else if (*bit_ != std::pair<size_t, uint8_t>{field, change}) {
        faults_.Add(name + ": two different flags changed in one pass");
      }
    }
  }

  Faults& faults_;
  std::optional<std::pair<size_t, uint8_t>> bit_;
};

// A key sequence of answers: two in three plausible (yes and no, flag sets, numbers, operations,
// condition values, some just outside what is allowed), the others noise of every key and
// character; all ended by Enter, and now and then a Break.
std::vector<Key> RandomKeys(std::mt19937& random, size_t count) {
  static const char* const plausible[] = {
      "y",     "y",      "y",    "Y",        " y ",     "\"Y\"", "n", "yes", "",   "a",   "b",
      "C",     "d",      "e",    "AB",       "1",       "2",     "3", "4",   "5",  "8",   "9",
      "0",     "1.5",    "-1",   "1E0",      "8%",      "i",     "I", "r",   "a",  "x",   "20000",
      "65535", "653556", "-0.5", "19700101", "1970010", "b",     "Z", "?",   "ZZ", "1e39"};
  static const KeyCode others[] = {KeyCode::kBackspace, KeyCode::kDelete, KeyCode::kLeft,
                                   KeyCode::kRight,     KeyCode::kHome,   KeyCode::kEnd,
                                   KeyCode::kInsert,    KeyCode::kEscape, KeyCode::kUnused};
  auto pick = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  std::vector<Key> keys;
  while (keys.size() < count) {
    if (pick(3) != 0) {
      for (const char* c = plausible[pick(std::size(plausible))]; *c; ++c)
        keys.push_back(Key::Char(static_cast<uint8_t>(*c)));
    } else {
      const size_t length = pick(40);
      for (size_t i = 0; i < length; ++i) {
        const size_t kind = pick(100);
        if (kind < 5)
          keys.push_back({KeyCode::kEnter, 0});
        else if (kind < 20)
          keys.push_back({others[pick(std::size(others))], 0});
        else
          keys.push_back(Key::Char(static_cast<uint8_t>(pick(256))));
      }
    }
    keys.push_back({KeyCode::kEnter, 0});
    if (pick(1000) == 0) keys.push_back({KeyCode::kBreak, 0});
  }
  return keys;
}

// The files under `root` with their bytes.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    files[entry.path().string().substr(root.size())] =
        entry.is_regular_file() ? ReadWhole(entry.path().string()) : "<directory>";
  return files;
}

// Whether `now` differs from `before` only in the flag bytes of whole records.
std::string FlagBytesOnly(const std::string& before, const std::string& now) {
  if (now.size() != before.size()) return "USERS.BBS changed size";
  for (size_t at = 0; at < now.size(); ++at) {
    const size_t field = at % kRecord;
    if (now[at] != before[at] && (!IsFlagByte(field) || at + kRecord - field > now.size()))
      return "USERS.BBS record " + std::to_string(at / kRecord) + " byte " + std::to_string(field) +
             " changed";
  }
  return "";
}

TEST(BadInputTest, RandomKeysOnEveryQuestionKeepTheScreenAndTheUserBaseSound) {
  int starts = 0, ends = 0, summaries = 0, writes = 0, changedCases = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir drive;
    TempDir cwd;
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), kUsers, static_cast<uint32_t>(seed), &error)) << error;
    const auto before = FilesUnder(drive.path());
    FakeEnvironment environment;
    environment.Set("TAGSMITH_DRIVE_C", drive.path());
    // One case in four has no EZY, so the EzyCom directory is asked for too.
    if (seed % 4 != 0) environment.Set("EZY", "C:\\EZY");

    std::mt19937 random(static_cast<uint32_t>(seed));
    Faults faults;
    CheckedDevice device(faults);
    for (const Key& key : RandomKeys(random, kKeysPerSeed)) device.Press(key);
    PosixFileSystem host(environment, cwd.path());
    WriteChecker checker(faults);
    WatchedFileSystem files(host, checker.Hooks());
    // The program is started again on the same files until the keys are used up.
    while (faults.first.empty()) {
      Console console(device);
      device.Watch(console);
      ++starts;
      try {
        RunProgram(console, files, environment);
      } catch (const ProgramEnd& end) {
        // Break, and any answer but Y to "Change more flags", end with status 0. A fatal end
        // would be an error that no typed answer may cause.
        if (end.status != 0)
          faults.Add("the program ended with status " + std::to_string(end.status) + ": " +
                     end.message + ScreenDump(console.image()));
        ++ends;
        continue;
      } catch (const ScriptExhausted&) {
        break;
      } catch (const std::exception& thrown) {
        faults.Add(std::string("exception: ") + thrown.what() + ScreenDump(console.image()));
      }
    }
    EXPECT_EQ(faults.first, "");

    const auto after = FilesUnder(drive.path());
    const std::string users(kUsersFile);
    for (const auto& [name, bytes] : before) {
      if (name.ends_with("USERS.BBS")) {
        EXPECT_EQ(FlagBytesOnly(bytes, after.count(name) ? after.at(name) : ""), "");
        if (after.count(name) && after.at(name) != bytes) ++changedCases;
      } else {
        EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed";
      }
    }
    EXPECT_EQ(after.size(), before.size()) << "files were made or removed under the drive";
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()))
        << "files were made in the current directory";
    summaries += device.summaries();
    writes += files.writes();
    if (HasFatalFailure() || !faults.first.empty()) break;
  }
  std::printf(
      "%d cases of %d keys: %d starts of the program, %d ends by Break or no more flags; "
      "%d summaries checked, %d record writes checked, USERS.BBS changed in %d cases\n",
      kSeeds, kKeysPerSeed, starts, ends, summaries, writes, changedCases);
  // The inputs must reach the run, or the checks of the files prove nothing.
  EXPECT_GT(changedCases, kSeeds / 10);
  EXPECT_GT(summaries, kSeeds);
}

}  // namespace
}  // namespace tagsmith::testing
