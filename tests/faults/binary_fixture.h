#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console_device.h"
#include "tests/support/binary_path.h"
#include "tests/support/pty_process.h"
#include "tests/support/record_check.h"
#include "tests/support/screen_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {

constexpr size_t kRecord = 128;
constexpr std::string_view kUsersFile = "EZY/USERBASE/USERS.BBS";
constexpr std::string_view kUsersExtFile = "EZY/USERBASE/USERSEXT.BBS";
constexpr std::string_view kConfigFile = "EZY/CONFIG.EZY";

// The whole of a file at once (TempDir::Read goes a character at a time, too slow for a large
// user base in a debug build).
inline std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  close(fd);
  return bytes;
}

// USERS.BBS after flag 1 of set A (bit 0 of byte 94) was inverted in every record.
inline std::string InvertFlagA1(std::string users) {
  for (size_t at = 94; at < users.size() - users.size() % kRecord; at += kRecord) users[at] ^= 1;
  return users;
}

// The call counter that the board simulator and the DOS programs add one to for each update of
// a user: bytes 100 to 103 of the record, outside the flag bytes, little-endian.
constexpr size_t kCallCounter = 100;

// The call counter of record `record` of USERS.BBS's bytes `users`.
inline uint32_t CallCounter(const std::string& users, size_t record) {
  uint32_t value = 0;
  for (size_t b = 0; b < 4; ++b)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(users[record * kRecord + kCallCounter + b]))
             << (8 * b);
  return value;
}

// A demo user base made once for a test suite: its drive folder, USERS.BBS before a pass and
// after one that inverts flag A1 for every user, and USERSEXT.BBS when the suite keeps it.
struct SuiteBase {
  TempDir drive;
  std::string before;
  std::string after;
  std::string ext;
};

// Makes `*base` of `users` demo users from `seed`, keeping USERSEXT.BBS's bytes when `keepExt`
// (a large base's are a large string); a base that cannot be written fails the test.
inline void MakeSuiteBase(size_t users, uint32_t seed, bool keepExt,
                          std::unique_ptr<SuiteBase>* base) {
  *base = std::make_unique<SuiteBase>();
  SuiteBase& made = **base;
  std::string error;
  ASSERT_TRUE(WriteDemoBase(made.drive.path(), users, seed, &error)) << error;
  made.before = ReadWhole(made.drive / kUsersFile);
  made.after = InvertFlagA1(made.before);
  if (keepExt) made.ext = ReadWhole(made.drive / kUsersExtFile);
}

// The real program on a pseudo-terminal of 25x80 over a user base under `drive` (drive C:, with
// EZY naming C:\EZY), started in an empty current directory. What it writes is fed into a
// terminal emulator as it comes.
class ProgramOnPty {
 public:
  ProgramOnPty(const TempDir& drive, const TempDir& cwd, bool asNobody = false,
               long fileSizeLimit = -1, std::string typedBefore = {})
      : process_(Options(drive, cwd, asNobody, fileSizeLimit, {}, std::move(typedBefore))) {
    process_.OnOutput([this](std::string_view bytes) { screen_.Feed(bytes); });
  }
  // The same with the options of the process changed by `adjust` (limits, standard error, ...).
  ProgramOnPty(const TempDir& drive, const TempDir& cwd,
               const std::function<void(PtyProcess::Options&)>& adjust)
      : process_(Options(drive, cwd, false, -1, adjust)) {
    process_.OnOutput([this](std::string_view bytes) { screen_.Feed(bytes); });
  }

  PtyProcess& process() { return process_; }
  VtermScreen& screen() { return screen_; }

  // Whether some row of the terminal shows `text`.
  bool Shows(std::string_view text) const {
    for (int row = 1; row <= 25; ++row)
      if (screen_.RowText(row).find(text) != std::string::npos) return true;
    return false;
  }
  bool WaitForText(std::string_view text, int ms) {
    return process_.WaitUntil([&] { return Shows(text); }, ms);
  }
  // Waits until the question `text` is asked: it stands on the cursor's row (so a question asked
  // again is told from its earlier showing) and the program waits for its answer in poll. Keys
  // typed before that may be thrown away: the summary's question takes only keys typed after it
  // was shown.
  bool WaitForQuestion(std::string_view text, int ms) {
    return process_.WaitUntil(
        [&] {
          return screen_.RowText(screen_.cursorRow()).find(text) != std::string::npos &&
                 process_.WaitingInPoll();
        },
        ms);
  }

  // The 25 rows, numbered, for failure messages.
  std::string Dump() const {
    std::string dump = "\n";
    for (int row = 1; row <= 25; ++row)
      dump += std::to_string(row) + "|" + screen_.RowText(row) + "|\n";
    return dump;
  }

  // Answers the questions of a pass without condition that inverts flag 1 of set A, and waits
  // for the summary's question. Whether it came. `byBirth` chooses the condition on the date of
  // birth instead, with 20991231, which every user of a demo base meets: the pass then reads
  // USERSEXT.BBS.
  bool AnswerUpToSummary(int ms, bool byBirth = false) {
    std::vector<std::pair<std::string_view, std::string_view>> steps = {
        {"conditional global replace", byBirth ? "y\r" : "n\r"}};
    if (byBirth) {
      steps.push_back({"Select the condition to use", "2\r"});
      steps.push_back({"date of birth to use as the filter", "20991231\r"});
    }
    steps.push_back({"Flag set to modify", "a\r"});
    steps.push_back({"flag # to globally change", "1\r"});
    steps.push_back({"<R> to remove them", "i\r"});
    for (const auto& [question, answer] : steps) {
      if (!WaitForText(question, ms)) return false;
      process_.Write(answer);
    }
    return WaitForQuestion("if this is correct", ms);
  }

 private:
  static PtyProcess::Options Options(const TempDir& drive, const TempDir& cwd, bool asNobody,
                                     long fileSizeLimit,
                                     const std::function<void(PtyProcess::Options&)>& adjust = {},
                                     std::string typedBefore = {}) {
    PtyProcess::Options options;
    // Nobody runs a copy that it can reach wherever the build tree lies.
    options.argv = {asNobody ? BinaryForNobody() : BinaryPath()};
    // Each program's journals in its own current directory, never in a home of the machine.
    options.environment = {{"TAGSMITH_DRIVE_C", drive.path()},
                           {"EZY", "C:\\EZY"},
                           {"TAGSMITH_JOURNAL_DIR", cwd / "journal"}};
    options.currentDirectory = cwd.path();
    options.asNobody = asNobody;
    options.fileSizeLimit = fileSizeLimit;
    options.typedBefore = std::move(typedBefore);
    if (adjust) adjust(options);
    return options;
  }

  VtermScreen screen_;
  PtyProcess process_;  // after the screen, which its output hook feeds
};

}  // namespace tagsmith::testing
