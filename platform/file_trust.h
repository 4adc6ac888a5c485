#pragma once

#include <string>

namespace tagsmith {

// Whether a folder or file of the program's own (the journal folder and its journals) may be
// trusted as the running user's, by its owner and modes, as OpenSSH decides for its files. Each
// returns an empty text when it may, else why not, naming the path ("/tmp/j may be written by
// others").

// The folder `path`, links resolved: a folder that the running user owns and nobody else may
// write (no write bit for group or others), every folder above it owned by root or the user and
// writable by group or others only with the sticky bit (as /tmp is).
std::string WhyFolderIsNotOurs(const std::string& path);

// The file `path`: a regular file (not a link) that the running user owns and nobody else may
// write.
std::string WhyFileIsNotOurs(const std::string& path);

}  // namespace tagsmith
