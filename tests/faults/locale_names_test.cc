// The same user base found from a shell in a UTF-8 locale and from cron, which sets no locale:
// folders whose DOS names hold bytes 128-255, named on the host in UTF-8 (as dosemu2 and
// DOSBox-X name them) or with the DOS bytes themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/visible_text.h"
#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"

namespace tagsmith::testing {
namespace {

struct LocaleCase {
  const char* what;
  const char* hostFolder;  // the EzyCom directory below the drive, as the host names it
  const char* spelling;    // what --check says of it
};

// The program run as `env -i` runs it (no locale at all), and with LANG=C.UTF-8.
CommandRun RunIn(bool utf8, const TempDir& drive, const TempDir& cwd,
                 const std::vector<std::string>& args) {
  PlainProcess::Options options;
  options.argv = {"/usr/bin/env", "-i", "TAGSMITH_DRIVE_C=" + drive.path(),
                  "EZY=C:\\CAF\x90\\B\x81RO", "TAGSMITH_JOURNAL_DIR=" + cwd / "journal"};
  if (utf8) options.argv.push_back("LANG=C.UTF-8");
  options.argv.push_back(BinaryPath());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.currentDirectory = cwd.path();
  return RunCommand(options);
}

TEST(LocaleNames, TheSameBaseIsFoundWithAndWithoutALocale) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  // C:\CAFÉ\BÜRO: code 144 is É, 129 is ü.
  const LocaleCase cases[] = {
      {"named in UTF-8", "CAF\xC3\x89/B\xC3\xBCRO", "UTF-8"},
      {"named with the DOS bytes", "CAF\x90/B\x81RO", "raw bytes"},
      {"one folder each way", "CAF\xC3\x89/B\x81RO", "UTF-8 and raw bytes"},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    TempDir cwd;
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), 40, 5, &error)) << error;
    // The EzyCom directory moves to the folder of the case; its CONFIG.EZY still names
    // C:\EZY\USERBASE\ for the user files.
    std::filesystem::create_directories(drive / c.hostFolder);
    std::filesystem::rename(drive / kConfigFile,
                            drive / (std::string(c.hostFolder) + "/CONFIG.EZY"));
    for (const bool utf8 : {false, true}) {
      SCOPED_TRACE(utf8 ? "LANG=C.UTF-8" : "env -i");
      const CommandRun check = RunIn(utf8, drive, cwd, {"--check"});
      EXPECT_EQ(check.exitStatus(), 0) << check.out << check.err;
      // The host path as a line shows it: its bytes escaped where they are no UTF-8 to show.
      const std::string hostPath = drive.path() + "/" + c.hostFolder + "/CONFIG.EZY";
      EXPECT_NE(check.out.find("CONFIG.EZY -> " + VisibleText(hostPath, utf8) +
                               ": found (bytes 128-255 as " + c.spelling + ")"),
                std::string::npos)
          << check.out;
      const CommandRun dry = RunIn(utf8, drive, cwd, {"--add", "A1", "--dry-run"});
      EXPECT_EQ(dry.exitStatus(), 0) << dry.out << dry.err;
      EXPECT_NE(dry.out.find(": 40 processed, 40 qualifying, "), std::string::npos) << dry.out;
    }
  }
}

}  // namespace
}  // namespace tagsmith::testing
