#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tagsmith {

// Writes a demo installation under `root`, which stands for the root of drive C:
//   root/EZY/CONFIG.EZY          its user base directory field says C:\EZY\USERBASE\ .
//   root/EZY/USERBASE/USERS.BBS  `count` synthetic users of 128 bytes
//   root/EZY/USERBASE/USERSEXT.BBS  and their 192-byte extension records
// The users are made from `seed` alone, so the same seed gives the same bytes. Returns false
// (with a reason in *error) when a file cannot be written.
bool WriteDemoBase(const std::string& root, size_t count, uint32_t seed, std::string* error);

// One synthetic user: the two records of user `index` of the base made from `seed`.
void MakeDemoUser(size_t index, uint32_t seed, uint8_t* user128, uint8_t* ext192);

}  // namespace tagsmith
