#include "platform/file_trust.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tagsmith {

namespace {

std::string CannotExamine(const std::string& path) {
  return path + " cannot be examined (" + std::strerror(errno) + ")";
}

// Why the owner and modes of `path` (`info`) let someone other than the running user change
// what it holds; empty when they do not.
std::string WhyOthersMayWrite(const std::string& path, const struct stat& info) {
  if (info.st_uid != geteuid())
    return path + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
           std::to_string(geteuid()) + " who runs the program";
  if (info.st_mode & S_IWOTH) return path + " may be written by others";
  if (info.st_mode & S_IWGRP) return path + " may be written by its group";
  return {};
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

std::string WhyFolderIsNotOurs(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return CannotExamine(path);
  std::string folder = resolved.get();
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return CannotExamine(folder);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (std::string why = WhyOthersMayWrite(folder, info); !why.empty()) return why;
  // Whoever may rename a folder above it may put another folder in its place.
  while (folder != "/") {
    folder = ParentOf(folder);
    if (stat(folder.c_str(), &info) != 0) return CannotExamine(folder);
    if (info.st_uid != 0 && info.st_uid != geteuid())
      return folder + " belongs to user " + std::to_string(info.st_uid) +
             ", neither root nor the user who runs the program";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
      return folder + " may be written by " + (info.st_mode & S_IWOTH ? "others" : "its group") +
             " and has no sticky bit";
  }
  return {};
}

std::string WhyFileIsNotOurs(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return CannotExamine(path);
  if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  return WhyOthersMayWrite(path, info);
}

}  // namespace tagsmith
