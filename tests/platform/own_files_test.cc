// The program's own files on a real disk: folders made 0700 with their parents, journals created
// 0600 and never over another, and the identity of an open file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error_numbers.h"
#include "platform/posix_files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_dir.h"

namespace tagsmith::testing {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(PosixOwnFiles, MakesTheFolderAndItsParentsPrivate) {
  TempDir dir;
  FakeEnvironment environment;
  PosixFileSystem files(environment);
  const std::string folder = dir / "home/.local/state/tagsmith";
  ASSERT_EQ(files.MakeFolders(folder), 0);
  for (const char* made :
       {"home", "home/.local", "home/.local/state", "home/.local/state/tagsmith"})
    EXPECT_EQ(ModeOf(dir / made), 0700u) << made;
  EXPECT_EQ(files.MakeFolders(folder), 0);  // there already
  dir.Write("file", "x");
  EXPECT_EQ(files.MakeFolders(dir / "file/sub"), kPathNotFound);
  EXPECT_EQ(files.MakeFolders(dir / "file"), kPathNotFound);
}

TEST(PosixOwnFiles, CreatesOnlyNewFilesAndListsThem) {
  TempDir dir;
  FakeEnvironment environment;
  PosixFileSystem files(environment);
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files.OpenHostPath(dir / "a.journal", HostOpen::kCreate, &file), 0);
  EXPECT_EQ(ModeOf(dir / "a.journal"), 0600u);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(file->WriteAt(0, bytes, 3), 0);
  EXPECT_EQ(file->Sync(), 0);
  EXPECT_EQ(files.SyncFolder(dir.path()), 0);
  std::unique_ptr<HostFile> again;
  EXPECT_EQ(files.OpenHostPath(dir / "a.journal", HostOpen::kCreate, &again), kFileAlreadyExists);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(dir.Read("a.journal"), std::string("\1\2\3"));
  EXPECT_EQ(files.OpenHostPath(dir / "missing/b.journal", HostOpen::kCreate, &again),
            kPathNotFound);
  // Nor through a link: the file it leads to is neither made nor opened.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "b.journal").c_str()), 0);
  EXPECT_EQ(files.OpenHostPath(dir / "b.journal", HostOpen::kCreate, &again), kFileAlreadyExists);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  std::filesystem::remove(dir / "b.journal");

  std::vector<std::string> names;
  ASSERT_EQ(files.ListFolder(dir.path(), &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"a.journal"});
  EXPECT_EQ(files.ListFolder(dir / "missing", &names), kPathNotFound);
  EXPECT_EQ(files.RemoveFile(dir / "a.journal"), 0);
  ASSERT_EQ(files.ListFolder(dir.path(), &names), 0);
  EXPECT_TRUE(names.empty());
  // A name no longer there is told as an open tells it, by its folder.
  EXPECT_EQ(files.RemoveFile(dir / "a.journal"), kFileNotFound);
  EXPECT_EQ(files.RemoveFile(dir / "missing/a.journal"), kPathNotFound);
  // And so does the fake the other tests run on.
  MemoryFileSystem fake;
  ASSERT_EQ(fake.MakeFolders("/state"), 0);
  EXPECT_EQ(fake.RemoveFile("/state/a.journal"), kFileNotFound);
  EXPECT_EQ(fake.RemoveFile("/state/missing/a.journal"), kPathNotFound);
}

// The user base a journal names, and the journal, are opened by their host paths.
TEST(PosixFileSystem, OpensAHostPathAsItIsWithItsIdentity) {
  TempDir dir;
  FakeEnvironment environment;
  PosixFileSystem files(environment);
  const std::string path = dir.Write("Users.BBS", std::string(256, 'x'));
  std::unique_ptr<HostFile> file;
  ASSERT_EQ(files.OpenHostPath(path, HostOpen::kUpdate, &file), 0);
  EXPECT_TRUE(file->writable());
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const FileIdentity identity = file->Identity();
  EXPECT_EQ(identity.device, static_cast<uint64_t>(status.st_dev));
  EXPECT_EQ(identity.inode, static_cast<uint64_t>(status.st_ino));
  EXPECT_EQ(identity.size, 256u);
  char* real = realpath(path.c_str(), nullptr);
  EXPECT_EQ(identity.hostPath, std::string(real));
  free(real);
  // The exact name only: no case rule here.
  EXPECT_EQ(files.OpenHostPath(dir / "USERS.BBS", HostOpen::kRead, &file), kFileNotFound);
  EXPECT_EQ(files.OpenHostPath(dir / "no/USERS.BBS", HostOpen::kRead, &file), kPathNotFound);
  EXPECT_EQ(files.OpenHostPath(dir.path(), HostOpen::kRead, &file), kPathFileAccessError);
}

}  // namespace
}  // namespace tagsmith::testing
