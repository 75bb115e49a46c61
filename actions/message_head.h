// The building blocks that the find, view and delete actions share: fetching
// and parsing the head of one message, finding its first text part, and
// printing dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/mime_mess.h"
#include "mime/mime_part.h"
#include "pop3/pop3_send.h"
#include "text/printable.h"
#include "text/string_list.h"

namespace trawlbox {

// TOP line count for a maxSize in kilobytes: maxSize * 1000 / 80, truncated
// toward zero (computed wide, clamped to the 32-bit range).
std::int32_t TopLineCount(std::int32_t maxSize);

// TOP of the message at `index` of MessageNumbers with the line count of
// RunSettings.maxSize, then parses the reply into `mess`. A refused TOP
// leaves an empty message; a broken connection ends the run with code 23.
void FetchMessageHead(std::size_t index, TMimeMess& mess);

// Parses the TOP reply that `client` has just read (`ok` its result) into
// `mess`, by the rules of FetchMessageHead.
void TakeMessageHead(TPOP3Send& client, bool ok, TMimeMess& mess);

// Depth first, the first leaf of type text: decodes it (an HTML part too is
// converted, from its meta charset: HTMLCharsetFromMeta) and replaces `body`
// with its lines. False (body untouched) when the tree has no text leaf.
bool FindTextPart(TMimePart& part, TStringList& body);

// The view's date form: D-M-YY, then " HH:MM:SS" unless the time, rounded
// to the nearest second, is midnight. `date` counts days since 1899-12-30.
std::string FormatViewDate(double date);

// Writes `line` and a line end to standard error (the verbose traces), on a
// terminal in the printable form `onTerminal`.
void TraceLine(std::string_view line, TPrintable onTerminal = TPrintable::terminal);

// The verbose trace of a message head: its from, first to and subject lines.
void TraceHead(std::string_view from, const TStringList& toList, std::string_view subject);
void TraceHead(const TMessHeader& h);

}  // namespace trawlbox
