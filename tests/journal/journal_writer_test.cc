// Writing a journal: where it goes, how it is numbered, that every part is durable once the call
// that wrote it returns, and that each way it can fail names its file and leaves a journal that
// reads as far as it was sound.
#include "journal/journal_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"

namespace tagsmith::testing {
namespace {

constexpr const char* kFolder = "/state/tagsmith";

JournalHeader Header() {
  JournalHeader h;
  h.usersName = "C:\\EZY\\USERS.BBS";
  h.users = {"/bbs/USERS.BBS", 1, 2, 1280};
  h.operation = Operation::kInvert;
  h.flagSet = "A";
  h.flagNumber = 1;
  h.flagOffset = 94;
  h.flagMask = 1;
  h.edit = MakeFlagEdit(Operation::kInvert, {94, 1});
  h.words = "invert Flag A # 1 for all users in C:\\EZY\\USERS.BBS";
  return h;
}

JournalContents ReadBack(MemoryFileSystem& files, const std::string& path) {
  std::unique_ptr<HostFile> file;
  EXPECT_EQ(files.OpenHostPath(path, HostOpen::kRead, &file), 0) << path;
  return file ? ReadWholeJournal(*file) : JournalContents{};
}

TEST(JournalFolder, FromTheEnvironmentInItsOrder) {
  struct Case {
    const char* journalDir;
    const char* stateHome;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/j", "/s", "/h", "/j"},
      {"", "/s", "/h", "/s/tagsmith"},
      {"", "", "/h", "/h/.local/state/tagsmith"},
      {"", "relative/s", "/h", "/h/.local/state/tagsmith"},  // a relative state home is no home
      {"", "", "/", "/.local/state/tagsmith"},
      {"", "", "", ""},  // nothing to go by
  };
  for (const Case& c : cases) {
    FakeEnvironment environment;
    if (*c.journalDir) environment.Set("TAGSMITH_JOURNAL_DIR", c.journalDir);
    if (*c.stateHome) environment.Set("XDG_STATE_HOME", c.stateHome);
    if (*c.home) environment.Set("HOME", c.home);
    EXPECT_EQ(JournalFolder(environment), c.folder)
        << c.journalDir << " | " << c.stateHome << " | " << c.home;
  }
}

TEST(JournalFolder, FileNamesAndTheirNumbers) {
  EXPECT_EQ(JournalFileName(1), "000001.journal");
  EXPECT_EQ(JournalFileName(999999), "999999.journal");
  const std::pair<const char*, uint64_t> names[] = {
      {"000001.journal", 1},  {"999999.journal", 999999},
      {"1234567.journal", 0}, {"9999999999999999999.journal", 0},
      {"00001.journal", 0},   {"000000.journal", 0},
      {"000001.journal~", 0}, {"00000a.journal", 0},
      {"notes.txt", 0},
  };
  for (const auto& [name, number] : names) EXPECT_EQ(JournalNumber(name), number) << name;
}

TEST(JournalWriter, TakesTheNumberAfterTheHighestAndKeepsTheOthers) {
  MemoryFileSystem files;
  files.Add(std::string(kFolder) + "/000003.journal", {});
  files.Add(std::string(kFolder) + "/000001.journal", {});
  files.Add(std::string(kFolder) + "/999999.txt", {});
  // Names of no journal: numbering goes on after the largest six-digit number all the same.
  files.Add(std::string(kFolder) + "/9999999999999999999.journal", {});
  files.Add(std::string(kFolder) + "/1234567.journal", {});
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  ASSERT_EQ(JournalWriter::Create(files, kFolder, Header(), &writer, &path), 0);
  EXPECT_EQ(path, std::string(kFolder) + "/000004.journal");
  EXPECT_EQ(writer->header().number, 4u);
  std::unique_ptr<JournalWriter> second;
  ASSERT_EQ(JournalWriter::Create(files, kFolder, Header(), &second, &path), 0);
  EXPECT_EQ(second->header().number, 5u);
  EXPECT_NE(second->header().id, writer->header().id);
}

// Once 999999.journal is taken there is no number left: the program says so and makes nothing.
TEST(JournalWriter, NoJournalAfterTheLastNumber) {
  MemoryFileSystem files;
  files.Add(std::string(kFolder) + "/999999.journal", {});
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  EXPECT_EQ(JournalWriter::Create(files, kFolder, Header(), &writer, &path), kFileAlreadyExists);
  EXPECT_EQ(writer, nullptr);
  EXPECT_NE(path.find("999999.journal exists: the journal numbers are used up"), std::string::npos)
      << path;
  std::vector<std::string> names;
  ASSERT_EQ(files.ListFolder(kFolder, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"999999.journal"});
}

// A folder that is not the user's own gets no journal; the reason is said.
TEST(JournalWriter, NoJournalInAFolderOfAnother) {
  MemoryFileSystem files;
  files.notOurs[kFolder] = std::string(kFolder) + " may be written by others";
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  EXPECT_EQ(JournalWriter::Create(files, kFolder, Header(), &writer, &path), kPermissionDenied);
  EXPECT_EQ(path, std::string(kFolder) + " may be written by others");
  std::vector<std::string> names;
  ASSERT_EQ(files.ListFolder(kFolder, &names), 0);
  EXPECT_TRUE(names.empty());
}

// After each call returns, the power may go and every byte not synced be lost: what the call
// wrote is still there.
TEST(JournalWriter, EachPartIsDurableWhenItsCallReturns) {
  MemoryFileSystem files;
  std::unique_ptr<JournalWriter> writer;
  std::string path;
  ASSERT_EQ(JournalWriter::Create(files, kFolder, Header(), &writer, &path), 0);
  std::mt19937_64 random(1);
  {
    MemoryFileSystem copy = files;
    copy.Crash(random, MemoryFileSystem::Loss::kLoseAll);
    const JournalContents got = ReadBack(copy, path);
    EXPECT_TRUE(got.hasHeader);
  }
  std::vector<JournalEntry> entries;
  for (uint64_t block = 0; block < 3; ++block) {
    writer->BeginBlock(block * 10);
    for (uint64_t r = block * 10; r < block * 10 + 10; r += 1 + block) {
      writer->Add(r, static_cast<uint8_t>(r), static_cast<uint32_t>(r * 7));
      entries.push_back({r, static_cast<uint8_t>(r), static_cast<uint32_t>(r * 7), true});
    }
    ASSERT_EQ(writer->CommitBlock(), 0);
    MemoryFileSystem copy = files;
    copy.Crash(random, MemoryFileSystem::Loss::kLoseAll);
    EXPECT_EQ(ReadBack(copy, path).entries, entries) << "after block " << block;
  }
  JournalEnd end;
  end.written = entries.size();
  ASSERT_EQ(writer->Finish(end), 0);
  files.Crash(random, MemoryFileSystem::Loss::kLoseAll);
  const JournalContents got = ReadBack(files, path);
  ASSERT_TRUE(got.end.has_value());
  EXPECT_EQ(got.end->entries, entries.size());
  EXPECT_EQ(got.end->state, PassEndState::kComplete);
}

// Every way the journal cannot be made: the error, and the path it concerns.
TEST(JournalWriter, CannotBeMadeNamesTheFolderOrTheFile) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> setUp;
    std::string folder;
    int error;
    std::string path;
  };
  const std::string file = std::string(kFolder) + "/000001.journal";
  const Case cases[] = {
      {"no folder to be had", [](MemoryFileSystem&) {}, "", kPathNotFound, ""},
      {"a file where a folder should be", [](MemoryFileSystem& f) { f.Add("/state", {}); }, kFolder,
       kPathNotFound, kFolder},
      {"folder not creatable", [](MemoryFileSystem& f) { f.readOnlyFolders.insert("/state"); },
       kFolder, kPathFileAccessError, kFolder},
      {"folder read-only",
       [](MemoryFileSystem& f) {
         f.AddFolder("/state");
         f.AddFolder(kFolder);
         f.readOnlyFolders.insert(kFolder);
       },
       kFolder, kPathFileAccessError, file},
      {"disk full at the header", [](MemoryFileSystem& f) { f.freeBytes = 20; }, kFolder, kDiskFull,
       file},
      {"the header's sync fails", [](MemoryFileSystem& f) { f.failAt = 2; }, kFolder, kDiskFull,
       file},
      {"the folder's sync fails", [](MemoryFileSystem& f) { f.failAt = 3; }, kFolder, kDiskFull,
       kFolder},
  };
  for (const Case& c : cases) {
    MemoryFileSystem files;
    c.setUp(files);
    std::unique_ptr<JournalWriter> writer;
    std::string path;
    EXPECT_EQ(JournalWriter::Create(files, c.folder, Header(), &writer, &path), c.error) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
    EXPECT_EQ(writer, nullptr) << c.what;
    // Nothing is left behind that could pass for a journal.
    EXPECT_EQ(files.Find(file), nullptr) << c.what;
  }
}

// A block that could not be made durable is not in the journal; the end frame takes its place,
// and no block is taken after it.
TEST(JournalWriter, AFailedBlockIsLeftOutAndEndsTheJournal) {
  for (bool failSync : {false, true}) {
    MemoryFileSystem files;
    std::unique_ptr<JournalWriter> writer;
    std::string path;
    ASSERT_EQ(JournalWriter::Create(files, kFolder, Header(), &writer, &path), 0);
    writer->BeginBlock(0);
    writer->Add(0, 1, 10);
    ASSERT_EQ(writer->CommitBlock(), 0);
    if (failSync)
      files.failAt = files.points + 2;
    else
      files.freeBytes = 3;
    writer->BeginBlock(1);
    writer->Add(1, 2, 20);
    EXPECT_EQ(writer->CommitBlock(), kDiskFull) << "sync fails " << failSync;
    writer->BeginBlock(2);
    writer->Add(2, 3, 30);
    EXPECT_EQ(writer->CommitBlock(), kDiskFull) << "sync fails " << failSync;
    files.freeBytes = UINT64_MAX;
    JournalEnd end;
    end.state = PassEndState::kFailed;
    end.error = kDiskFull;
    EXPECT_EQ(writer->Finish(end), 0);
    const JournalContents got = ReadBack(files, path);
    EXPECT_EQ(got.entries, (std::vector<JournalEntry>{{0, 1, 10, true}}))
        << "sync fails " << failSync;
    ASSERT_TRUE(got.end.has_value());
    EXPECT_EQ(got.end->entries, 1u);
    EXPECT_EQ(got.end->state, PassEndState::kFailed);
  }
}

}  // namespace
}  // namespace tagsmith::testing
