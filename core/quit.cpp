#include "core/quit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/run_settings.h"

namespace trawlbox {

namespace {

// The message of each exit code; `arg` is placed where the message takes it.
std::string ExitMessage(unsigned code, std::string_view arg) {
  switch (code) {
    case 0: return "No Error.";
    case 1: return "No matching message found. ";
    case 2: return "One of the arguments is missing required subparm. ";
    case 3: return "Uknown error passed to quit: " + std::string(arg);
    case 4: return "parseCmdLine case out of range: " + std::string(arg);
    case 5: return "--login port must be numeric.";
    case 6: return "Incorrect --action: " + std::string(arg);
    case 7: return "You must specify a string or UID to find.";
    case 8: return "You cannot specify --config and --login together";
    case 9: return "sslDoConnect failed. SSL problem.";
    case 10:
      return "Login to mailbox failed. Check --login parameters.\n"
             "Also use --verbose to verify parameters were parsed properly.";
    case 11: return "POP3 Server must support the CAPA and UIDL commands.";
    case 12: return "UIDL command to POP server failed.";
    case 13: return "case action statement out of range";
    case 14: return "Unable to parse --maxsize subparm: " + std::string(arg);
    case 15: return "POP2 server must support TOP command.";
    case 16: return "Range subparm incorrect: " + std::string(arg);
    case 17: return "Unable to delete message from POP server.";
    case 18: return "Unable to access config file " + std::string(arg);
    case 19: return "Unable to write config file " + std::string(arg);
    case 20: return "POP UIDL command returned something unexpected: " + std::string(arg);
    case 21: return "File " + std::string(arg) + " appears to be corrupted.";
    case 22: return "--login parameters wrong. Use -h for help.";
    case 23: return "Connection to POP server lost.";
    default: return {};
  }
}

}  // namespace

void QuitProgram(unsigned code, std::string_view arg) {
  if (code > kLastExitCode) QuitProgram(3, std::to_string(code));
  // Results and the parser's own lines already written must come first.
  std::cout.flush();
  std::fflush(stdout);
  std::string text = "\n" + ExitMessage(code, arg) + "\n\n";
  if (RunSettings.verbose) text += "  Exiting with exitcode set to " + std::to_string(code) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(code));
}

}  // namespace trawlbox
