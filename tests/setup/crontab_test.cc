// The crontab lines of the README and the manual page run as printed where cron runs them: with
// cron's environment alone (HOME, LOGNAME, SHELL, PATH=/usr/bin:/bin and no locale), through
// /bin/sh in $HOME, with the program where the line says and the board's drive where it says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/binary_path.h"
#include "tests/support/child_process.h"
#include "tests/support/log_line.h"
#include "tests/support/plain_process.h"
#include "tests/support/temp_dir.h"
#include "tools/demo_base.h"

namespace tagsmith::testing {
namespace {

std::string ReadSource(const std::string& file) {
  std::ifstream in(std::string(TAGSMITH_SOURCE_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Whether `field` is one of crontab's time fields: digits, '*', '/', ',' and '-'.
bool IsTimeField(std::string_view field) {
  return !field.empty() && field.find_first_not_of("0123456789*/,-") == std::string_view::npos;
}

// The crontab lines of a text (five time fields, then the command), the manual page's roff
// escapes of '-' and '\' undone.
std::vector<std::string> CrontabLines(const std::string& text, bool roff) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (roff) line = Replaced(Replaced(line, "\\-", "-"), "\\e", "\\");
    if (line.find("tagsmith") == std::string::npos) continue;
    size_t at = line.find_first_not_of(' ');
    int fields = 0;
    for (; fields < 5 && at != std::string::npos; ++fields) {
      const size_t end = line.find(' ', at);
      if (end == std::string::npos || !IsTimeField(std::string_view(line).substr(at, end - at)))
        break;
      at = line.find_first_not_of(' ', end);
    }
    if (fields == 5 && at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

TEST(Crontab, TheLinesOfTheReadmeAndTheManualPageRunAsPrinted) {
  ASSERT_FALSE(BinaryPath().empty()) << "TAGSMITH_BINARY is not set";
  std::vector<std::string> commands = CrontabLines(ReadSource("README.md"), false);
  const std::vector<std::string> manual = CrontabLines(ReadSource("docs/tagsmith.1"), true);
  ASSERT_GE(commands.size(), 2u) << "the quick start's and the command line's crontab lines";
  ASSERT_FALSE(manual.empty()) << "no crontab line in the manual page";
  commands.insert(commands.end(), manual.begin(), manual.end());
  for (const std::string& printed : commands) {
    SCOPED_TRACE(printed);
    ASSERT_NE(printed.find("/usr/local/bin/tagsmith "), std::string::npos)
        << "cron's PATH lacks /usr/local/bin: the line must name the program in full";
    EXPECT_NE(printed.find("LANG=C.UTF-8 "), std::string::npos) << "cron sets no locale";
    TempDir drive;
    TempDir home;
    std::string error;
    ASSERT_TRUE(WriteDemoBase(drive.path(), 50, 9, &error)) << error;
    // Only where the program and the board lie differ from the line as printed.
    const std::string command = Replaced(Replaced(printed, "/usr/local/bin/tagsmith", BinaryPath()),
                                         "/srv/bbs/c", drive.path());
    PlainProcess::Options options;
    options.argv = {"/usr/bin/env",
                    "-i",
                    "HOME=" + home.path(),
                    "LOGNAME=sysop",
                    "SHELL=/bin/sh",
                    "PATH=/usr/bin:/bin",
                    "/bin/sh",
                    "-c",
                    command};
    options.currentDirectory = home.path();
    PlainProcess process(options);
    const std::optional<int> status = process.Wait(60000);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << process.out() << process.err();
    std::ifstream log(home / "tagsmith.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line)) << "nothing in $HOME/tagsmith.log";
    const LogLine parsed = ParseLogLine(line);
    EXPECT_NE(parsed.time, "") << line;
    EXPECT_EQ(parsed.who, "pass 1") << line;
    EXPECT_TRUE(parsed.rest.ends_with("; complete")) << line;
  }
}

}  // namespace
}  // namespace tagsmith::testing
