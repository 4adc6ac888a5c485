#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith::testing {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes. Paths given to its methods are relative to it, with slashes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tagsmith-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Directories made unreadable by a test must be opened up again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The host path of `relative`.
  std::string operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
  }

  // Makes the directory `relative` and the ones above it.
  std::string MakeDir(std::string_view relative) const {
    std::string full = *this / relative;
    std::filesystem::create_directories(full);
    return full;
  }

  // Writes `content` as the whole of the file `relative`, making its directories.
  std::string Write(std::string_view relative, std::string_view content) const {
    std::string full = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
  }
  std::string Write(std::string_view relative, const std::vector<uint8_t>& content) const {
    return Write(relative,
                 std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

  // The whole of the file `relative`.
  std::string Read(std::string_view relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(std::string_view relative) const {
    std::error_code ignored;
    return std::filesystem::exists(*this / relative, ignored);
  }

  // Sets the permission bits of `relative` (or of the directory itself for "").
  void Chmod(std::string_view relative, mode_t mode) const {
    std::string full = relative.empty() ? path_ : *this / relative;
    if (chmod(full.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + full);
  }

 private:
  std::string path_;
};

}  // namespace tagsmith::testing
