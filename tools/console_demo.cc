// A small program of the console on the real terminal, for the end-to-end tests: a few texts
// (among them code page 437 glyphs and a text holding terminal escape sequences, which must show
// as glyphs and change nothing else), a text question and a number question, and the answers.
#include <string>

#include "base/program_end.h"
#include "console/console.h"
#include "platform/posix_environment.h"
#include "platform/terminal.h"

int main() {
  tagsmith::ProgramEnd end;
  tagsmith::PosixEnvironment environment;
  {
    tagsmith::TerminalDevice device(0, 1, tagsmith::TerminalSettings::FromEnvironment(environment));
    tagsmith::Console console(device);
    try {
      console.ClearScreen();
      console.ShowLine("Console demo");
      console.ShowLine("Glyphs: \xb0\xb1\xb2 \x01\x02 \x7f \xc9\xcd\xbb");
      console.ShowLine("Escapes: \x1b[2J\x1b]0;title\x07!");
      std::string text = console.AskText("Your name");
      float number = console.AskNumber("A number");
      console.ShowText("Name: ");
      console.ShowLine(text);
      console.ShowText("Number:");
      console.ShowNumberLine(number);
    } catch (const tagsmith::ProgramEnd& programEnd) {
      end = programEnd;
    }
    console.Flush();
  }
  return end.status;
}
