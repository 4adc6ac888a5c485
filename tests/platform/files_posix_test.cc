#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/error_numbers.h"
#include "platform/posix_files.h"
#include "platform/terminal.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_environment.h"
#include "tests/support/mount.h"
#include "tests/support/temp_dir.h"

namespace tagsmith {
namespace {

using testing::FakeEnvironment;
using testing::Mount;
using testing::RunAsNobody;
using testing::RunInChild;
using testing::TempDir;

// Drive C: holds EZY\CONFIG.EZY ("0123456789") and the directory EZY\SUB.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("TAGSMITH_DRIVE_C", dir_.MakeDir("c"));
    dir_.Write("c/EZY/CONFIG.EZY", "0123456789");
    dir_.MakeDir("c/EZY/SUB");
  }

  TempDir dir_;
  FakeEnvironment environment_;
  PosixFileSystem files_{environment_, true, dir_.path()};
};

TEST_F(PosixFilesTest, OpenOutcomesFollowTheOriginalErrorNumbers) {
  struct Case {
    const char* name;
    int reading;
    int updateOrFail;
    int updateOrCreate;
  };
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", 0, 0, 0},
      {"c:\\ezy\\config.ezy", 0, 0, 0},
      {"C:\\EZY\\MISSING.TXT", 53, 53, 0},
      {"C:\\NODIR\\X.TXT", 76, 76, 76},            // the directory does not exist
      {"C:\\EZY\\CONFIG.EZY\\X.TXT", 76, 76, 76},  // a directory of the name is a file
      {"C:\\EZY\\SUB", 75, 75, 75},                // the name is a directory
      {"C:\\EZY\\SUB\\", 75, 75, 75},
      {"C:\\", 75, 75, 75},
      {"Q:\\EZY\\CONFIG.EZY", 53, 75, 75},  // a drive that does not exist
      {"", 52, 52, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(files_.Open(c.name, NameOpen::kRead, &file), c.reading);
    EXPECT_EQ(file != nullptr, c.reading == 0);
    EXPECT_EQ(files_.Open(c.name, NameOpen::kUpdate, &file), c.updateOrFail);
    EXPECT_EQ(file != nullptr, c.updateOrFail == 0);
    EXPECT_EQ(files_.Open(c.name, NameOpen::kUpdateOrCreate, &file), c.updateOrCreate);
    EXPECT_EQ(file != nullptr, c.updateOrCreate == 0);
  }
  EXPECT_TRUE(dir_.Exists("c/EZY/MISSING.TXT"));
  EXPECT_EQ(dir_.Read("c/EZY/MISSING.TXT"), "");
}

// Only regular files are the program's files. A FIFO without a writer would hold an open for
// ever, /dev/zero never ends, a socket has no bytes: each is refused as a directory is, and no
// open waits. The opens run in a child that an alarm ends, so a wait fails the test instead of
// hanging it.
TEST_F(PosixFilesTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir_ / "c/EZY/FIFO.BBS").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ / "c/EZY/ZERO.BBS").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_ / "c/EZY/NULL.BBS").c_str()), 0);
  ASSERT_EQ(symlink("FIFO.BBS", (dir_ / "c/EZY/TOFIFO.BBS").c_str()), 0);
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir_ / "c/EZY/SOCKET.BBS";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const char* name : {"C:\\EZY\\FIFO.BBS", "C:\\EZY\\ZERO.BBS", "C:\\EZY\\NULL.BBS",
                           "C:\\EZY\\TOFIFO.BBS", "c:\\ezy\\fifo.bbs", "C:\\EZY\\SOCKET.BBS"}) {
    SCOPED_TRACE(name);
    std::optional<int> outcome = RunInChild([&] {
      alarm(10);
      std::unique_ptr<HostFile> file;
      const int reading = files_.Open(name, NameOpen::kRead, &file);
      const int updateOrFail = files_.Open(name, NameOpen::kUpdate, &file);
      const int updateOrCreate = files_.Open(name, NameOpen::kUpdateOrCreate, &file);
      return reading * 1000000 + updateOrFail * 1000 + updateOrCreate;
    });
    ASSERT_TRUE(outcome.has_value()) << "an open waited";
    EXPECT_EQ(*outcome, kPathFileAccessError * 1001001);
  }
  close(socketFd);
}

TEST_F(PosixFilesTest, NoNameOpensAFileBesideTheDrive) {
  dir_.Write("OUTSIDE.TXT", "outside");  // beside the drive's directory c
  std::unique_ptr<HostFile> file;
  for (const char* name :
       {"C:\\..\\OUTSIDE.TXT", "C:\\EZY\\..\\..\\OUTSIDE.TXT", "c:..\\outside.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_.Open(name, NameOpen::kRead, &file), kFileNotFound);
    EXPECT_EQ(files_.Open(name, NameOpen::kUpdate, &file), kFileNotFound);
  }
  EXPECT_EQ(files_.Open("C:\\..\\EZY\\CONFIG.EZY", NameOpen::kRead, &file), 0);
}

TEST_F(PosixFilesTest, AFailedOpenLeavesNoFile) {
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files_.Open("C:\\EZY\\CONFIG.EZY", NameOpen::kRead, &file), 0);
  EXPECT_EQ(files_.Open("C:\\EZY\\MISSING.TXT", NameOpen::kRead, &file), kFileNotFound);
  EXPECT_EQ(file, nullptr);
}

TEST_F(PosixFilesTest, ReadsAndWritesAtOffsets) {
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files_.Open("C:\\EZY\\CONFIG.EZY", NameOpen::kUpdate, &file), 0);
  EXPECT_TRUE(file->writable());
  EXPECT_EQ(file->Size(), 10u);

  uint8_t data[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(file->ReadAt(6, data, sizeof data), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 8), "6789xxxx");  // the rest untouched
  EXPECT_EQ(file->ReadAt(10, data, sizeof data), 0);

  size_t written = 99;
  const uint8_t change[] = {'A', 'B'};
  EXPECT_EQ(file->WriteAt(3, change, sizeof change, &written), 0);
  EXPECT_EQ(written, 2u);
  file.reset();
  EXPECT_EQ(dir_.Read("c/EZY/CONFIG.EZY"), "012AB56789");
}

TEST_F(PosixFilesTest, AFileOpenedForReadingRefusesWrites) {
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files_.Open("C:\\EZY\\CONFIG.EZY", NameOpen::kRead, &file), 0);
  EXPECT_FALSE(file->writable());
  size_t written = 99;
  const uint8_t change[] = {'A'};
  EXPECT_EQ(file->WriteAt(0, change, 1, &written), kPathFileAccessError);
  EXPECT_EQ(written, 0u);
  file.reset();
  EXPECT_EQ(dir_.Read("c/EZY/CONFIG.EZY"), "0123456789");
}

TEST_F(PosixFilesTest, AWriteToAFullDiskIsDiskFull) {
  // A file system of one page, filled to the last byte: the next write stores nothing.
  const std::string target = dir_.MakeDir("full");
  Mount tmpfs("tagsmith-full", target, "tmpfs", 0, "size=4k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted: " << tmpfs.error();
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files_.Open(target + "/USERS.BBS", NameOpen::kUpdateOrCreate, &file), 0);
  const std::string page(4096, 'x');
  size_t written = 0;
  ASSERT_EQ(file->WriteAt(0, reinterpret_cast<const uint8_t*>(page.data()), page.size(), &written),
            0);
  const uint8_t record[128] = {};
  written = 99;
  EXPECT_EQ(file->WriteAt(page.size(), record, sizeof record, &written), kDiskFull);
  EXPECT_EQ(written, 0u);
}

TEST_F(PosixFilesTest, AShortWriteIsDiskFullAndTellsHowMuchWasStored) {
  // The file may grow to 100 bytes only, so of a record of 128 bytes 100 are stored.
  std::optional<int> result = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -1;
    std::unique_ptr<HostFile> file;
    if (files_.Open("C:\\EZY\\USERS.BBS", NameOpen::kUpdateOrCreate, &file) != 0) return -2;
    const uint8_t record[128] = {};
    size_t written = 0;
    int error = file->WriteAt(0, record, sizeof record, &written);
    return error * 1000 + static_cast<int>(written);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, kDiskFull * 1000 + 100);
  EXPECT_EQ(dir_.Read("c/EZY/USERS.BBS").size(), 100u);
}

// Without a free file handle no name is at fault: Too many files, for every open, which ends the
// program naming the file instead of asking for another name.
TEST_F(PosixFilesTest, NoFreeFileHandleIsTooManyFilesForEveryOpen) {
  std::optional<int> result = RunInChild([&] {
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    std::unique_ptr<HostFile> file;
    int reading = files_.Open("C:\\EZY\\CONFIG.EZY", NameOpen::kRead, &file);
    int update = files_.Open("C:\\EZY\\CONFIG.EZY", NameOpen::kUpdate, &file);
    return reading * 1000 + update;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, kTooManyFiles * 1000 + kTooManyFiles);
}

// The first byte of the file `name` opens, or '?' when it does not open.
char FirstByte(FileSystem& files, std::string_view name) {
  std::unique_ptr<HostFile> file;
  uint8_t byte = '?';
  if (files.Open(name, NameOpen::kRead, &file) != 0 || file->ReadAt(0, &byte, 1) != 1) return '?';
  return static_cast<char>(byte);
}

// Bytes 128-255 of a name are looked for in the locale's spelling first and then in the other:
// with both on the host, the locale's is taken; with one, it is found either way.
TEST_F(PosixFilesTest, NamesWithoutDriveAreFoundInTheCurrentDirectoryInTheLocaleOfItsNames) {
  dir_.Write("cwd/tagsmith.cfg", "x");
  dir_.Write("cwd/caf\xC3\xA9.txt", "u");  // e with an acute accent, code 130, in UTF-8
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  std::unique_ptr<HostFile> file;
  environment_.Set("LANG", "en_US.UTF-8");
  PosixFileSystem utf8(environment_);
  EXPECT_EQ(utf8.Open("TAGSMITH.CFG", NameOpen::kRead, &file), 0);
  EXPECT_EQ(FirstByte(utf8, "CAF\x82.TXT"), 'u');
  environment_.Set("LANG", "C");
  PosixFileSystem bytes(environment_);
  EXPECT_EQ(FirstByte(bytes, "CAF\x82.TXT"), 'u');
  dir_.Write("cwd/CAF\x82.TXT", "b");
  EXPECT_EQ(FirstByte(bytes, "CAF\x82.TXT"), 'b');
  EXPECT_EQ(FirstByte(utf8, "CAF\x82.TXT"), 'u');
  EXPECT_EQ(bytes.Open("NOTHERE\x82.TXT", NameOpen::kRead, &file), kFileNotFound);
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

// The names follow the same locale answer as the screen, in every spelling of UTF-8: of the two
// spellings on the host, the UTF-8 one is taken exactly when the screen paints UTF-8.
TEST_F(PosixFilesTest, NamesAreUtf8ExactlyWhenTheScreenIs) {
  dir_.Write("cwd/caf\xC3\xA9.txt", "u");  // e with an acute accent, code 130
  dir_.Write("cwd/CAF\x82.TXT", "b");
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  for (const char* lang : {"en_US.utf_8", "C.utf8", "de_DE.UTF-8@euro", "en_US.ISO-8859-1"}) {
    SCOPED_TRACE(lang);
    environment_.Set("LANG", lang);
    const bool utf8 = TerminalSettings::FromEnvironment(environment_).painter.utf8;
    PosixFileSystem files(environment_);
    EXPECT_EQ(FirstByte(files, "CAF\x82.TXT"), utf8 ? 'u' : 'b');
    EXPECT_EQ(utf8, std::string_view(lang) != "en_US.ISO-8859-1");
  }
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

// What a user without root's privileges meets: the permissions are obeyed.
class PosixFilesAsUserTest : public PosixFilesTest {
 protected:
  void SetUp() override {
    PosixFilesTest::SetUp();
    dir_.Chmod("", 0755);
    dir_.Chmod("c", 0755);
    dir_.Chmod("c/EZY", 0755);
    dir_.Write("c/EZY/READONLY.BBS", "abc");
    dir_.Chmod("c/EZY/READONLY.BBS", 0444);
    dir_.Write("c/EZY/HIDDEN.BBS", "abc");
    dir_.Chmod("c/EZY/HIDDEN.BBS", 0000);
    dir_.Write("c/EZY/WRITEONLY.BBS", "abc");
    dir_.Chmod("c/EZY/WRITEONLY.BBS", 0222);
    dir_.Write("c/LOCKED/USERS.BBS", "abc");
    dir_.Chmod("c/LOCKED", 0000);
    dir_.MakeDir("c/RO");
    dir_.Chmod("c/RO", 0555);
  }

  // Runs `work` as nobody; skips the test when privileges cannot be dropped.
  int AsNobody(const std::function<int()>& work) {
    std::optional<int> result = RunAsNobody(work);
    if (!result) ADD_FAILURE() << "the work as nobody did not report";
    return result.value_or(-1);
  }
  bool CanDropPrivileges() {
    return RunAsNobody([] { return 0; }).has_value();
  }
};

TEST_F(PosixFilesAsUserTest, RefusedAccessGivesTheOriginalErrorNumbers) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "privileges cannot be dropped";
  struct Case {
    const char* name;
    int reading;
    int updateOrFail;
    int updateOrCreate;
  };
  const Case cases[] = {
      {"C:\\EZY\\READONLY.BBS", 0, 0, 0},      // opens for reading alone
      {"C:\\EZY\\HIDDEN.BBS", 75, 75, 75},     // may be neither read nor written
      {"C:\\EZY\\WRITEONLY.BBS", 75, 75, 75},  // may be written but not read
      {"C:\\LOCKED\\USERS.BBS", 75, 75, 75},   // its directory may not be entered
      {"C:\\RO\\NEW.BBS", 53, 53, 75},         // the directory may not be written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int outcome = AsNobody([&] {
      std::unique_ptr<HostFile> file;
      int reading = files_.Open(c.name, NameOpen::kRead, &file);
      int updateOrFail = files_.Open(c.name, NameOpen::kUpdate, &file);
      int updateOrCreate = files_.Open(c.name, NameOpen::kUpdateOrCreate, &file);
      return reading * 1000000 + updateOrFail * 1000 + updateOrCreate;
    });
    EXPECT_EQ(outcome / 1000000, c.reading);
    EXPECT_EQ(outcome / 1000 % 1000, c.updateOrFail);
    EXPECT_EQ(outcome % 1000, c.updateOrCreate);
  }
  EXPECT_FALSE(dir_.Exists("c/RO/NEW.BBS"));
}

TEST_F(PosixFilesAsUserTest, AReadOnlyFileOpensForUpdateButRefusesWrites) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "privileges cannot be dropped";
  int outcome = AsNobody([&] {
    std::unique_ptr<HostFile> file;
    if (files_.Open("C:\\EZY\\READONLY.BBS", NameOpen::kUpdateOrCreate, &file) != 0) return -1;
    if (file->writable()) return -2;
    uint8_t data[3];
    if (file->ReadAt(0, data, 3) != 3 || data[0] != 'a') return -3;
    size_t written = 99;
    int error = file->WriteAt(0, data, 3, &written);
    return error * 1000 + static_cast<int>(written);
  });
  EXPECT_EQ(outcome, kPathFileAccessError * 1000);
  EXPECT_EQ(dir_.Read("c/EZY/READONLY.BBS"), "abc");
}

// What Examine reports as the effective user, to whom the permissions apply: the same cases as
// the refused opens, each with whether the file may be written.
TEST_F(PosixFilesAsUserTest, ExamineTellsWhatMayBeReadAndWritten) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "privileges cannot be dropped";
  using Cause = FileSystem::NameCause;
  struct Case {
    const char* name;
    Cause cause;
    bool writable;
  };
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", Cause::kFound, false},  // root's file, 0644
      {"C:\\EZY\\READONLY.BBS", Cause::kFound, false},
      {"C:\\EZY\\HIDDEN.BBS", Cause::kAccessRefused, false},
      {"C:\\EZY\\WRITEONLY.BBS", Cause::kAccessRefused, false},
      {"C:\\LOCKED\\USERS.BBS", Cause::kAccessRefused, false},
      {"C:\\RO\\NEW.BBS", Cause::kNoSuchFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int outcome = AsNobody([&] {
      const FileSystem::NameReport report = files_.Examine(c.name);
      return static_cast<int>(report.cause) * 10 + (report.writable ? 1 : 0);
    });
    EXPECT_EQ(outcome, static_cast<int>(c.cause) * 10 + (c.writable ? 1 : 0));
  }
}

TEST_F(PosixFilesTest, ExamineNamesTheHostPathAndWhatIsThere) {
  using Cause = FileSystem::NameCause;
  ASSERT_EQ(mkfifo((dir_ / "c/EZY/FIFO.BBS").c_str(), 0666), 0);
  struct Case {
    const char* name;
    Cause cause;
    std::string hostPath;  // relative to the test's directory; "-" for none
  };
  const Case cases[] = {
      {"C:\\EZY\\CONFIG.EZY", Cause::kFound, "c/EZY/CONFIG.EZY"},
      {"c:\\ezy\\config.ezy", Cause::kFound, "c/EZY/CONFIG.EZY"},
      {"C:\\EZY\\MISSING.TXT", Cause::kNoSuchFile, "c/EZY/MISSING.TXT"},
      {"C:\\NODIR\\X.TXT", Cause::kNoSuchFolder, "c/NODIR/X.TXT"},
      {"C:\\NODIR\\DEEPER\\X.TXT", Cause::kNoSuchFolder, "c/NODIR/DEEPER/X.TXT"},
      {"C:\\EZY\\CONFIG.EZY\\X.TXT", Cause::kNotAFolder, "c/EZY/CONFIG.EZY/X.TXT"},
      {"C:\\EZY\\CONFIG.EZY\\A\\X.TXT", Cause::kNotAFolder, "c/EZY/CONFIG.EZY/A/X.TXT"},
      {"C:\\EZY\\SUB", Cause::kFolder, "c/EZY/SUB"},
      {"C:\\EZY\\FIFO.BBS", Cause::kNotRegular, "c/EZY/FIFO.BBS"},
      {"Q:\\EZY\\CONFIG.EZY", Cause::kDriveNotMapped, "-"},
      {"", Cause::kBadName, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystem::NameReport report = files_.Examine(c.name);
    EXPECT_EQ(static_cast<int>(report.cause), static_cast<int>(c.cause));
    EXPECT_EQ(report.hostPath, c.hostPath == "-" ? "" : dir_ / c.hostPath);
    EXPECT_EQ(report.writable, c.cause == Cause::kFound);  // root, or the owner
    EXPECT_EQ(report.variable, c.cause == Cause::kDriveNotMapped ? "TAGSMITH_DRIVE_Q" : "");
  }
}

}  // namespace
}  // namespace tagsmith
