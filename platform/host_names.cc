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

// The host path of `component` in `directory`: under its exact name, else an entry that differs
// only in the case of a-z; none when neither is there. "." and ".." are always there.
std::optional<std::string> Find(const std::string& directory, const std::string& component) {
  const std::string candidate = Join(directory, component);
  struct stat status;
  if (component == "." || component == ".." || lstat(candidate.c_str(), &status) == 0 ||
      errno != ENOENT)
    return candidate;
  if (auto match = FindIgnoringCase(directory, component)) return Join(directory, *match);
  return std::nullopt;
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

  // Components one by one, each matched in the directory that the ones before it reached. Each
  // is kept with the other spelling of its bytes 128-255, when it has any.
  std::vector<std::string> components;
  std::vector<std::string> otherSpellings;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > start) {
      const std::string_view component = name.substr(start, end - start);
      components.push_back(HostComponent(component, utf8Names));
      const std::string other = HostComponent(component, !utf8Names);
      otherSpellings.push_back(other != components.back() ? other : std::string());
    }
    start = end + 1;
  }
  bool trailingSeparator = IsSeparator(name.back());
  if (hasDrive) {
    // The drive's root is the top of its names, as on the original system: "." stays where it
    // is, ".." goes up a component and at the root stays there, so no name leaves the drive's
    // directory by climbing. The components are taken by their text, as the original system
    // took them.
    std::vector<std::string> kept;
    std::vector<std::string> keptOther;
    for (size_t i = 0; i < components.size(); ++i) {
      if (components[i] == "..") {
        if (!kept.empty()) {
          kept.pop_back();
          keptOther.pop_back();
        }
      } else if (components[i] != ".") {
        kept.push_back(std::move(components[i]));
        keptOther.push_back(std::move(otherSpellings[i]));
      }
    }
    components = std::move(kept);
    otherSpellings = std::move(keptOther);
  }

  // The drive's root itself, or the current directory, when the name has no component.
  if (current.empty() && components.empty()) current = ".";
  std::string directory = current;
  bool inLocale = false;  // a component with bytes 128-255 found in the locale's spelling
  bool inOther = false;   // one found in the other spelling
  for (size_t i = 0; i < components.size(); ++i) {
    directory = current;
    std::optional<std::string> found = Find(current, components[i]);
    if (found && !otherSpellings[i].empty()) inLocale = true;
    if (!found && !otherSpellings[i].empty()) {
      found = Find(current, otherSpellings[i]);
      if (found) inOther = true;
    }
    current = found ? *found : Join(current, components[i]);
  }
  const bool utf8Found = utf8Names ? inLocale : inOther;
  const bool rawFound = utf8Names ? inOther : inLocale;
  mapped.highBytes = utf8Found && rawFound ? HighBytes::kMixed
                     : utf8Found           ? HighBytes::kUtf8
                     : rawFound            ? HighBytes::kRaw
                                           : HighBytes::kNone;
  if (trailingSeparator && !current.empty() && current.back() != '/') current += '/';
  mapped.hostPath = current;
  mapped.hostDirectory = directory.empty() ? "." : directory;
  return mapped;
}

}  // namespace tagsmith
