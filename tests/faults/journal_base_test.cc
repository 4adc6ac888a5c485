// An undo works on the base that was named and on the users the pass changed: the real program
// over real files, with two boards sharing one journal folder, a board's packer closing a gap
// under the journal, and a CONFIG.EZY that names no directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal_writer.h"
#include "platform/posix_files.h"
#include "tests/faults/binary_fixture.h"
#include "tests/faults/command_fixture.h"
#include "tests/support/fake_environment.h"

namespace tagsmith::testing {
namespace {

constexpr size_t kUsers = 600;

// Writes `bytes` over the file at `path`, the same file (device and inode), as a board writes.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

int Level(const std::string& users, size_t record) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(users[record * kRecord + at]); };
  return byte(88) | byte(89) << 8;
}

class JournalBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
    std::string error;
    ASSERT_TRUE(WriteDemoBase(boardA_.path(), kUsers, 5, &error)) << error;
    ASSERT_TRUE(WriteDemoBase(boardB_.path(), kUsers, 6, &error)) << error;
    beforeA_ = ReadWhole(boardA_ / kUsersFile);
    beforeB_ = ReadWhole(boardB_ / kUsersFile);
  }
  // The program over the board of `drive` (EZY naming C:\EZY there), or over none when `drive`
  // is null, with the one journal folder of both boards.
  CommandRun Run(const TempDir* drive, const std::vector<std::string>& args) {
    PlainProcess::Options options = CommandOptions(drive ? *drive : nowhere_, cwd_, state_, args);
    if (drive == nullptr)
      for (auto& [name, value] : options.environment)
        if (name == "EZY") value.clear();
    return RunCommand(options);
  }
  TempDir boardA_;
  TempDir boardB_;
  TempDir nowhere_;
  TempDir cwd_;
  TempDir state_;
  std::string beforeA_;
  std::string beforeB_;
};

// Two boards, one journal folder: each named board sees and undoes its own passes; another
// board's pass is undone only with --force; with no board named the history lists both and an
// undo without a number is refused.
TEST_F(JournalBaseTest, TheUndoWorksOnTheBaseThatWasNamed) {
  ASSERT_EQ(Run(&boardA_, {"--invert", "A1"}).exitStatus(), 0);  // pass 1
  ASSERT_EQ(Run(&boardB_, {"--invert", "A1"}).exitStatus(), 0);  // pass 2
  const std::string afterB = ReadWhole(boardB_ / kUsersFile);

  CommandRun history = Run(&boardA_, {"--history"});
  EXPECT_EQ(history.exitStatus(), 0) << history.err;
  EXPECT_NE(history.out.find("   1  "), std::string::npos) << history.out;
  EXPECT_EQ(history.out.find("   2  "), std::string::npos) << history.out;
  history = Run(&boardA_, {"--history", "--all"});
  EXPECT_NE(history.out.find("   1  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("   2  "), std::string::npos) << history.out;
  history = Run(nullptr, {"--history"});
  EXPECT_NE(history.out.find("   2  "), std::string::npos) << history.out;

  const CommandRun unnamed = Run(nullptr, {"--undo", "--yes"});
  EXPECT_EQ(unnamed.exitStatus(), 1);
  EXPECT_NE(unnamed.err.find("holds passes of more than one user base"), std::string::npos)
      << unnamed.err;

  // The newest pass is B's; A's undo takes A's.
  CommandRun undo = Run(&boardA_, {"--undo", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_NE(undo.out.find("Pass 1 undone"), std::string::npos) << undo.out;
  EXPECT_TRUE(ReadWhole(boardA_ / kUsersFile) == beforeA_);
  EXPECT_TRUE(ReadWhole(boardB_ / kUsersFile) == afterB);

  undo = Run(&boardA_, {"--undo", "2", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 1);
  EXPECT_NE(undo.err.find("not the user base named"), std::string::npos) << undo.err;
  EXPECT_TRUE(ReadWhole(boardB_ / kUsersFile) == afterB);
  undo = Run(&boardA_, {"--undo", "2", "--yes", "--force"});
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_TRUE(ReadWhole(boardB_ / kUsersFile) == beforeB_);
}

// The board's packer closes a gap after a pass (the same file, one record fewer, every later
// user one record earlier). The undo restores only where the record still holds the user the
// pass changed; every user ends with a flag the user had before the pass or was given by it, and
// no other byte changes.
TEST_F(JournalBaseTest, AfterThePackerNoUserGetsAnotherUsersFlag) {
  // A condition that about half the users meet: the pass changes some users and not others.
  std::vector<int> levels;
  for (size_t r = 0; r < kUsers; ++r) levels.push_back(Level(beforeA_, r));
  std::vector<int> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const int level = sorted[kUsers / 2];
  ASSERT_GT(level, sorted.front()) << "every user has the same level";
  ASSERT_EQ(Run(&boardA_, {"--invert", "A1", "--level", std::to_string(level)}).exitStatus(), 0);
  const std::string afterPass = ReadWhole(boardA_ / kUsersFile);

  constexpr size_t kGap = 10;
  std::string packed = afterPass;
  packed.erase(kGap * kRecord, kRecord);
  WriteInPlace(boardA_ / kUsersFile, packed);
  const CommandRun undo = Run(&boardA_, {"--undo", "--yes"});
  EXPECT_EQ(undo.exitStatus(), 0) << undo.err;
  EXPECT_NE(undo.out.find(" moved or replaced"), std::string::npos) << undo.out;
  EXPECT_EQ(undo.out.find(" 0 moved or replaced"), std::string::npos) << undo.out;

  const std::string now = ReadWhole(boardA_ / kUsersFile);
  ASSERT_EQ(now.size(), packed.size());
  for (size_t at = 0; at < kUsers - 1; ++at) {
    const size_t user = at < kGap ? at : at + 1;  // who the record holds now
    const uint8_t bit = static_cast<uint8_t>(now[at * kRecord + 94]) & 1;
    const uint8_t before = static_cast<uint8_t>(beforeA_[user * kRecord + 94]) & 1;
    const uint8_t given = static_cast<uint8_t>(afterPass[user * kRecord + 94]) & 1;
    EXPECT_TRUE(bit == before || bit == given) << "user " << user << " at record " << at;
    if (at < kGap) {
      EXPECT_EQ(bit, before) << "user " << user << " was not restored";
    }
    // Nothing but the flag bit differs from the packed file.
    std::string expected = packed.substr(at * kRecord, kRecord);
    expected[94] = static_cast<char>((expected[94] & ~1) | bit);
    EXPECT_TRUE(now.substr(at * kRecord, kRecord) == expected) << "record " << at;
  }
}

// A CONFIG.EZY whose directory field is empty or all blanks would name USERS.BBS of the current
// directory: a command-line pass, an undo and --check refuse it, and nothing is written.
TEST_F(JournalBaseTest, NoEmptyUserBaseDirectoryFromTheCommandLine) {
  ASSERT_EQ(Run(&boardA_, {"--invert", "A1"}).exitStatus(), 0);
  const std::string config = ReadWhole(boardA_ / kConfigFile);
  // A USERS.BBS in the current directory, which the empty field would name.
  cwd_.Write("USERS.BBS", beforeA_);
  const std::string afterPass = ReadWhole(boardA_ / kUsersFile);
  for (const std::string& field : {std::string(1, '\0'), std::string("    ") + '\0'}) {
    SCOPED_TRACE(field.size() == 1 ? "empty" : "blanks");
    std::string changed = config;
    changed.replace(758, field.size(), field);
    WriteInPlace(boardA_ / kConfigFile, changed);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--invert", "A1"}, {"--undo", "--yes"}, {"--check"}}) {
      const CommandRun run = Run(&boardA_, args);
      EXPECT_EQ(run.exitStatus(), 1) << args[0];
      EXPECT_NE((run.out + run.err).find("CONFIG.EZY names no user base directory"),
                std::string::npos)
          << args[0] << ": " << run.out << run.err;
    }
    EXPECT_TRUE(ReadWhole(cwd_ / "USERS.BBS") == beforeA_);
    EXPECT_TRUE(ReadWhole(boardA_ / kUsersFile) == afterPass);
  }
}

// Journals in one's own folder that say what they should not: the file they name is not
// USERS.BBS, their flag offset is any byte, their records lie beyond the file. The real undo
// refuses each with the reason and writes nothing; the stand-in for /etc/passwd keeps every byte.
TEST_F(JournalBaseTest, AJournalThatSaysTooMuchIsNotBelieved) {
  const std::string passwd =
      cwd_.Write("passwd", std::string(4 * kRecord, 'x').replace(0, 7, "root:x:"));
  const std::string before = ReadWhole(passwd);
  struct stat info {};
  ASSERT_EQ(stat(passwd.c_str(), &info), 0);
  struct Case {
    const char* what;
    uint32_t flagOffset;
    uint64_t record;
    const char* refusal;
  };
  const Case cases[] = {
      {"a file not named USERS.BBS", 94, 0, "which is not named USERS.BBS; --force"},
      {"any byte of the record", 5, 0, "its flag offset 5 is not the byte of flag set A (94)"},
      {"records beyond the file", 94, 1000, "it names record 1001 of a file that had 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = state_ / "journal";
    std::filesystem::remove_all(folder);
    FakeEnvironment environment;
    PosixFileSystem files(environment);
    JournalHeader header;
    header.users = {passwd, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                    static_cast<uint64_t>(info.st_size)};
    header.operation = Operation::kInvert;
    header.flagSet = "A";
    header.flagNumber = 1;
    header.flagOffset = c.flagOffset;
    header.flagMask = 1;
    header.edit = MakeFlagEdit(Operation::kInvert, MakeFlagBit('A', 1));
    header.words = "invert Flag A # 1 of nobody";
    std::unique_ptr<JournalWriter> writer;
    std::string path;
    ASSERT_EQ(JournalWriter::Create(files, folder, header, &writer, &path), 0) << path;
    writer->BeginBlock(c.record);
    writer->Add(c.record, 0x01, NameFingerprint(reinterpret_cast<const uint8_t*>(before.data())));
    ASSERT_EQ(writer->CommitBlock(), 0);
    JournalEnd end;
    end.lastRecord = c.record + 1;
    ASSERT_EQ(writer->Finish(end), 0);
    writer.reset();
    const CommandRun undo = Run(nullptr, {"--undo", "--yes"});
    EXPECT_EQ(undo.exitStatus(), 1) << undo.out;
    EXPECT_NE(undo.err.find(c.refusal), std::string::npos) << undo.err;
    EXPECT_TRUE(ReadWhole(passwd) == before) << "the journal's file was written";
  }
}

// Journal names: others than six digits are passed over, numbering goes on after the largest
// six-digit one, and once 999999.journal is taken no pass starts, saying why.
TEST_F(JournalBaseTest, JournalNumbersOfSixDigitsAndNoneAfterTheLast) {
  const std::string folder = state_ / "journal";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  for (const char* name : {"9999999999999999999.journal", "1234567.journal", "000041.journal"})
    std::ofstream(folder + "/" + name).close();
  CommandRun pass = Run(&boardA_, {"--invert", "A1"});
  EXPECT_EQ(pass.exitStatus(), 0) << pass.err;
  EXPECT_TRUE(std::filesystem::exists(folder + "/000042.journal"));
  const CommandRun history = Run(&boardA_, {"--history"});
  EXPECT_NE(history.out.find("no journal's name: '1234567.journal' '9999999999999999999.journal'"),
            std::string::npos)
      << history.out;

  const std::string afterPass = ReadWhole(boardA_ / kUsersFile);
  std::ofstream(folder + "/999999.journal").close();
  pass = Run(&boardA_, {"--invert", "A1"});
  EXPECT_EQ(pass.exitStatus(), 1);
  EXPECT_NE(pass.err.find("999999.journal exists: the journal numbers are used up"),
            std::string::npos)
      << pass.err;
  EXPECT_TRUE(ReadWhole(boardA_ / kUsersFile) == afterPass) << "a pass without a journal wrote";
}

// Escape sequences in the directory field of CONFIG.EZY reach neither --check nor a pass's
// output as such.
TEST_F(JournalBaseTest, EscapesFromConfigEzyAreShownNotSent) {
  std::string config = ReadWhole(boardA_ / kConfigFile);
  const std::string field = std::string("C:\\EZY\\\x1b]2;owned\x07\\") + '\0';
  config.replace(758, field.size(), field);
  WriteInPlace(boardA_ / kConfigFile, config);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--check"}, {"--invert", "A1"}}) {
    const CommandRun run = Run(&boardA_, args);
    const std::string all = run.out + run.err;
    EXPECT_NE(all.find("\\x1b]2;owned\\x07"), std::string::npos) << args[0] << ": " << all;
    for (const char c : all) EXPECT_FALSE(c == '\x1b' || c == '\x07') << args[0] << ": " << all;
  }
}

}  // namespace
}  // namespace tagsmith::testing
