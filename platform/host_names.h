#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tagsmith {

// How the program's file names (bytes of code page 437, DOS style) reach the host.
//
// Backslash and slash both separate directories. A name that starts with a drive letter and a
// colon ("C:\EZY", "c:ezy") lies under the host directory named by TAGSMITH_DRIVE_<LETTER>, the
// letter upper-cased; that directory is the drive's root. Where the variable is not set (or
// empty), the drive is the folder the DOS emulator keeps it in for its user, when that folder
// exists: ~/.dosemu/drive_c for C:, ~/.dosemu/drive_d for D: and so on (EmulatorDriveFolder).
// The variable always wins. Each drive's current directory is its
// root, so the drive-relative "c:ezy" is the same as "C:\EZY". In a drive's names "." is the
// directory itself and ".." its parent, the parent of the root being the root: "C:\..\X" is
// "C:\X". A name without a drive letter is used as it is: relative to the current directory, or
// absolute when it starts with a separator.

enum class NameStatus {
  kMapped,   // hostPath names the file
  kEmpty,    // the name is empty
  kInvalid,  // the name holds a byte no host name can hold (NUL)
  kNoDrive,  // neither TAGSMITH_DRIVE_<LETTER> nor the emulator's folder: the drive does not exist
};

// How the name's bytes 128-255 are spelled in the host path MapName gave.
enum class HighBytes {
  kNone,   // the name has none
  kUtf8,   // as the UTF-8 of their code page 437 glyphs
  kRaw,    // as the bytes themselves
  kMixed,  // some components one way, some the other
};

struct MappedName {
  NameStatus status = NameStatus::kMapped;
  std::string hostPath;       // the whole host path
  std::string hostDirectory;  // the host path of the directory that holds the last component
  std::string driveVariable;  // a name with a drive: TAGSMITH_DRIVE_<LETTER>
  std::string driveFolder;    // kNoDrive: the emulator's folder that was looked for (may be "")
  HighBytes highBytes = HighBytes::kNone;
};

// The folder the DOS emulator (dosemu) keeps drive `letter` in for the user: $HOME/.dosemu/
// drive_<letter>, the letter in lower case; ~/.dosemu/drive_c is the emulator's own drive C:.
// Empty when HOME is not set.
std::string EmulatorDriveFolder(char letter, const Environment& environment);

// One component of a program name as host bytes: ASCII unchanged; bytes 128-255 as the UTF-8 of
// their code page 437 glyphs when `utf8Names` (IsUtf8Locale), unchanged otherwise.
std::string HostComponent(std::string_view component, bool utf8Names);

// Maps `name` to a host path. Each component that does not exist under its exact name is replaced
// by an entry of its directory that differs from it only in the case of a-z, the first in byte
// order when there are several; directories are read afresh at each call. A component with bytes
// 128-255 is looked for in the spelling of `utf8Names` first and then in the other (UTF-8 or the
// raw bytes), so that the same folder is found whatever the locale of the one who looks (a shell
// in a UTF-8 locale, cron with none). A component found in neither is kept in the first
// spelling, so that the open that follows reports it missing.
// `currentDirectory`, when not empty, stands for the process's current directory.
MappedName MapName(std::string_view name, const Environment& environment, bool utf8Names,
                   std::string_view currentDirectory = {});

}  // namespace tagsmith
