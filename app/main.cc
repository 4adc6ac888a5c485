// tagsmith: adds, removes or inverts one user flag across an EzyCom user base.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "base/program_end.h"
#include "console/console.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/terminal.h"

namespace {

const char kHelp[] =
    "Usage: tagsmith [--help | --version]\n"
    "\n"
    "A full-screen editor of one user flag (set A-D, flag 1-8) across an EzyCom user base:\n"
    "adds, removes or inverts it for every user, or for users whose security level, date of\n"
    "birth or user group matches a condition, after a summary and a last yes.\n"
    "\n"
    "The EzyCom directory (holding CONFIG.EZY) comes from TAGSMITH.CFG in the current\n"
    "directory, else from the variable EZY, else the program asks. Drive letters in names\n"
    "map through TAGSMITH_DRIVE_<LETTER>, e.g. TAGSMITH_DRIVE_C=/srv/bbs/c. Needs a terminal\n"
    "of at least 80x25. See tagsmith(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The program takes no arguments for its work; anything but these two is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("tagsmith 1.00");
      return 0;
    }
  }

  tagsmith::PosixEnvironment environment;
  tagsmith::PosixFileSystem files(environment);
  tagsmith::ProgramEnd end{1, {}};
  {
    tagsmith::TerminalDevice device;
    tagsmith::Console console(device);
    try {
      tagsmith::RunProgram(console, files, environment);
    } catch (const tagsmith::ProgramEnd& programEnd) {
      end = programEnd;
    } catch (const std::exception& error) {
      end = {1, error.what()};
    }
    // The last screen stays in sight; the terminal is given back when the device goes.
    try {
      console.Flush();
    } catch (const tagsmith::ProgramEnd&) {
    }
  }
  if (!end.message.empty()) std::fprintf(stderr, "tagsmith: %s\n", end.message.c_str());
  return end.status;
}
