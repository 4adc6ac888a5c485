#pragma once

#include <string>
#include <string_view>

#include "tests/support/fake_environment.h"
#include "tests/support/temp_dir.h"

namespace tagsmith::testing {

// A configuration file of `size` bytes whose directory field at 758 holds `field` (cut at the
// end of the file); every other byte is NUL.
inline std::string ConfigBytes(std::string_view field, size_t size = 1024) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < field.size() && 758 + i < size; ++i) bytes[758 + i] = field[i];
  return bytes;
}

// The tree the locating tests work on, under `dir`: drives C: (dir/c) and D: (dir/d) and a
// current directory of its own (dir/cwd), with one EzyCom directory for each way the locating
// can end:
//   C:\EZY\CONFIG.EZY        names C:\EZY\USERS\ , which holds 3 users and their 3 extensions
//   C:\OTHER\CONFIG.EZY      names C:\OTHER\ , which holds 2 users but 1 extension record
//   C:\NODE\config.1         no CONFIG.EZY; names C:\N\ , where there are no user files
//   C:\DIR1\CONFIG.EZY       a folder, not a file
//   C:\DIR2\CONFIG.1         no CONFIG.EZY, and CONFIG.1 is a folder
//   C:\DIR3                  a file where a folder should be (C:\DIR3\EZY)
// C:\NOWHERE does not exist and Q: is not mapped. Sets the two drive variables in `environment`.
inline void MakeLocatingTree(const TempDir& dir, FakeEnvironment& environment) {
  environment.Set("TAGSMITH_DRIVE_C", dir.MakeDir("c"));
  environment.Set("TAGSMITH_DRIVE_D", dir.MakeDir("d"));
  dir.MakeDir("cwd");
  dir.Write("c/EZY/CONFIG.EZY", ConfigBytes(std::string("C:\\EZY\\USERS\\\0", 14)));
  dir.Write("c/EZY/USERS/USERS.BBS", std::string(3 * 128, '\0'));
  dir.Write("c/EZY/USERS/USERSEXT.BBS", std::string(3 * 192, '\0'));
  dir.Write("c/OTHER/CONFIG.EZY", ConfigBytes(std::string("C:\\OTHER\\\0", 10)));
  dir.Write("c/OTHER/USERS.BBS", std::string(2 * 128, '\0'));
  dir.Write("c/OTHER/USERSEXT.BBS", std::string(192, '\0'));
  dir.Write("c/NODE/config.1", ConfigBytes(std::string("C:\\N\\\0", 6)));
  dir.MakeDir("c/DIR1/CONFIG.EZY");
  dir.MakeDir("c/DIR2/CONFIG.1");
  dir.Write("c/DIR3", "a file where the folder should be");
}

}  // namespace tagsmith::testing
