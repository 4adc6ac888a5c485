// Only journals of one's own are used: the real program as root, on real folders and files whose
// owners and modes a test sets, refuses a journal folder or file that someone else may write (or
// owns), says why, and writes nothing; the folder it makes is 0700. Texts from folder names and
// journals reach the output escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/child_process.h"

namespace tagsmith::testing {
namespace {

class JournalTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the owners of files are set as root";
    ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive_.path(), 600, 5, &error)) << error;
    users_ = drive_ / kUsersFile;
    before_ = ReadWhole(users_);
  }
  CommandRun Run(const std::vector<std::string>& args, const std::string& journalDir = {}) {
    PlainProcess::Options options = CommandOptions(drive_, cwd_, state_, args);
    if (!journalDir.empty())
      for (auto& [name, value] : options.environment)
        if (name == "TAGSMITH_JOURNAL_DIR") value = journalDir;
    return RunCommand(options);
  }
  std::string JournalDir() const { return state_ / "journal"; }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
      names.push_back(entry.path().filename().string());
    return names;
  }
  TempDir drive_;
  TempDir cwd_;
  TempDir state_;
  std::string users_;
  std::string before_;
};

// A journal folder that is there already with modes or an owner that let another write it, or
// below a folder others may write without the sticky bit: the pass is refused with the reason,
// exit status 1, and neither USERS.BBS nor the folder gets anything.
TEST_F(JournalTrustTest, APassRefusesAJournalFolderThatIsNotItsOwn) {
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    mode_t parentMode;
    const char* why;  // empty: the pass runs
  };
  const Case cases[] = {
      {"writable by others", 0777, 0, 0700, "journal may be written by others"},
      {"writable by its group", 0770, 0, 0700, "journal may be written by its group"},
      {"owned by another", 0700, kNobody, 0700, "journal belongs to user 65534"},
      {"below a folder all may write", 0700, 0, 0777,
       "may be written by others and has no sticky bit"},
      {"below a sticky folder all may write", 0700, 0, 01777, ""},
      {"its own", 0700, 0, 0755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.Write(kUsersFile, before_);
    std::filesystem::remove_all(JournalDir());
    ASSERT_EQ(mkdir(JournalDir().c_str(), 0700), 0);
    ASSERT_EQ(chmod(JournalDir().c_str(), c.folderMode), 0);
    ASSERT_EQ(chown(JournalDir().c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(state_.path().c_str(), c.parentMode), 0);
    const CommandRun pass = Run({"--invert", "A1"});
    ASSERT_EQ(chmod(state_.path().c_str(), 0700), 0);
    if (*c.why == 0) {
      EXPECT_EQ(pass.exitStatus(), 0) << pass.err;
      EXPECT_EQ(Names(JournalDir()), std::vector<std::string>{"000001.journal"});
      continue;
    }
    EXPECT_EQ(pass.exitStatus(), 1) << pass.err;
    EXPECT_NE(pass.err.find("Permission denied: "), std::string::npos) << pass.err;
    EXPECT_NE(pass.err.find(c.why), std::string::npos) << pass.err;
    EXPECT_TRUE(ReadWhole(users_) == before_) << "USERS.BBS changed";
    EXPECT_TRUE(Names(JournalDir()).empty());
  }
}

// A missing journal folder is made, and the folders on the way to it, each with mode 0700.
TEST_F(JournalTrustTest, TheFolderThePassMakesIsItsOwnAlone) {
  const std::string folder = state_ / "made/on/the/way";
  const CommandRun pass = Run({"--invert", "A1"}, folder);
  EXPECT_EQ(pass.exitStatus(), 0) << pass.err;
  for (const std::string& path : {folder, state_ / "made/on", state_ / "made"}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
  }
}

// Another user plants a journal: in the folder of the sysop it is a file of another owner, listed
// as not trusted and never undone; in a folder others may write (a shared one under /tmp),
// nothing is undone at all. USERS.BBS keeps every byte.
TEST_F(JournalTrustTest, AJournalOfAnotherIsListedAsNotTrustedAndNeverUndone) {
  ASSERT_EQ(Run({"--invert", "A1"}).exitStatus(), 0);
  const std::string afterPass = ReadWhole(users_);
  const std::string planted = JournalDir() + "/000002.journal";
  std::filesystem::copy_file(JournalDir() + "/000001.journal", planted);
  ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
  cwd_.Write("unused", "");
  std::filesystem::copy_file(cwd_ / "unused", JournalDir() + "/notes.txt");

  CommandRun history = Run({"--history"});
  EXPECT_EQ(history.exitStatus(), 0) << history.err;
  EXPECT_NE(history.out.find("   2  not trusted: " + planted + " belongs to user 65534"),
            std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find("no journal's name: 'notes.txt'"), std::string::npos) << history.out;
  CommandRun undo = Run({"--undo", "2", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 1);
  EXPECT_NE(undo.err.find("is not trusted: " + planted + " belongs to user 65534"),
            std::string::npos)
      << undo.err;
  EXPECT_TRUE(ReadWhole(users_) == afterPass) << "the planted journal was undone";

  // A shared folder, written by nobody: the folder itself is refused before anything is read.
  const std::string shared = state_ / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(state_.path().c_str(), 0755), 0);
  const std::string bytes = ReadWhole(JournalDir() + "/000001.journal");
  const auto wrote = RunAsNobody([&] {
    const int fd = open((shared + "/000001.journal").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
               ? 0
               : 1;
  });
  ASSERT_TRUE(wrote && *wrote == 0);
  undo = Run({"--undo", "--yes"}, shared);
  EXPECT_EQ(undo.exitStatus(), 1);
  EXPECT_NE(undo.err.find("journal folder " + shared + " is not trusted: " + shared +
                          " may be written by others; nothing was undone"),
            std::string::npos)
      << undo.err;
  history = Run({"--history"}, shared);
  EXPECT_NE(history.out.find("   1  not trusted: its folder: "), std::string::npos) << history.out;
  EXPECT_TRUE(ReadWhole(users_) == afterPass) << "an undo from a shared folder wrote";
}

// Run as user nobody, the program takes no journal of root's: root's folder is another's to it,
// listed as not trusted and never undone.
TEST_F(JournalTrustTest, AsAnotherUserTheJournalsOfRootAreNotTrusted) {
  std::string why;
  const std::string binary = BinaryForNobody(&why);
  if (binary.empty()) GTEST_SKIP() << "no copy of the program that nobody may run: " << why;
  ASSERT_EQ(Run({"--invert", "A1"}).exitStatus(), 0);
  ASSERT_EQ(chmod(state_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(JournalDir().c_str(), 0755), 0);
  ASSERT_EQ(chmod((JournalDir() + "/000001.journal").c_str(), 0644), 0);
  const std::string afterPass = ReadWhole(users_);
  const auto asNobody = [&](const std::vector<std::string>& args) {
    PlainProcess::Options options = CommandOptions(drive_, cwd_, state_, args);
    options.argv[0] = binary;
    options.asNobody = true;
    options.currentDirectory = "/";
    for (auto& [name, value] : options.environment)
      if (name == "EZY") value.clear();
    return RunCommand(options);
  };
  const CommandRun history = asNobody({"--history", "--all"});
  EXPECT_EQ(history.exitStatus(), 0) << history.err;
  EXPECT_NE(history.out.find("   1  not trusted: its folder: " + JournalDir() +
                             " belongs to user 0, not to user 65534"),
            std::string::npos)
      << history.out << history.err;
  const CommandRun undo = asNobody({"--undo", "1", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 1);
  EXPECT_NE(undo.err.find("is not trusted"), std::string::npos) << undo.err;
  EXPECT_TRUE(ReadWhole(users_) == afterPass);
}

// Folder names and journals with escape sequences in them: --history and --undo show them as
// \x1b, and no byte of a control character reaches the output.
TEST_F(JournalTrustTest, EscapesFromFolderNamesAndJournalsAreShownNotSent) {
  const std::string folder = state_ / "j\x1b]2;owned\x07";
  ASSERT_EQ(Run({"--invert", "A1"}, folder).exitStatus(), 0);
  const CommandRun history = Run({"--history", "1"}, folder);
  const CommandRun undo = Run({"--undo", "--yes"}, folder);
  const CommandRun again = Run({"--undo", "9", "--yes"}, folder);
  for (const CommandRun* run : {&history, &undo, &again}) {
    const std::string all = run->out + run->err;
    for (const char c : all) EXPECT_FALSE(c == '\x1b' || c == '\x07') << all;
  }
  EXPECT_NE(history.out.find("j\\x1b]2;owned\\x07/000001.journal"), std::string::npos)
      << history.out;
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_NE(again.err.find("no pass 9 in " + state_.path() + "/j\\x1b]2;owned\\x07"),
            std::string::npos)
      << again.err;
}

}  // namespace
}  // namespace tagsmith::testing
