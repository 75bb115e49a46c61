// The building blocks that the find, view and delete actions share: fetching
// and parsing the head of one message, finding its first text part, and
// printing header values and dates safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/mime_mess.h"
#include "mime/mime_part.h"
#include "text/string_list.h"

namespace trawlbox {

// TOP line count for a maxSize in kilobytes: maxSize * 1000 / 80, truncated
// toward zero (computed wide, clamped to the 32-bit range).
std::int32_t TopLineCount(std::int32_t maxSize);

// TOP of the message at `index` of MessageNumbers with the line count of
// RunSettings.maxSize, then parses the reply into `mess`. A refused TOP
// leaves an empty message; a broken connection ends the run with code 23.
void FetchMessageHead(std::size_t index, TMimeMess& mess);

// The same for a TOP already sent (pipelining): reads the next reply and
// parses it into `mess`, with the same rules.
void ReadMessageHead(TMimeMess& mess);

// Most TOP commands the search keeps in flight with a server that announces
// PIPELINING. The window starts at one command and doubles with each reply
// up to this cap; at the cap it is refilled, in one write, whenever a quarter
// of it is free. A TOP command of a search is 14 to 16 bytes for mailboxes
// up to 100,000 messages (29 at the very most), so the cap holds the bytes
// in flight near 4 KiB: a quarter of Linux's default TCP send buffer of
// 16 KiB, so a send never has to wait while the replies before it lie
// unread, and a small input for any server that reads commands in turn.
// The cost of the cap is small: over a 40 ms round trip to Dovecot, 2,000
// TOPs of a mixed mailbox took 0.9 s with it, 0.7 s with no cap at all, and
// 85 s one at a time.
inline constexpr std::size_t kMaxTopsInFlight = 256;

// Depth first, the first leaf of type text: decodes it and replaces `body`
// with its lines. False (body untouched) when the tree has no text leaf.
bool FindTextPart(TMimePart& part, TStringList& body);

// A header value fit to print as one line: every CR and LF becomes a space.
std::string PrintableValue(std::string_view value);

// The view's date form: D-M-YY, then " HH:MM:SS" unless the time, rounded
// to the nearest second, is midnight. `date` counts days since 1899-12-30.
std::string FormatViewDate(double date);

// Writes `line` and a line end to standard error (the verbose traces).
void TraceLine(std::string_view line);

// The verbose trace of a message head: its from, first to and subject lines.
void TraceHead(const TMessHeader& h);

}  // namespace trawlbox
