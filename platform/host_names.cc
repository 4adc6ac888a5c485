#include "platform/host_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/ascii_case.h"
#include "platform/cp437.h"

namespace tagsmith {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The entry of `directory` that matches `component` without regard to the case of a-z, the
// first in byte order; none when the directory cannot be read or holds no such entry.
std::optional<std::string> FindIgnoringCase(const std::string& directory,
                                            const std::string& component) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (!SameIgnoringCase(entryName, component)) continue;
    // std::string compares its characters as unsigned bytes.
    if (!best || entryName < std::string_view(*best)) best = std::string(entryName);
  }
  closedir(dir);
  return best;
}

std::string Join(const std::string& directory, const std::string& component) {
  if (directory.empty()) return component;
  if (directory.back() == '/') return directory + component;
  return directory + "/" + component;
}

}  // namespace

std::string EmulatorDriveFolder(char letter, const Environment& environment) {
  std::string home = environment.Get("HOME");
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  return home + ".dosemu/drive_" + LowerAscii(letter);
}

std::string HostComponent(std::string_view component, bool utf8Names) {
  std::string host;
  for (char c : component) {
    auto code = static_cast<uint8_t>(c);
    if (code >= 128 && utf8Names)
      host += Cp437Glyph(code);
    else
      host += c;
  }
  return host;
}

MappedName MapName(std::string_view name, const Environment& environment, bool utf8Names,
                   std::string_view currentDirectory) {
  MappedName mapped;
  if (name.empty()) {
    mapped.status = NameStatus::kEmpty;
    return mapped;
  }
  if (name.find('\0') != std::string_view::npos) {
    mapped.status = NameStatus::kInvalid;
    return mapped;
  }

  std::string current(currentDirectory);
  bool hasDrive = name.size() >= 2 && name[1] == ':' && IsAsciiLetter(name[0]);
  if (hasDrive) {
    mapped.driveVariable = std::string("TAGSMITH_DRIVE_") + UpperAscii(name[0]);
    current = environment.Get(mapped.driveVariable);
    if (current.empty()) {
      // A board run under the emulator needs no variable: its drive folders are the drives.
      const std::string folder = EmulatorDriveFolder(name[0], environment);
      struct stat status;
      if (folder.empty() || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        mapped.status = NameStatus::kNoDrive;
        mapped.driveFolder = folder;
        return mapped;
      }
      current = folder;
    }
    name.remove_prefix(2);
  } else if (IsSeparator(name.front())) {
    current = "/";
  }

  // Components one by one, each matched in the directory that the ones before it reached.
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > start)
      components.push_back(HostComponent(name.substr(start, end - start), utf8Names));
    start = end + 1;
  }
  bool trailingSeparator = IsSeparator(name.back());
  if (hasDrive) {
    // The drive's root is the top of its names, as on the original system: "." stays where it
    // is, ".." goes up a component and at the root stays there, so no name leaves the drive's
    // directory by climbing. The components are taken by their text, as the original system
    // took them.
    std::vector<std::string> kept;
    for (std::string& component : components) {
      if (component == "..") {
        if (!kept.empty()) kept.pop_back();
      } else if (component != ".") {
        kept.push_back(std::move(component));
      }
    }
    components = std::move(kept);
  }

  // The drive's root itself, or the current directory, when the name has no component.
  if (current.empty() && components.empty()) current = ".";
  std::string directory = current;
  for (const std::string& component : components) {
    directory = current;
    std::string candidate = Join(current, component);
    struct stat status;
    if (component != "." && component != ".." && lstat(candidate.c_str(), &status) != 0 &&
        errno == ENOENT) {
      if (auto match = FindIgnoringCase(current, component)) candidate = Join(current, *match);
    }
    current = candidate;
  }
  if (trailingSeparator && !current.empty() && current.back() != '/') current += '/';
  mapped.hostPath = current;
  mapped.hostDirectory = directory.empty() ? "." : directory;
  return mapped;
}

}  // namespace tagsmith
