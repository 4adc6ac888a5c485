// Reads arbitrary command lines (the input cut at NUL bytes into arguments) and checks what the
// option table makes of them: a refused line is one line naming an argument or an option; an
// accepted one asks for a request its values allow, and written back as a canonical command line
// and read again it asks for the very same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_pass.h"
#include "app/options.h"
#include "flags/change_request.h"

namespace {

using tagsmith::Options;

[[noreturn]] void Fail(const char* what, const std::vector<std::string_view>& args,
                       const std::string& detail = {}) {
  std::fprintf(stderr, "options: %s\nargs:", what);
  for (std::string_view arg : args) std::fprintf(stderr, " '%.*s'", int(arg.size()), arg.data());
  std::fprintf(stderr, "\n%s\n", detail.c_str());
  std::abort();
}

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The options as a command line that asks for them, each value after '=' so that no value can
// be taken for an option.
std::vector<std::string> Canonical(const Options& o) {
  std::vector<std::string> args;
  static const char* const kOperations[] = {"", "--add=", "--remove=", "--invert="};
  const tagsmith::FlagRequest& r = o.request;
  if (o.pass())
    args.push_back(kOperations[static_cast<int>(r.operation)] + r.flagSet +
                   std::to_string(static_cast<int>(r.flagNumber)));
  if (r.condition == 1)
    args.push_back("--level=" + std::to_string(static_cast<unsigned>(r.minSecurity)));
  if (r.condition == 2) args.push_back("--born-by=" + r.birthDateText);
  if (r.condition == 3) args.push_back("--group=" + r.groupLetter);
  for (const tagsmith::FlagChoice& f : r.moreFlags)
    args.push_back(kOperations[static_cast<int>(f.operation)] + std::string(1, f.set) +
                   std::to_string(f.number));
  const tagsmith::MoreConditions& m = r.more;
  if (m.minLevel) args.push_back("--level=" + std::to_string(*m.minLevel));
  if (m.maxLevel) args.push_back("--max-level=" + std::to_string(*m.maxLevel));
  if (!m.bornBy.empty()) args.push_back("--born-by=" + m.bornBy);
  if (!m.bornAfter.empty()) args.push_back("--born-after=" + m.bornAfter);
  for (char g : m.groups) args.push_back("--group=" + std::string(1, g));
  for (int bit = 0; bit < 32; ++bit) {
    const std::string flag =
        std::string(1, static_cast<char>('A' + bit / 8)) + static_cast<char>('1' + bit % 8);
    if (m.has >> bit & 1) args.push_back("--has=" + flag);
    if (m.lacks >> bit & 1) args.push_back("--lacks=" + flag);
  }
  if (o.ezy) args.push_back("--ezy=" + *o.ezy);
  if (o.dryRun) args.push_back("--dry-run");
  if (o.check) args.push_back("--check");
  if (o.help) args.push_back("--help");
  if (o.version) args.push_back("--version");
  if (o.yes) args.push_back("--yes");
  if (o.force) args.push_back("--force");
  if (o.noJournal) args.push_back("--no-journal");
  if (o.history)
    args.push_back(o.historyNumber ? "--history=" + std::to_string(o.historyNumber)
                                   : std::string("--history"));
  if (o.undo)
    args.push_back(o.undoNumber ? "--undo=" + std::to_string(o.undoNumber) : std::string("--undo"));
  return args;
}

std::string Describe(const Options& o) {
  std::string text;
  for (const std::string& arg : Canonical(o)) text += arg + " ";
  return text;
}

void CheckAccepted(const Options& o, const std::vector<std::string_view>& args) {
  const tagsmith::FlagRequest& r = o.request;
  const int operation = static_cast<int>(r.operation);
  if (operation < 0 || operation > 3) Fail("operation out of range", args);
  if (o.pass()) {
    if (r.flagSet.size() != 1 || r.flagSet[0] < 'A' || r.flagSet[0] > 'D')
      Fail("flag set outside A-D", args);
    if (r.flagNumber < 1 || r.flagNumber > 8 || r.flagNumber != static_cast<int>(r.flagNumber))
      Fail("flag number outside 1-8", args);
  }
  if (r.condition < 0 || r.condition > 3) Fail("condition out of range", args);
  if (r.condition != 0 && !o.pass()) Fail("a condition without an operation", args);
  if (r.condition == 1 &&
      (r.minSecurity > 65535 || r.minSecurity != static_cast<int>(r.minSecurity)))
    Fail("level above 65535", args);
  if (r.condition == 2 && (r.birthDateText.size() != 8 || !Digits(r.birthDateText)))
    Fail("a date that is not 8 digits", args);
  const tagsmith::MoreConditions& m = r.more;
  if (m.has & m.lacks) Fail("a flag both had and lacked", args);
  if ((m.minLevel && *m.minLevel > 65535) || (m.maxLevel && *m.maxLevel > 65535))
    Fail("a level above 65535", args);
  for (const std::string* date : {&r.birthDateText, &m.bornBy, &m.bornAfter})
    if (!date->empty() &&
        (date->size() != 8 || !Digits(*date) || date->substr(4, 2) > "12" ||
         date->substr(4, 2) == "00" || date->substr(6, 2) > "31" || date->substr(6, 2) == "00"))
      Fail("a date that is not of the calendar", args);
  if (!o.pass() && (m.minLevel || m.maxLevel || !m.bornBy.empty() || !m.bornAfter.empty() ||
                    !m.groups.empty() || m.has || m.lacks || !r.moreFlags.empty()))
    Fail("a condition or a flag without an operation", args);
  if (r.condition == 3 &&
      (r.groupLetter.size() != 1 || r.groupLetter[0] < 'A' || r.groupLetter[0] > 'Z'))
    Fail("a group that is not a letter", args);
  if (o.check && (o.pass() || o.dryRun)) Fail("--check with a pass or a dry run", args);
  if (o.dryRun && o.undo) Fail("--dry-run with --undo", args);
  if (o.pass() && (o.history || o.undo)) Fail("a pass with the journal's commands", args);

  // The same request, asked for canonically, is read back the same.
  const std::vector<std::string> again = Canonical(o);
  std::vector<std::string_view> views(again.begin(), again.end());
  const tagsmith::ParsedOptions reread = tagsmith::ParseOptions(views);
  if (!reread.error.empty()) Fail("the canonical line is refused", args, reread.error);
  if (Describe(reread.options) != Describe(o))
    Fail("the canonical line asks for another request", args,
         Describe(o) + "\nbecame\n" + Describe(reread.options));

  // The request and its line can be made from whatever was accepted.
  if (o.pass()) {
    const std::string words = tagsmith::RequestInWords(r, "C:\\EZY\\USERS.BBS");
    if (words.find('\n') != std::string::npos) Fail("the request's words span lines", args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (size_t start = 0; start <= input.size() && args.size() < 12;) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (input.empty()) args.clear();
  const tagsmith::ParsedOptions parsed = tagsmith::ParseOptions(args);
  if (!parsed.error.empty()) {
    const std::string line = tagsmith::UsageErrorLine(parsed.error);
    if (line.find('\n') != line.size() - 1) Fail("a usage error of more than one line", args, line);
    if (!parsed.error.starts_with("unknown argument '") &&
        !parsed.error.starts_with("argument '") && !parsed.error.starts_with("option"))
      Fail("a usage error that names no argument or option", args, parsed.error);
    return 0;
  }
  CheckAccepted(parsed.options, args);
  return 0;
}
