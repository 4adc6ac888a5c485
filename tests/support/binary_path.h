#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace tagsmith::testing {

// The program under test, as the build names it (TAGSMITH_BINARY); empty when it is not set.
inline std::string BinaryPath() {
  const char* path = std::getenv("TAGSMITH_BINARY");
  return path != nullptr ? path : "";
}

// A copy of the program that user nobody can reach and run, for the tests that run it as
// nobody: the build tree may lie under a folder that only its owner may enter (a home of mode
// 0700, /root, a fresh mktemp -d), where nobody gets exit status 127. The program needs nothing
// beside itself but the system's shared libraries, so the copy is the binary alone, made once
// per test program in a folder of mode 0755 under the temporary directory and removed at its
// end. Empty, with the reason in `*why`, when no copy could be made.
inline std::string BinaryForNobody(std::string* why = nullptr) {
  static std::unique_ptr<TempDir> folder;
  static std::string copy;
  static std::string failure;
  if (copy.empty() && failure.empty()) {
    const std::string binary = BinaryPath();
    std::error_code error;
    if (binary.empty()) {
      failure = "TAGSMITH_BINARY is not set";
    } else {
      folder = std::make_unique<TempDir>();
      const std::string path = *folder / "tagsmith";
      std::filesystem::copy_file(binary, path, error);
      if (error)
        failure = "cannot copy " + binary + " to " + path + ": " + error.message();
      else if (chmod(folder->path().c_str(), 0755) != 0 || chmod(path.c_str(), 0755) != 0)
        failure = "cannot open " + path + " to other users";
      else
        copy = path;
    }
  }
  if (why != nullptr) *why = failure;
  return copy;
}

}  // namespace tagsmith::testing
