/*
 * Ends the process with a numbered exit code after writing its message to standard error.
 * QuitProgram hands over to QuitWithReason, which settles the code, stops the progress line,
 * flushes standard output, then joins the texts of ReasonLine and ExitMessage and writes them in
 * one piece. That order matters because std::_Exit runs no destructors or atexit handlers and need
 * not flush any stream, so output still buffered by then could be lost.
 */
#include "core/quit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/progress.h"
#include "core/run_settings.h"
#include "text/printable.h"
#include "text/secret_mask.h"

namespace trawlbox {

namespace {

// The message of each exit code; `arg` is placed where the message takes it.
std::string ExitMessage(TExitCode code, std::string_view arg) {
  using enum TExitCode;
  switch (code) {
    case no_error: return "No Error.";
    case no_match: return "No matching message found. ";
    case missing_subparm: return "One of the arguments is missing required subparm. ";
    case unknown_code: return "Uknown error passed to quit: " + std::string(arg);
    case parser_case: return "parseCmdLine case out of range: " + std::string(arg);
    case port_not_numeric: return "--login port must be numeric.";
    case bad_action: return "Incorrect --action: " + std::string(arg);
    case no_search_string: return "You must specify a string or UID to find.";
    case config_and_login: return "You cannot specify --config and --login together";
    case ssl_failed: return "sslDoConnect failed. SSL problem.";
    case login_failed:
      return "Login to mailbox failed. Check --login parameters.\n"
             "Also use --verbose to verify parameters were parsed properly.";
    case capa_failed: return "POP3 Server must support the CAPA and UIDL commands.";
    case uidl_failed: return "UIDL command to POP server failed.";
    case action_out_of_range: return "case action statement out of range";
    case bad_maxsize: return "Unable to parse --maxsize subparm: " + std::string(arg);
    case top_missing: return "POP2 server must support TOP command.";
    case bad_range: return "Range subparm incorrect: " + std::string(arg);
    case delete_failed: return "Unable to delete message from POP server.";
    case config_unreadable: return "Unable to access config file " + std::string(arg);
    case config_unwritable: return "Unable to write config file " + std::string(arg);
    case uidl_unexpected: return "POP UIDL command returned something unexpected: " + std::string(arg);
    case config_corrupted: return "File " + std::string(arg) + " appears to be corrupted.";
    case login_params: return "--login parameters wrong. Use -h for help.";
    case connection_lost: return "Connection to POP server lost.";
    case output_failed: return "Unable to write to standard output.";
    case bad_query: return "Unable to parse --query subparm: " + std::string(arg);
    case bad_out: return "Unable to parse --out subparm: " + std::string(arg);
    case eval_failed: return "Unable to get the password from --eval.";
    case token_failed: return "Unable to get an access token from " + std::string(arg);
  }
  // Reached only by a value outside the enumeration, since each named code returns above.
  // QuitWithReason redirects values past the last code before it calls this.
  return {};
}

}  // namespace

std::string ReasonLine(std::string_view reasonText) {
  if (reasonText.empty()) return {};
  // Masked whole, before any cut could leave a piece too short to know.
  const std::string masked = MaskSecrets(reasonText);
  const std::string_view reason = masked;
  static constexpr std::string_view kPrefix = "Reason: ";
  static constexpr std::string_view kCut = "...";
  std::string line(kPrefix);
  // Printable can lengthen the text, one control byte becoming the four bytes of "\xNN", so the
  // limit is tested on the finished line and not on the input.
  line += Printable(reason, TPrintable::reason);
  if (line.size() <= kMaxReasonLine) return line;
  line.resize(kPrefix.size());
  // Builds the text again after the prefix: of 300 bytes, 8 go to "Reason: " and 3 to "...", which
  // leaves 289 for the reason. Printable gets the limit itself because cutting its output here
  // could split a character.
  line += Printable(reason, TPrintable::reason, kMaxReasonLine - kPrefix.size() - kCut.size());
  line += kCut;
  return line;
}

void QuitProgram(TExitCode code, std::string_view arg) { QuitWithReason(code, {}, arg); }

void QuitWithReason(TExitCode code, std::string_view reason, std::string_view arg) {
  const auto number = static_cast<unsigned>(code);
  // Does not return, and nests only once because unknown_code is not above kLastExitCode: code 77
  // ends the process with status 3 and "77" as the argument.
  if (code > kLastExitCode) QuitWithReason(TExitCode::unknown_code, reason, std::to_string(number));
  // A progress line must not share the terminal line with what follows.
  ProgressStop();
  // Results and the parser's own lines already written must come first.
  std::cout.flush();
  // Comes after the std::cout flush, which may have moved its bytes into stdio's buffer.
  std::fflush(stdout);
  std::string text = ReasonLine(reason);
  if (!text.empty()) text += "\n";
  text += "\n" + ExitMessage(code, arg) + "\n\n";
  if (RunSettings.verbose) text += "  Exiting with exitcode set to " + std::to_string(number) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(number));
}

}  // namespace trawlbox
