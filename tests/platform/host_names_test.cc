#include "platform/host_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

// A drive C: with an EzyCom directory stored in mixed case.
class HostNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = dir_.MakeDir("c");
    dir_.Write("c/Ezy/Config.Ezy", "x");
    dir_.Write("c/Ezy/Users/USERS.BBS", "x");
    environment_.Set("TAGSMITH_DRIVE_C", drive_);
  }
  MappedName Map(std::string_view name, bool utf8 = true) {
    return MapName(name, environment_, utf8, dir_.path());
  }

  TempDir dir_;
  std::string drive_;
  FakeEnvironment environment_;
};

TEST_F(HostNamesTest, MapsDriveNamesWithAnySeparatorAndCase) {
  struct Case {
    const char* name;
    std::string expected;  // relative to the drive's root
  };
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"c:\\ezy\\config.ezy", "/Ezy/Config.Ezy"},
      {"C:/EZY/CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"c:ezy\\config.ezy", "/Ezy/Config.Ezy"},  // the drive's current directory is its root
      {"C:\\EZY\\USERS\\USERS.BBS", "/Ezy/Users/USERS.BBS"},
      {"C:\\EZY\\USERSUSERS.BBS", "/Ezy/USERSUSERS.BBS"},  // kept as written: it is missing
      {"C:\\NOWHERE\\CONFIG.EZY", "/NOWHERE/CONFIG.EZY"},
      {"C:\\EZY\\", "/Ezy/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedName mapped = Map(c.name);
    ASSERT_EQ(mapped.status, NameStatus::kMapped);
    EXPECT_EQ(mapped.hostPath, drive_ + c.expected);
  }
}

// ".." at a drive's root stays at the root: no name leads out of the drive's directory.
TEST_F(HostNamesTest, DotDotNeverLeavesTheDrive) {
  dir_.Write("OUTSIDE/USERS.BBS", "x");  // beside the drive's directory
  struct Case {
    const char* name;
    std::string expected;  // relative to the drive's root
  };
  const Case cases[] = {
      {"C:\\..\\OUTSIDE\\USERS.BBS", "/OUTSIDE/USERS.BBS"},
      {"C:\\..\\..\\..\\EZY\\CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"C:\\EZY\\..\\..\\OUTSIDE\\USERS.BBS", "/OUTSIDE/USERS.BBS"},
      {"c:..\\ezy\\config.ezy", "/Ezy/Config.Ezy"},  // from the drive's current directory
      {"C:\\EZY\\USERS\\..\\CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"C:\\EZY\\.\\.\\CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"C:\\NOWHERE\\..\\EZY\\CONFIG.EZY", "/Ezy/Config.Ezy"},
      {"C:/../Ezy/../../Ezy/Users/USERS.BBS", "/Ezy/Users/USERS.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedName mapped = Map(c.name);
    ASSERT_EQ(mapped.status, NameStatus::kMapped);
    EXPECT_EQ(mapped.hostPath, drive_ + c.expected);
  }
  for (const char* root : {"C:\\..", "C:\\..\\", "c:..", "C:\\EZY\\..\\..", "C:\\.\\..\\."}) {
    SCOPED_TRACE(root);
    const MappedName mapped = Map(root);
    EXPECT_TRUE(mapped.hostPath == drive_ || mapped.hostPath == drive_ + "/") << mapped.hostPath;
  }
}

TEST_F(HostNamesTest, TheDirectoryOfTheNameIsTheOneThatHoldsItsLastPart) {
  EXPECT_EQ(Map("C:\\EZY\\CONFIG.EZY").hostDirectory, drive_ + "/Ezy");
  EXPECT_EQ(Map("C:\\CONFIG.EZY").hostDirectory, drive_);
  EXPECT_EQ(Map("C:\\NOWHERE\\CONFIG.EZY").hostDirectory, drive_ + "/NOWHERE");
}

TEST_F(HostNamesTest, ADriveWithoutItsVariableDoesNotExist) {
  EXPECT_EQ(Map("D:\\EZY").status, NameStatus::kNoDrive);
  environment_.Set("TAGSMITH_DRIVE_D", "");
  EXPECT_EQ(Map("d:\\EZY").status, NameStatus::kNoDrive);
  environment_.Set("TAGSMITH_DRIVE_D", drive_);
  EXPECT_EQ(Map("d:\\EZY").hostPath, drive_ + "/Ezy");
}

// Without its variable a drive is the emulator's folder for it, when that exists; the variable
// always wins.
TEST_F(HostNamesTest, ADriveWithoutItsVariableIsTheEmulatorsFolder) {
  const std::string home = dir_.MakeDir("home");
  dir_.Write("home/.dosemu/drive_c/EZY/CONFIG.EZY", "x");
  dir_.MakeDir("home/.dosemu/drive_e");
  dir_.Write("home/.dosemu/drive_f", "a file, not a folder");
  dir_.Write("home/.dosemu/drive_G/X", "x");  // the folder's letter is lower case
  struct Case {
    const char* name;
    const char* home;      // nullptr: HOME not set
    const char* variable;  // TAGSMITH_DRIVE_<LETTER>; nullptr: not set
    NameStatus status;
    std::string expected;  // kMapped: the host path; kNoDrive: the folder looked for
  };
  const std::string h = home;
  const std::string slashed = home + "/";
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", h.c_str(), nullptr, NameStatus::kMapped,
       h + "/.dosemu/drive_c/EZY/CONFIG.EZY"},
      {"c:ezy\\config.ezy", h.c_str(), nullptr, NameStatus::kMapped,
       h + "/.dosemu/drive_c/EZY/CONFIG.EZY"},
      {"C:\\EZY", slashed.c_str(), nullptr, NameStatus::kMapped, h + "/.dosemu/drive_c/EZY"},
      {"C:\\EZY", h.c_str(), "", NameStatus::kMapped, h + "/.dosemu/drive_c/EZY"},
      {"E:\\BBS", h.c_str(), nullptr, NameStatus::kMapped, h + "/.dosemu/drive_e/BBS"},
      // The variable wins, even over a folder that exists.
      {"C:\\EZY\\CONFIG.EZY", h.c_str(), "VAR", NameStatus::kMapped, "VAR/Ezy/Config.Ezy"},
      // No folder, a file in its place, the wrong case, no HOME: the drive does not exist.
      {"D:\\EZY", h.c_str(), nullptr, NameStatus::kNoDrive, h + "/.dosemu/drive_d"},
      {"F:\\EZY", h.c_str(), nullptr, NameStatus::kNoDrive, h + "/.dosemu/drive_f"},
      {"G:\\X", h.c_str(), nullptr, NameStatus::kNoDrive, h + "/.dosemu/drive_g"},
      {"C:\\EZY", nullptr, nullptr, NameStatus::kNoDrive, ""},
      {"C:\\EZY", "", nullptr, NameStatus::kNoDrive, ""},
  };
  for (const Case& c : cases) {
    FakeEnvironment environment;
    if (c.home) environment.Set("HOME", c.home);
    const std::string letter(1, static_cast<char>(std::toupper(c.name[0])));
    if (c.variable) {
      environment.Set("TAGSMITH_DRIVE_" + letter,
                      std::string(c.variable) == "VAR" ? drive_ : c.variable);
    }
    SCOPED_TRACE(std::string(c.name) + " HOME=" + (c.home ? c.home : "(unset)") +
                 " TAGSMITH_DRIVE_" + letter + "=" + (c.variable ? c.variable : "(unset)"));
    const MappedName mapped = MapName(c.name, environment, true, dir_.path());
    EXPECT_EQ(mapped.status, c.status);
    EXPECT_EQ(mapped.driveVariable, "TAGSMITH_DRIVE_" + letter);
    std::string expected = c.expected;
    if (expected.starts_with("VAR")) expected = drive_ + expected.substr(3);
    EXPECT_EQ(c.status == NameStatus::kMapped ? mapped.hostPath : mapped.driveFolder, expected);
  }
  EXPECT_EQ(EmulatorDriveFolder('c', FakeEnvironment().Set("HOME", "/home/sysop")),
            "/home/sysop/.dosemu/drive_c");
  EXPECT_EQ(EmulatorDriveFolder('Z', FakeEnvironment().Set("HOME", "/")), "/.dosemu/drive_z");
}

TEST_F(HostNamesTest, EmptyNamesAndNulBytesAreNoNames) {
  EXPECT_EQ(Map("").status, NameStatus::kEmpty);
  EXPECT_EQ(Map(std::string_view("C:\\EZY\0X", 8)).status, NameStatus::kInvalid);
}

TEST_F(HostNamesTest, NamesWithoutDriveAreRelativeOrAbsolute) {
  dir_.Write("TagSmith.Cfg", "x");
  EXPECT_EQ(Map("TAGSMITH.CFG").hostPath, dir_.path() + "/TagSmith.Cfg");
  EXPECT_EQ(Map("USERS.BBS").hostPath, dir_.path() + "/USERS.BBS");
  std::string absolute = dir_.path() + "/Ezy";
  std::string dosAbsolute = absolute;
  for (char& c : dosAbsolute)
    if (c == '/') c = '\\';
  EXPECT_EQ(Map(dosAbsolute).hostPath, absolute);
}

TEST_F(HostNamesTest, WithoutAGivenCurrentDirectoryRelativeNamesStayRelative) {
  EXPECT_EQ(MapName("TAGSMITH.CFG", environment_, true).hostPath, "TAGSMITH.CFG");
  EXPECT_EQ(MapName("SUB\\USERS.BBS", environment_, true).hostPath, "SUB/USERS.BBS");
}

TEST_F(HostNamesTest, AnExactNameWinsOverOtherCases) {
  dir_.Write("c/Ezy/CONFIG.EZY", "exact");
  EXPECT_EQ(Map("C:\\EZY\\CONFIG.EZY").hostPath, drive_ + "/Ezy/CONFIG.EZY");
  EXPECT_EQ(Map("C:\\EZY\\Config.Ezy").hostPath, drive_ + "/Ezy/Config.Ezy");
}

TEST_F(HostNamesTest, OfSeveralCasesTheFirstInByteOrderIsUsed) {
  dir_.Write("c/Ezy/config.ezy", "x");
  dir_.Write("c/Ezy/CONFIG.ezy", "x");
  EXPECT_EQ(Map("C:\\EZY\\Config.EZY").hostPath, drive_ + "/Ezy/CONFIG.ezy");
}

TEST_F(HostNamesTest, DirectoriesAreReadAfreshAtEachMapping) {
  EXPECT_EQ(Map("C:\\EZY\\NEW.TXT").hostPath, drive_ + "/Ezy/NEW.TXT");
  dir_.Write("c/Ezy/new.txt", "x");
  EXPECT_EQ(Map("C:\\EZY\\NEW.TXT").hostPath, drive_ + "/Ezy/new.txt");
}

TEST_F(HostNamesTest, HighBytesBecomeTheirGlyphsInAUtf8Locale) {
  // Code 130 is e with an acute accent, 144 its capital; only a-z match without regard to case.
  dir_.Write("c/caf\xC3\xA9.txt", "x");
  EXPECT_EQ(Map("C:\\CAF\x82.TXT").hostPath, drive_ + "/caf\xC3\xA9.txt");
  EXPECT_EQ(Map("C:\\CAF\x90.TXT").hostPath, drive_ + "/CAF\xC3\x89.TXT");
}

// Bytes 128-255 in the locale's spelling first, then in the other: the same folder is found
// from a UTF-8 shell and from cron, which sets no locale; which spelling matched is told.
TEST_F(HostNamesTest, HighBytesAreFoundInEitherSpelling) {
  dir_.Write("c/CAF\xC3\x89/CONFIG.EZY", "x");  // written by an emulator that names in UTF-8
  dir_.Write("c/B\x81RO/CONFIG.EZY", "x");      // by one that keeps the DOS bytes
  dir_.Write("c/CAF\xC3\x89/B\x81RO/USERS.BBS", "x");
  struct Case {
    const char* name;
    bool utf8;
    std::string path;  // below the drive
    HighBytes highBytes;
  };
  const Case cases[] = {
      {"C:\\CAF\x90\\CONFIG.EZY", true, "/CAF\xC3\x89/CONFIG.EZY", HighBytes::kUtf8},
      {"C:\\CAF\x90\\CONFIG.EZY", false, "/CAF\xC3\x89/CONFIG.EZY", HighBytes::kUtf8},
      {"C:\\caf\x90\\config.ezy", false, "/CAF\xC3\x89/CONFIG.EZY", HighBytes::kUtf8},
      {"C:\\B\x81RO\\CONFIG.EZY", false, "/B\x81RO/CONFIG.EZY", HighBytes::kRaw},
      {"C:\\B\x81RO\\CONFIG.EZY", true, "/B\x81RO/CONFIG.EZY", HighBytes::kRaw},
      {"C:\\CAF\x90\\B\x81RO\\USERS.BBS", true, "/CAF\xC3\x89/B\x81RO/USERS.BBS",
       HighBytes::kMixed},
      // Found in neither: the locale's spelling, for the open to report missing.
      {"C:\\NO\x90\\CONFIG.EZY", true, "/NO\xC3\x89/CONFIG.EZY", HighBytes::kNone},
      {"C:\\NO\x90\\CONFIG.EZY", false, "/NO\x90/CONFIG.EZY", HighBytes::kNone},
      {"C:\\PLAIN\\CONFIG.EZY", true, "/PLAIN/CONFIG.EZY", HighBytes::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.utf8 ? " in UTF-8" : " in C"));
    const MappedName mapped = Map(c.name, c.utf8);
    EXPECT_EQ(mapped.hostPath, drive_ + c.path);
    EXPECT_EQ(mapped.highBytes, c.highBytes);
  }
}

TEST(HostComponentTest, AsciiPassesAndHighBytesFollowTheLocale) {
  EXPECT_EQ(HostComponent("USERS.BBS", true), "USERS.BBS");
  EXPECT_EQ(HostComponent("\xB0\xFF", true),
            "\xE2\x96\x91\xC2\xA0");  // light shade, no-break space
  EXPECT_EQ(HostComponent("\xB0\xFF", false), "\xB0\xFF");
}

}  // namespace
}  // namespace tagsmith
