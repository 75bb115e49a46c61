/*
 * Builds the help, version and parameter dump texts as whole strings and writes them out. Building
 * is kept apart from writing, so a caller can get a text without any output. Only the dump depends
 * on RunSettings, and it shows the values held at the moment of the call.
 */
#include "cli/texts.h"

#include <cstdio>

#include "build_stamp.h"  // generated: kBuildStamp, "YYYY/MM/DD HH:MM:SS"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"

namespace trawlbox {

namespace {

// The build must define the macro as a string literal, or this does not compile.
constexpr const char* kVersion = TRAWLBOX_VERSION;  // project() in CMakeLists.txt

// Writes by length rather than through a format, so a percent sign in a dumped setting comes out
// unchanged.
void WriteError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string HelpText() {
  // One entry is one output line, without its newline; an empty entry gives a blank line. Keep the
  // comma after each entry: without it the compiler silently joins two neighbouring literals into
  // one line.
  static const char* const kLines[] = {
      "",
      "trawlbox {<searchstr>|<uid>}",
      "    -a | --action  {find | view | delete}",
      "         --bearer  Password is an OAuth 2.0 access token",
      "    -c | --config  <fname>",
      "    -d             Same as --action delete",
      "    -f | --from    <str>",
      "    -h | --help",
      "    -l | --login   <host>,<user>,<pass>[,<port>]",
      "    -m | --maxsize <kb>",
      "         --out     {uid | tsv | json}",
      "         --query   <expr>",
      "    -r | --range   {first | all}",
      "    -s | --subject <str>",
      "    -t | --to      <str>",
      "    -v             Same as --action view",
      "         --verbose Enable debugging",
      "         --version ",
      "    -w | --write   <fname>",
      "",
      "Searches email on a POP server for <searchStr> in subject or body.",
      "If found, returns <uid> (unique identifier) of message. If not found",
      "prints nothing.",
      "",
      "Additional criteria --from, --to, and --subject can be used, further filtering",
      "possible candidate messages.",
      "",
      "All criteria strings are case insensitive.",
      "",
      "--action find is default. view or delete can be used instead on a single <uid>.",
      "",
      "--range first is default and returns only first matching message. All returns",
      "all matching messages.",
      "",
      "--maxsize 10 is default and reads only the first 10K bytes of each message.",
      "This reduces time spent downloading messages with large attachments.",
      "",
      "Typically --login must be supplied. --login and --write will create",
      "config file. Then --config can be used instead of --login.",
      "",
      "Examples:",
      "",
      "trawlbox -l pop.example.com,alice@example.com,password,995 abc",
      "    Search mbx for msg with \"abc\" in subject or body.",
      "trawlbox -l pop.example.com,alice@example.com,password,995 --write gmail.cfg",
      "    Create config file with login parameters. SECURE this file!",
      "trawlbox -c gmail.cfg -f bob --range all",
      "    Finds all messasges from \"bob\"",
      "trawlbox -c gmail.cfg -f bob -t alfred -s \"big subject\" crackers",
      "    Finds message from bob AND to alfred AND with subject \"big subject\"",
      "    and body with \"crackers\".",
      "trawlbox -c gmail.cfg",
      "    Matches first message found (no criteria)",
      "trawlbox -f cfg.cfg --range=all",
      "    Matches all messages (no criteria)",
      "",
      "For more information on trawlbox, go to ",
      "  https://trawlbox.example.org/docs/",
      "",
  };
  // The newline is added here for each entry, the last one included, so the text ends with a blank
  // line.
  std::string text;
  for (const char* line : kLines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string VersionText() {
  // The first literal is made a std::string because two plain character pointers cannot be joined
  // with +.
  return std::string("\n") + "trawlbox Version " + kVersion + ". Compiled on " + kBuildStamp + ".\n\n";
}

// Formats the current settings, one per line. The labels carry their own padding to 27 characters,
// so the values line up; a new label needs the same width. Port 995, for example, prints as the
// padded label followed by 995.
std::string ParameterDumpText() {
  const auto& rs = RunSettings;
  std::string t = "\nParsed Paramters:\n";
  // Appends to `t` through the reference it captures, so the order of the calls below is the order
  // of the lines.
  auto line = [&t](const char* label, const std::string& value) {
    t += label;
    t += value;
    t += '\n';
  };
  line("  SearchStr:               ", rs.SearchStr);
  line("  configFname:             ", rs.configFname);
  line("  host:                    ", rs.host);
  line("  user:                    ", rs.user);
  // The mask is eight asterisks whatever the password's length, so the dump tells only whether one
  // is set. Keep the value itself out of this text, since it goes to standard error.
  line("  pass:                    ", rs.pass.empty() ? "" : "********");
  line("  port:                    ", str_from_int(rs.port));
  line("  action:                  ", RunActionName(rs.action));
  line("  fromaddr:                ", rs.fromaddr);
  line("  toaddr:                  ", rs.toaddr);
  line("  subject:                 ", rs.subject);
  line("  range :                  ", RunRangeName(rs.range));
  line("  writeFname:              ", rs.writeFname);
  line("  verbose:                 ", rs.verbose ? "TRUE" : "FALSE");
  line("  maxSize                  ", str_from_int(rs.maxSize));
  line("  bearer:                  ", rs.bearer ? "TRUE" : "FALSE");
  line("  query:                   ", rs.query);
  line("  out:                     ", RunOutName(rs.out));
  t += '\n';
  return t;
}

void ShowHelp() { WriteOutput(HelpText()); }
void ShowVersion() { WriteOutput(VersionText()); }
// Standard error keeps the dump out of results that are piped or redirected from standard output.
void DumpParameters() { WriteError(ParameterDumpText()); }

}  // namespace trawlbox
