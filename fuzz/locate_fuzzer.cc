// Locates the user base through arbitrary CONFIG.EZY bytes, reached in one of several ways (EZY,
// TAGSMITH.CFG, the operator's answer, the CONFIG.1 fall-back), and checks the names built from
// the directory field, or the program's end when the field holds no NUL.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_trap.h"
#include "base/program_end.h"
#include "console/console.h"
#include "platform/files.h"
#include "tests/support/fake_environment.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/scripted_device.h"
#include "userbase/locate_user_base.h"

namespace {

using tagsmith::testing::ScriptExhausted;

std::string_view g_config;  // the CONFIG.EZY bytes of the current input, for failure messages
size_t g_way = 0;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "locate: %s %s\nway %zu, CONFIG.EZY (%zu bytes) from offset 758:", what,
               detail.c_str(), g_way, g_config.size());
  for (size_t i = 758; i < g_config.size() && i < 818; ++i)
    std::fprintf(stderr, " %02x", static_cast<unsigned char>(g_config[i]));
  std::fprintf(stderr, "\n");
  std::abort();
}

constexpr char kConfigName[] = "C:\\EZY\\CONFIG.EZY";

// How the directory that holds the configuration file is found.
struct Way {
  const char* ezy;             // the variable EZY, null when not set
  const char* configLine;      // TAGSMITH.CFG, null when there is none
  const char* answer;          // the operator's answer, null when no question is expected
  const char* configFileName;  // the name the bytes are stored under
  bool reaches;                // whether the bytes are reached at all
};

constexpr Way kWays[] = {
    {"C:\\EZY", nullptr, nullptr, kConfigName, true},
    {"   C:\\EZY\\", nullptr, nullptr, kConfigName, true},     // blanks in front, final backslash
    {"C:\\EZY", nullptr, nullptr, "C:\\EZY\\CONFIG.1", true},  // the fall-back name
    {"D:\\OTHER", "C:\\EZY, old\r\n", nullptr, kConfigName, true},  // the file wins over EZY
    {nullptr, nullptr, "  C:\\EZY  ", kConfigName, true},           // asked, answered
    {"", nullptr, "", kConfigName, true},                           // asked, the default answer
    {"C:\\NONE", nullptr, nullptr, kConfigName, false},             // asked, no answer typed
    {"C:\\EZY", "", nullptr, kConfigName, false},  // an empty TAGSMITH.CFG asks too
    // A text that names an existing file is that file, as it stands.
    {"C:\\EZY\\NODE1.CFG", nullptr, nullptr, "C:\\EZY\\NODE1.CFG", true},
    {nullptr, "C:\\EZY\\NODE1.CFG\\\r\n", nullptr, "C:\\EZY\\NODE1.CFG", true},
};
// Two more ways take their text from the input: the bytes of TAGSMITH.CFG, or the value of EZY.
constexpr size_t kFixedWays = std::size(kWays);
constexpr size_t kConfigLineWay = kFixedWays;
constexpr size_t kEzyWay = kFixedWays + 1;

// The text that names the EzyCom directory or the configuration file: blanks in front removed,
// one final backslash dropped. Empty when it names nothing and the operator must be asked.
std::string BaseFor(std::string base) {
  base.erase(0, std::min(base.find_first_not_of(' '), base.size()));
  if (!base.empty() && base.back() == '\\') base.pop_back();
  return base;
}

// The first item of TAGSMITH.CFG, as the configuration reader (fuzzed on its own) gives it.
std::string ConfigItem(const std::vector<uint8_t>& bytes) {
  tagsmith::testing::MemoryFileSystem files;
  files.Add("TAGSMITH.CFG", bytes);
  std::unique_ptr<tagsmith::HostFile> file;
  files.Open("TAGSMITH.CFG", tagsmith::NameOpen::kRead, &file);
  std::string item;
  tagsmith::ReadTextItem(file.get(), &item);
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_way = data[0] % (kFixedWays + 2);
  size_t from = 1;
  Way way = g_way < kFixedWays ? kWays[g_way] : Way{nullptr, nullptr, nullptr, kConfigName, true};
  std::vector<uint8_t> source;  // TAGSMITH.CFG or the value of EZY, from the input
  std::string configName = way.configFileName;
  bool configIsConfigLine = false;  // TAGSMITH.CFG names itself
  if (g_way >= kFixedWays) {
    if (size < 2) return 0;
    const size_t length = std::min<size_t>(data[1], size - 2);
    source.assign(data + 2, data + 2 + length);
    from = 2 + length;
    const std::string text(source.begin(), source.end());
    const std::string base = BaseFor(g_way == kConfigLineWay ? ConfigItem(source) : text);
    // The only file the text can name is TAGSMITH.CFG, which then is the configuration file
    // too; any other text names a directory that gets CONFIG.EZY.
    configIsConfigLine = g_way == kConfigLineWay && base == "TAGSMITH.CFG";
    configName = base.empty() || configIsConfigLine ? std::string() : base + "\\CONFIG.EZY";
    way.reaches = !base.empty();
  }
  const std::vector<uint8_t> config =
      configIsConfigLine ? source : std::vector<uint8_t>(data + from, data + size);
  g_config = std::string_view(reinterpret_cast<const char*>(config.data()), config.size());

  tagsmith::testing::MemoryFileSystem files;
  if (!configName.empty()) files.Add(configName, config);
  if (way.configLine != nullptr) {
    const std::string_view line = way.configLine;
    files.Add("TAGSMITH.CFG", std::vector<uint8_t>(line.begin(), line.end()));
  }
  if (g_way == kConfigLineWay) files.Add("TAGSMITH.CFG", source);
  tagsmith::testing::FakeEnvironment environment;
  if (way.ezy != nullptr) environment.Set("EZY", way.ezy);
  if (g_way == kEzyWay) environment.Set("EZY", std::string(source.begin(), source.end()));
  tagsmith::testing::ScriptedDevice device;
  if (way.answer != nullptr) device.Answer(way.answer);
  tagsmith::Console console(device);
  tagsmith::ErrorTrap trap;
  tagsmith::UserBaseLocator locator(console, files, environment, trap);

  // The directory field as the file gives it: 60 bytes from offset 758, NUL beyond the end.
  std::string field(60, '\0');
  for (size_t i = 0; i < field.size() && 758 + i < config.size(); ++i)
    field[i] = static_cast<char>(config[758 + i]);
  const size_t nul = field.find('\0');

  tagsmith::UserBasePaths paths;
  try {
    locator.ReadConfigLine();
    locator.LocateUserBase(paths);
  } catch (const ScriptExhausted&) {
    if (way.reaches) Fail("the operator was asked although the file was there");
    return 0;
  } catch (const tagsmith::ProgramEnd& end) {
    if (!way.reaches) Fail("the program ended before the question");
    if (nul != std::string::npos) Fail("the program ended although the field holds a NUL");
    if (end.status != 1 || end.message.rfind("Illegal function call", 0) != 0)
      Fail("a field without a NUL ends with status 1 and Illegal function call:", end.message);
    return 0;
  }
  if (!way.reaches) Fail("the user base was located without its configuration file");
  if (nul == std::string::npos) Fail("a field without a NUL gave names");

  const std::string& users = paths.usersPath;
  const std::string& usersExt = paths.usersExtPath;
  if (users.size() < 9 || users.compare(users.size() - 9, 9, "USERS.BBS") != 0)
    Fail("usersPath does not end with USERS.BBS:", users);
  if (users.size() > 59 + 9) Fail("usersPath is longer than 59+9 characters:", users);
  if (users.find('\0') != std::string::npos || usersExt.find('\0') != std::string::npos)
    Fail("a name holds a NUL");
  const std::string directory = field.substr(0, nul);
  if (users != directory + "USERS.BBS" || usersExt != directory + "USERSEXT.BBS")
    Fail("the names are not the field's directory and the file names:", users);
  // Found without a question, nothing is shown; after one, the screen is cleared.
  for (int row = 1; row <= 25; ++row)
    if (console.RowText(row) != std::string(80, ' ')) Fail("the screen shows something");
  if (device.keysLeft() != 0) Fail("the answer was not used");
  return 0;
}
