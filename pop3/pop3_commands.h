// The POP3 commands this client sends, in one table: the keyword, whether
// the reply carries data lines, and what of the argument a failure text may
// quote. The client reads each reply by the shape of its command and names
// each command by its label, so that a secret (the password, the APOP
// digest, a SASL response) is never repeated in a reason or a trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trawlbox {

enum class TReplyLines : std::uint8_t {
  one,             // a status line alone
  many,            // a status line, then data lines up to "."
  many_when_bare,  // many without an argument (the whole listing), one with one ("LIST 3")
};

enum class TArgument : std::uint8_t {
  shown,        // quoted as sent
  secret,       // never quoted: the keyword stands alone (PASS, APOP)
  first_shown,  // only its first word (AUTH's mechanism; the initial response is a secret)
};

struct TPop3Command {
  std::string_view keyword;
  TReplyLines reply;
  TArgument argument;
};

// clang-format off
inline constexpr TPop3Command kPop3Commands[] = {
    {"USER", TReplyLines::one, TArgument::shown},
    {"PASS", TReplyLines::one, TArgument::secret},
    {"APOP", TReplyLines::one, TArgument::secret},
    {"AUTH", TReplyLines::one, TArgument::first_shown},
    {"CAPA", TReplyLines::many, TArgument::shown},
    {"STLS", TReplyLines::one, TArgument::shown},
    {"UTF8", TReplyLines::one, TArgument::shown},
    {"STAT", TReplyLines::one, TArgument::shown},
    {"LIST", TReplyLines::many_when_bare, TArgument::shown},
    {"UIDL", TReplyLines::many_when_bare, TArgument::shown},
    {"TOP",  TReplyLines::many, TArgument::shown},
    {"RETR", TReplyLines::many, TArgument::shown},
    {"DELE", TReplyLines::one, TArgument::shown},
    {"RSET", TReplyLines::one, TArgument::shown},
    {"NOOP", TReplyLines::one, TArgument::shown},
    {"QUIT", TReplyLines::one, TArgument::shown},
};
// clang-format on

// The entry of the keyword `command` begins with (ASCII letter case
// folded), or null for a line that is no command of the table (a SASL
// response sent on its own line).
const TPop3Command* FindPop3Command(std::string_view command);

// Whether the reply to `command` carries data lines (a line that is no
// command: no).
bool MultiLineReply(std::string_view command);

// How `command` is named in failure texts: as sent, but with a secret
// argument left out by the rule of its entry; a line that is no command is
// "the SASL response".
std::string CommandLabel(std::string_view command);

}  // namespace trawlbox
