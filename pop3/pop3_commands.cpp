/*
 * Looks a command line up by its first word and lets the table entry decide two things: whether
 * data lines follow the status line, and how much of the command a failure text may repeat. Both
 * callers handle a null lookup, the normal result for a SASL response line.
 */
#include "pop3/pop3_commands.h"

#include "text/ascii.h"

namespace trawlbox {

namespace {

// The text before the first space, or all of `s` without one.
std::string_view FirstWord(std::string_view s) { return s.substr(0, s.find(' ')); }

// The text after the first space, or nothing without one.
std::string_view Argument(std::string_view s) {
  const std::size_t space = s.find(' ');
  return space == std::string_view::npos ? std::string_view() : s.substr(space + 1);
}

}  // namespace

const TPop3Command* FindPop3Command(std::string_view command) {
  const std::string_view keyword = FirstWord(command);
  for (const TPop3Command& c : kPop3Commands)
    if (EqualsIgnoreAsciiCase(keyword, c.keyword)) return &c;
  return nullptr;
}

bool MultiLineReply(std::string_view command) {
  const TPop3Command* c = FindPop3Command(command);
  if (c == nullptr) return false;
  switch (c->reply) {
    case TReplyLines::one: return false;
    case TReplyLines::many: return true;
    // "LIST" has no argument and gives true; "LIST 3" gives false.
    case TReplyLines::many_when_bare: return Argument(command).empty();
  }
  return false;
}

std::string CommandLabel(std::string_view command) {
  const TPop3Command* c = FindPop3Command(command);
  // The line itself is not quoted, since it may carry credentials.
  if (c == nullptr) return "the SASL response";
  switch (c->argument) {
    case TArgument::shown: return std::string(command);
    case TArgument::secret: return std::string(c->keyword);
    // "AUTH XOAUTH2 abc" becomes "AUTH XOAUTH2"; a bare "AUTH" stays the keyword alone.
    case TArgument::first_shown: {
      const std::string_view word = FirstWord(Argument(command));
      return word.empty() ? std::string(c->keyword) : std::string(c->keyword) + " " + std::string(word);
    }
  }
  return std::string(c->keyword);
}

}  // namespace trawlbox
