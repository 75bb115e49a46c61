// Small byte-string operations for reading mail: cutting text at
// delimiters, unfolding header lines, header parameters, quotes, addresses,
// dates, writing text to a stream.
//
// They know nothing of charsets. Positions count from 1. "Blank" bytes are
// all bytes up to 0x20; "trimmed" means without blank bytes at both ends;
// "spaces" are the byte 0x20 only. Letters are compared by ASCII upper-casing
// (month names excepted, see MonthFromName). Nothing here fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.h"  // AsciiUpper, StartsWithUpper, TrimBlanks, TrimSpaces
#include "text/byte_stream.h"
#include "text/codecs.h"  // LowerHex
#include "text/string_list.h"

namespace trawlbox {

// The text before the first occurrence of `delimiter`; the whole text when it
// does not occur (an empty delimiter never occurs).
std::string TextBefore(std::string_view text, std::string_view delimiter);

// The text after the first occurrence of `delimiter`; the whole text when it
// does not occur (an empty delimiter never occurs).
std::string TextAfter(std::string_view text, std::string_view delimiter);

// Takes the first token (the text before `delimiter`) off `text`, which keeps
// what follows the delimiter, or becomes empty when there is none. Both the
// token and the rest lose their leading and trailing spaces.
std::string TakeToken(std::string& text, std::string_view delimiter);
// The same on a view, which is moved past the token instead of being
// copied: loops over long texts stay linear.
std::string TakeToken(std::string_view& text, std::string_view delimiter);

// Position (from 1) of the last occurrence of `needle` in `text`; 0 when it
// does not occur or is empty.
std::size_t LastPos(std::string_view needle, std::string_view text);

// Every occurrence of `search`, scanned from the left without overlaps,
// replaced by `replacement`; the text unchanged when `search` is empty.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);

// Takes the first item off `text`: everything before the first `delimiter`
// that is not inside `quote`s. Quotes stay in the item, which is not trimmed;
// `text` loses the item and the delimiter. An unmatched quote makes the rest
// one item. An empty delimiter or quote never matches.
std::string CutFirstItem(std::string& text, std::string_view delimiter, std::string_view quote);
// The same on a view, which is moved past the item and the delimiter: a loop
// over a long list stays linear.
std::string CutFirstItem(std::string_view& text, std::string_view delimiter, std::string_view quote);

// `text` without its `quote` characters; a doubled quote inside quotes
// gives one quote.
std::string StripQuotes(std::string_view text, char quote);

// The value of the parameter `name` (ASCII case ignored) in a header value
// such as 'text/plain; charset="x"', unquoted; empty when it is missing.
// Extended parameters (name*=...) do not count as `name`.
std::string ParameterValue(std::string_view value, std::string_view name);

// The logical header line starting at lines[index]: continuation lines (ones
// that start with a space, TAB, double quote, colon or "=") are joined with
// one space, trimmed; the last line of the list is never joined. The result
// has no blank bytes at its end; it is empty at the empty line that ends a
// header. `index` moves past every line used (unchanged when it is already
// past the end, and then the result is empty).
std::string NextHeaderLine(const TStringList& lines, std::size_t& index);

// The address between "<" and ">", trimmed (the whole text without "<",
// everything after "<" without ">").
std::string ExtractAddress(std::string_view text);

// Writes the bytes of `text` at the stream's position, which advances.
void WriteTextToStream(TByteStream& stream, std::string_view text);

// Reads the date and time of a Date header into a date-time in local time
// (days since 1899-12-30), converted with the local offset in force at that
// instant. An empty text gives 0; a text with nothing usable gives
// 1980-01-01 00:00 UTC in local time. Numbers above 9999 are never a year;
// the time of day is "h:m:s" only (see TimeOfDayFromText; a token with one
// colon is no time). Never fails.
double ParseMailDate(std::string_view text);

// A Date header as written: its day, its time and its zone.
struct TMailDate {
  std::int32_t year = 0, month = 0, day = 0;
  std::int32_t seconds = 0;      // time of day (0 when the header has none)
  std::int32_t zoneMinutes = 0;  // east of UTC, DST tokens included
  bool zoneUnknown = false;      // "-0000": the zone of the time is not known (read as UTC)
};

// The date of a Date header, read by the token rules of ParseMailDate; none
// when the text lacks a day, a month or a year, names a day the month does
// not have, or a zone beyond a day. A missing time is midnight, a missing
// zone UTC.
std::optional<TMailDate> ReadMailDate(std::string_view text);

// The instant of `date` in seconds since 1970-01-01 UTC.
std::int64_t MailDateUnixSeconds(const TMailDate& date);

// `date` in ISO 8601 with its own offset: "2026-03-14T09:30:00+01:00"
// ("-00:00" for an unknown zone).
std::string MailDateIso8601(const TMailDate& date);

// Reads a zone token (upper case): "+hhmm"/"-hhmm" (bytes after the fifth
// ignored, a field that is no number counts 0), "-0000" (local time: the
// local offset now; ParseMailDate takes the one of the date itself), or a
// name of the zone table. Returns whether the token is a zone; on true
// `offset` holds minutes east of UTC. A "+" or "-" token shorter than five
// bytes is a zone that leaves `offset` unchanged.
bool ZoneOffsetFromText(std::string_view token, std::int32_t& offset);

// Month 1 to 12 of an abbreviated month name of MonthNameTable or
// MonthNameExtra (whole-text comparison after ISO 8859-1 upper-casing), or 0.
int MonthFromName(std::string_view token);

// Time of day "h:m:s" or "h:m" (each field decimal digits, hours
// below 24, minutes and seconds below 60; more than two bytes after the last
// colon are cut to two) as a fraction of a day, or -1.
double TimeOfDayFromText(std::string_view token);

// Offset of local time from UTC in minutes (east positive) now, and at the
// instant `utcDateTime` (days since 1899-12-30, UTC), from the C library's
// local time. 0 when the instant cannot be converted.
std::int32_t LocalZoneOffset();
std::int32_t LocalZoneOffset(double utcDateTime);

// Abbreviated month names, January first. Row 0 holds the platform's names,
// which in this system are the English ones of row 1; rows 2 and 5 are ISO
// 8859-1 bytes, row 6 Windows-1250 bytes.
using TMonthNames = std::array<std::string_view, 12>;
extern const std::array<TMonthNames, 7> MonthNameTable;
// The extra list (the platform's names again: English).
extern const TMonthNames MonthNameExtra;

}  // namespace trawlbox
