// tagsmith: adds, removes or inverts one user flag across an EzyCom user base.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_report.h"
#include "app/command_pass.h"
#include "app/driver.h"
#include "app/journal_commands.h"
#include "app/options.h"
#include "app/pass_list.h"
#include "base/error_numbers.h"
#include "base/program_end.h"
#include "base/visible_text.h"
#include "console/console.h"
#include "journal/journal_writer.h"
#include "platform/posix_environment.h"
#include "platform/posix_files.h"
#include "platform/progress_line.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_check.h"
#include "platform/terminal_output.h"
#include "platform/utf8_locale.h"
#include "userbase/locating_report.h"

namespace tagsmith {
namespace {

void PrintLine(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
}

// A line of --check or a command-line pass, which carries texts from files (CONFIG.EZY's
// directory, TAGSMITH.CFG, the host's folder names): control characters and bytes that are not
// valid in the output's encoding are shown as escapes. The tabs between the columns of --list
// stay tabs.
std::string VisibleLine(std::string_view line, bool utf8) {
  std::string shown;
  for (size_t begin = 0;;) {
    const size_t tab = line.find('\t', begin);
    shown += VisibleText(line.substr(begin, tab - begin), utf8);
    if (tab == std::string_view::npos) return shown;
    shown += '\t';
    begin = tab + 1;
  }
}

// A message that ends the program, each of its lines (the hint below the error among them) as
// VisibleLine shows it. Where no memory is left for that, the message as it is: its texts are
// then the program's own ("Out of memory").
std::string VisibleMessage(std::string_view message, bool utf8) {
  try {
    std::string shown;
    for (size_t begin = 0;;) {
      const size_t lineEnd = message.find('\n', begin);
      shown += VisibleLine(message.substr(begin, lineEnd - begin), utf8);
      if (lineEnd == std::string_view::npos) return shown;
      shown += '\n';
      begin = lineEnd + 1;
    }
  } catch (const std::bad_alloc&) {
    return std::string(message);
  }
}

// A pass from the command line, or --check: no terminal is needed or touched, nothing is asked.
int RunWithoutScreen(const Options& options, const Environment& environment) {
  PosixFileSystem files(environment);
  const bool utf8 = IsUtf8Locale(environment);
  const PlainOutput output{
      [utf8](std::string_view line) { PrintLine(stdout, VisibleLine(line, utf8)); },
      [utf8](std::string_view line) { PrintLine(stderr, VisibleLine(line, utf8)); }};
  // Ending signals end the pass between two blocks, never inside a write.
  SignalWatch signals;
  ProgressLine progress(2);
  // A pass that writes keeps its journal, as an interactive one does.
  JournalSetting journal;
  if (!options.noJournal) {
    journal.files = &files;
    journal.folder = JournalFolder(environment);
  }
  ProgramEnd end;
  try {
    if (options.check) return RunCheck(options, files, environment, output);
    return RunCommandPass(options, files, environment, output, &progress, journal);
  } catch (const ProgramEnd& programEnd) {
    end = programEnd;
  } catch (const std::bad_alloc&) {
    end = {1, std::string(ErrorName(kOutOfMemory))};
  } catch (const std::exception& error) {
    end = {1, error.what()};
  }
  progress.Erase();
  if (!end.message.empty())
    std::fprintf(stderr, "tagsmith: %s\n", VisibleMessage(end.message, utf8).c_str());
  return end.status;
}

// Writes "tagsmith: " and `text` as a line below the last screen, as far as a terminal that
// stopped reading takes it within a moment: the program ends either way. The line is made
// without memory of its own, which may be what ran out.
void WriteBelowTheScreen(std::string_view text) {
  char line[1024];
  const int length =
      std::snprintf(line, sizeof line, "tagsmith: %.*s\n",
                    static_cast<int>(std::min<size_t>(text.size(), 1000)), text.data());
  tagsmith::TerminalOutput(2).WriteWithin(
      std::string_view(line, std::min(sizeof line - 1, static_cast<size_t>(std::max(length, 0)))),
      tagsmith::TerminalSession::kResetWaitMs);
}

}  // namespace
}  // namespace tagsmith

int main(int argc, char** argv) {
  // Options are read before anything is opened: a usage error, --help and --version end here.
  const tagsmith::ParsedOptions parsed = tagsmith::ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fputs(tagsmith::UsageErrorLine(parsed.error).c_str(), stderr);
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(tagsmith::HelpText().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(tagsmith::VersionLine().c_str(), stdout);
    return 0;
  }

  tagsmith::PosixEnvironment environment;
  // The journal's commands are plain text and need no terminal.
  if (parsed.options.history || parsed.options.undo) {
    tagsmith::PosixFileSystem files(environment);
    // The base named, located as a command-line pass locates it.
    tagsmith::BaseNaming base;
    base.files = &files;
    base.ezy = parsed.options.ezy;
    base.all = parsed.options.all;
    if (parsed.options.history) {
      const int status = tagsmith::ShowHistory(files, environment, parsed.options.historyNumber,
                                               std::cout, std::cerr, base);
      if (status != 0 || !parsed.options.list) return status;
      return tagsmith::ShowPassList(files, environment, parsed.options.historyNumber, std::cout,
                                    std::cerr);
    }
    tagsmith::UndoCommand undo;
    undo.number = parsed.options.undoNumber;
    undo.yes = parsed.options.yes;
    undo.force = parsed.options.force;
    undo.quiet = parsed.options.quiet;
    undo.noJournal = parsed.options.noJournal;
    undo.whileOnline = parsed.options.whileOnline;
    undo.base = base;
    return tagsmith::RunUndo(files, environment, undo, std::cin, isatty(0) == 1, std::cout,
                             std::cerr);
  }
  if (parsed.options.check || parsed.options.pass())
    return tagsmith::RunWithoutScreen(parsed.options, environment);
  // Without a terminal the screen would be painted into a pipe or a file: say so and touch
  // nothing, the terminal's modes included.
  if (const std::string why = tagsmith::WhyNoTerminal(0, 1, environment); !why.empty()) {
    std::fputs(tagsmith::NoTerminalLine(why).c_str(), stderr);
    return 2;
  }
  tagsmith::PosixFileSystem files(environment);
  tagsmith::ProgramSettings settings;
  settings.ezy = parsed.options.ezy;
  settings.dryRun = parsed.options.dryRun;
  settings.whileOnline = parsed.options.whileOnline;
  if (!parsed.options.noJournal) {
    settings.journal.files = &files;
    settings.journal.folder = tagsmith::JournalFolder(environment);
  }
  tagsmith::ProgramEnd end{1, {}};
  std::vector<tagsmith::UserBaseLocator::Attempt> unlocated;
  {
    tagsmith::TerminalDevice device(0, 1, tagsmith::TerminalSettings::FromEnvironment(environment));
    tagsmith::Console console(device);
    try {
      tagsmith::RunProgram(console, files, environment, &unlocated, settings);
    } catch (const tagsmith::ProgramEnd& programEnd) {
      end = programEnd;
    } catch (const std::bad_alloc&) {
      // Named as any fatal error is; the name fits a string's own storage, so making the
      // message needs no memory.
      end = {1, std::string(tagsmith::ErrorName(tagsmith::kOutOfMemory))};
    } catch (const std::exception& error) {
      end = {1, error.what()};
    }
    // The last screen stays in sight; the terminal is given back when the device goes.
    try {
      console.Flush();
    } catch (const tagsmith::ProgramEnd&) {
    }
  }
  // Below the screen as on a plain line: names from files and folders shown with escapes.
  const bool utf8 = tagsmith::IsUtf8Locale(environment);
  if (!end.message.empty())
    tagsmith::WriteBelowTheScreen(tagsmith::VisibleMessage(end.message, utf8));
  // Ended before the user base was found: where the program looked, below the screen.
  for (const std::string& line : tagsmith::LocatingFailureLines(unlocated))
    tagsmith::WriteBelowTheScreen(tagsmith::VisibleMessage(line, utf8));
  return end.status;
}
