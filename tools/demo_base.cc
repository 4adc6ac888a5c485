#include "tools/demo_base.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// A small deterministic generator (splitmix64), so that demo bases are reproducible.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* const kFirstNames[] = {"Ada",   "Boris", "Carla", "Dmitri", "Edna",  "Felix",
                                   "Greta", "Hugo",  "Ines",  "Jonas",  "Kira",  "Lars",
                                   "Mona",  "Nils",  "Olga",  "Piet",   "Quinn", "Rosa"};
const char* const kLastNames[] = {"Abbot", "Brandt", "Castell", "Dorn", "Ember", "Fisk",
                                  "Grau",  "Hollis", "Ivers",   "Jahn", "Krall", "Lund"};
// Security levels as boards hand them out: new users, validated users, co-sysops, the sysop.
const uint16_t kLevels[] = {0, 5, 10, 10, 20, 20, 20, 50, 100, 100, 200, 1000, 20000, 32768, 65535};

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

void MakeDemoUser(size_t index, uint32_t seed, uint8_t* user, uint8_t* ext) {
  uint64_t r = Mix(seed * 0x100000001B3ull + index);
  auto next = [&r] { return r = Mix(r); };

  std::memset(user, 0, kUserRecordSize);
  using namespace user_layout;
  using namespace ext_layout;
  // The name as the board keeps it: a length byte, then the characters.
  const char* first = kFirstNames[next() % std::size(kFirstNames)];
  const char* last = kLastNames[next() % std::size(kLastNames)];
  char name[kNameCapacity + 1];
  const int length = std::snprintf(name, sizeof name, "%s %s %zu", first, last, index + 1);
  user[kName] = static_cast<uint8_t>(std::min(length, kNameCapacity));
  std::memcpy(user + kName + 1, name, user[kName]);
  // Bytes the program does not interpret get varied content, so that a test can see them kept.
  for (int i = 40; i < kSecurity; ++i) user[i] = static_cast<uint8_t>(next());
  uint16_t level = kLevels[next() % std::size(kLevels)];
  user[kSecurity] = static_cast<uint8_t>(level);
  user[kSecurity + 1] = static_cast<uint8_t>(level >> 8);
  for (size_t i = kSecurity + 2; i < kUserRecordSize; ++i) user[i] = static_cast<uint8_t>(next());

  for (size_t i = 0; i < kUserExtRecordSize; ++i) ext[i] = static_cast<uint8_t>(next());
  int16_t year = static_cast<int16_t>(1935 + next() % 80);
  if (index % 97 == 13) year = 0;  // a user who never gave a birth date
  ext[kBirthYear] = static_cast<uint8_t>(year);
  ext[kBirthYear + 1] = static_cast<uint8_t>(static_cast<uint16_t>(year) >> 8);
  ext[kBirthMonth] = year == 0 ? 0 : static_cast<uint8_t>(1 + next() % 12);
  ext[kBirthDay] = year == 0 ? 0 : static_cast<uint8_t>(1 + next() % 28);
  // Most users belong to a few groups only; the last group byte holds Y and Z alone.
  for (int g = 0; g < 4; ++g) ext[kGroups + g] = static_cast<uint8_t>(next() & next() & next());
  ext[kGroups + 3] &= 0x03;
}

bool WriteDemoBase(const std::string& root, size_t count, uint32_t seed, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path ezy = fs::path(root) / "EZY";
  const fs::path base = ezy / "USERBASE";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) {
    if (error) *error = "cannot make " + base.string() + ": " + ec.message();
    return false;
  }

  std::vector<uint8_t> config(1024, 0);
  for (size_t i = 0; i < 758; ++i) config[i] = static_cast<uint8_t>(Mix(i) | 1);
  const char field[] = "C:\\EZY\\USERBASE\\";
  std::memcpy(&config[758], field, sizeof field);  // with its NUL
  if (!WriteFile(ezy / "CONFIG.EZY", config, error)) return false;

  // Written a slice at a time, so that a base of millions of users needs little memory.
  std::ofstream users(base / "USERS.BBS", std::ios::binary | std::ios::trunc);
  std::ofstream exts(base / "USERSEXT.BBS", std::ios::binary | std::ios::trunc);
  constexpr size_t kSlice = 4096;
  std::vector<uint8_t> userSlice(kSlice * 128), extSlice(kSlice * 192);
  for (size_t first = 0; first < count && users && exts; first += kSlice) {
    const size_t n = std::min(kSlice, count - first);
    for (size_t i = 0; i < n; ++i)
      MakeDemoUser(first + i, seed, &userSlice[i * 128], &extSlice[i * 192]);
    users.write(reinterpret_cast<const char*>(userSlice.data()),
                static_cast<std::streamsize>(n * 128));
    exts.write(reinterpret_cast<const char*>(extSlice.data()),
               static_cast<std::streamsize>(n * 192));
  }
  users.close();
  exts.close();
  if (!users || !exts) {
    if (error) *error = "cannot write the user files in " + base.string();
    return false;
  }
  return true;
}

}  // namespace tagsmith
