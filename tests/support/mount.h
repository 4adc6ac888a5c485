#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tagsmith::testing {

// A file system mounted on a directory for as long as the object lives. Root only: a test that
// cannot mount skips itself.
class Mount {
 public:
  Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
        const char* data)
      : target_(target) {
    mounted_ = mount(source, target.c_str(), type, flags, data) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~Mount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return std::strerror(error_); }

 private:
  std::string target_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace tagsmith::testing
