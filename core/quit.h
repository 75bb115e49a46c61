// The single exit routine: every failure ends the process here with a
// numbered exit code and its fixed message on standard error, optionally
// preceded by one "Reason: " line that says what outside the tool failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trawlbox {

// The exit codes by name; each has the fixed message that ExitMessage in
// quit.cpp gives it (a new code needs a new message there: the switch has no
// default, so the compiler names a code left without one).
enum class TExitCode : unsigned {
  no_error = 0,
  no_match = 1,              // nothing qualifies: find, view, delete
  missing_subparm = 2,       // unknown option or option without its value
  unknown_code = 3,          // QuitProgram itself, for a code without a message
  parser_case = 4,           // an accepted option letter that no rule handles
  port_not_numeric = 5,      // --login with a non-numeric port
  bad_action = 6,            // --action value
  no_search_string = 7,      // view or delete without a UID
  config_and_login = 8,      // --config and --login together
  ssl_failed = 9,            // never raised
  login_failed = 10,         // greeting, STLS, TLS or authentication
  capa_failed = 11,          // CAPA failed, or UIDL not announced
  uidl_failed = 12,          // the UIDL command
  action_out_of_range = 13,  // the action dispatch
  bad_maxsize = 14,          // --maxsize value
  top_missing = 15,          // TOP not announced
  bad_range = 16,            // --range value
  delete_failed = 17,        // DELE, or QUIT after it
  config_unreadable = 18,    // configuration file cannot be read
  config_unwritable = 19,    // configuration file cannot be written
  uidl_unexpected = 20,      // a UIDL line that is not two fields
  config_corrupted = 21,     // configuration file of the wrong shape
  login_params = 22,         // missing or malformed login parameters
  connection_lost = 23,      // the connection ended during a find
  output_failed = 24,        // standard output cannot be written
  bad_query = 25,            // --query that cannot be parsed
  bad_out = 26,              // --out value
  eval_failed = 27,          // --eval gave no password
  token_failed = 28,         // no access token from the --token file's endpoint
};

// The highest code with a message of its own; keep it the last value above.
inline constexpr TExitCode kLastExitCode = TExitCode::token_failed;

// Flushes standard output, writes the message of `code` (with `arg` where the
// message takes one) framed by empty lines on standard error, adds the exit
// code line when verbose, and ends the process with `code`. Codes above the
// last known one end as code 3 with the code as argument.
[[noreturn]] void QuitProgram(TExitCode code, std::string_view arg = {});

// As QuitProgram, and first writes ReasonLine(reason) on standard error, so
// that the output reads
//   "Reason: <reason>\n" "\n" <message> "\n" "\n" [verbose exit code line]
// and everything from the first empty line on is what QuitProgram alone
// writes. An empty `reason` writes no reason line. The reason is for causes
// outside the tool (network, server, files, output); the option parser's own
// errors carry none.
[[noreturn]] void QuitWithReason(TExitCode code, std::string_view reason, std::string_view arg = {});

// The longest reason line, "Reason: " and a cut-off "..." included, without
// its line end.
inline constexpr std::size_t kMaxReasonLine = 300;

// The reason line without its line end: "Reason: " followed by `reason`,
// its secrets masked (text/secret_mask.h), in its TPrintable::reason form
// (every byte below 0x20, 0x7F, every C1 control and every byte that is not
// part of well-formed UTF-8 shown as "\xNN"), cut between characters with
// "..." when the line would be longer than kMaxReasonLine bytes. Empty for an
// empty reason.
std::string ReasonLine(std::string_view reason);

}  // namespace trawlbox
