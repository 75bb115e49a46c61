/*
 * Cuts mail header text into items, tokens and logical lines, and reads Date headers into local
 * date-times or into records of the date as written. The cutting functions work on views of the
 * caller's text; overloads taking a string run the view walk and then shorten the string. Both
 * date readers go through ReadDateTokens, which sorts space-separated tokens into day, month,
 * year, time and zone without judging the whole. ParseMailDate then fills gaps with defaults and
 * shifts to local time, while ReadMailDate rejects incomplete dates and keeps the written zone. No
 * state is kept between calls.
 */
#include "text/mail_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "text/ascii.h"

namespace trawlbox {

// Names stay as raw bytes of their own charset, and each has exactly three bytes, because
// MonthFromName turns away tokens of another length. Some literals are split, as in "d\xE9" "c",
// because a hex escape would otherwise swallow a following letter that is also a hex digit.
const std::array<TMonthNames, 7> MonthNameTable = {{
    // 0: the platform's abbreviated names (English).
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    // French (ISO 8859-1).
    {"jan", "f\xE9v", "mar", "avr", "mai", "jun", "jul", "ao\xFB", "sep", "oct", "nov",
     // clang-format off
     "d\xE9" "c"},
    // clang-format on
    {"jan", "fev", "mar", "avr", "mai", "jun", "jul", "aou", "sep", "oct", "nov", "dec"},
    // German.
    {"Jan", "Feb", "Mar", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    // Czech (Windows-1250).
    // clang-format off
    {"Led", "\xDA" "no", "B\xF8" "e", "Dub", "Kv\xEC", "\xC8" "en", "\xC8" "ec", "Srp",
     "Z\xE1\xF8", "\xD8\xED" "j", "Lis", "Pro"},
    // clang-format on
}};

const TMonthNames MonthNameExtra = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// ISO 8859-1 upper-casing: a-z and 0xE0-0xFE except 0xF7 lose 0x20, 0xFF
// becomes "Y".
constexpr char LatinUpperChar(char ch) {
  // Plain char may be signed, and then bytes above 0x7F would be negative and miss the 0xE0 range.
  const auto c = static_cast<unsigned char>(ch);
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char>(c - 0x20);
  return c == 0xFF ? 'Y' : ch;
}

std::string LatinUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = LatinUpperChar(ch);
  return out;
}

// Whether `name` upper-cased by the ISO 8859-1 rule equals `upper`.
bool LatinUpperEquals(std::string_view name, std::string_view upper) {
  // Only `name` is folded here, so `upper` must already have gone through LatinUpper; a lower-case
  // letter in it could never match.
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (LatinUpperChar(name[i]) != upper[i]) return false;
  return true;
}

std::size_t FindDelimiter(std::string_view text, std::string_view delimiter) {
  // A search for an empty string would succeed at position 0; callers rely on an empty delimiter
  // counting as absent.
  if (delimiter.empty()) return std::string_view::npos;
  return text.find(delimiter);
}

// Cuts the first item off `text` (the walk of CutFirstItem) and returns it
// as a view into the original text.
std::string_view CutItemView(std::string_view& text, std::string_view delimiter, std::string_view quote) {
  // The delimiter is tested only outside quotes, and each quote flips the state. With ";" and a
  // double quote, the text a;"b;c";d gives a, then "b;c" with its quotes, then d.
  bool inside = false;
  std::size_t pos = 0;
  const auto at = [&](std::string_view what) { return !what.empty() && text.substr(pos, what.size()) == what; };
  while (pos < text.size()) {
    if (inside) {
      if (at(quote)) inside = false;
      ++pos;
    } else if (at(delimiter)) {
      // The item is taken before the prefix is removed; both views point into the caller's buffer,
      // so the item stays valid while that buffer does.
      const std::string_view item = text.substr(0, pos);
      text.remove_prefix(pos + delimiter.size());
      return item;
    } else {
      if (at(quote)) inside = true;
      ++pos;
    }
  }
  // No delimiter was found outside quotes, so the rest is the last item. Emptying `text` is what
  // ends loops that run until it is empty; after a trailing delimiter no extra empty item is
  // reported to them.
  const std::string_view item = text;
  text = {};
  return item;
}

// Decimal digits only, at most nine of them (so the value fits); otherwise 0.
std::int32_t DecimalOrZero(std::string_view s) {
  return static_cast<std::int32_t>(ReadDecimal(s, 0, 999999999, {.maxDigits = 9}).value_or(0));
}

// "h:m:s" or "h:m" as seconds of the day, or -1.
std::int32_t TimeOfDaySeconds(std::string_view token) {
  const std::size_t last = token.rfind(':');
  if (last == std::string_view::npos) return -1;
  // Cuts what follows two bytes after the last colon, so "12:30:45.123" is read as "12:30:45".
  if (token.size() - last - 1 > 2) token = token.substr(0, last + 3);
  std::int32_t fields[3] = {0, 0, 0};
  int count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = token.find(':', start);
    const std::string_view field =
        token.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Tested before the store below, so a fourth field never writes past the array. An empty
    // field, as in "12::30" or ":30", spoils the whole token.
    if (count == 3 || field.empty()) return -1;
    // Any number of digits ("010" is 10); a field of 100 or more is out of
    // range for each of the three.
    const std::optional<std::int64_t> v = ReadDecimal(field, 0, 99);
    if (!v) return -1;
    fields[count++] = static_cast<std::int32_t>(*v);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2 || fields[0] >= 24 || fields[1] >= 60 || fields[2] >= 60) return -1;
  // "9:05:07" gives 32400 + 300 + 7 = 32707.
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

struct ZoneEntry {
  std::string_view name;
  std::int32_t hours;
};

// Whole hours east of UTC, compared exactly, so tokens must be upper case. "DST" is not in the
// table on purpose of order: ReadDateTokens looks here first and treats "DST" later as a
// correction to the zone.
constexpr ZoneEntry kZones[] = {
    {"NZDT", 13},  {"IDLE", 12}, {"NZST", 12},  {"NZT", 12}, {"EADT", 11}, {"GST", 10},   {"JST", 9},   {"CCT", 8},
    {"WADT", 8},   {"WAST", 7},  {"ZP6", 6},    {"ZP5", 5},  {"ZP4", 4},   {"BT", 3},     {"EET", 2},   {"MEST", 2},
    {"MESZ", 2},   {"SST", 2},   {"FST", 2},    {"CEST", 2}, {"CET", 1},   {"FWT", 1},    {"MET", 1},   {"MEWT", 1},
    {"SWT", 1},    {"UT", 0},    {"UTC", 0},    {"GMT", 0},  {"WET", 0},   {"WAT", -1},   {"BST", -1},  {"AT", -2},
    {"ADT", -3},   {"AST", -4},  {"EDT", -4},   {"EST", -5}, {"CDT", -5},  {"CST", -6},   {"MDT", -6},  {"MST", -7},
    {"PDT", -7},   {"PST", -8},  {"YDT", -8},   {"YST", -9}, {"HDT", -9},  {"AHST", -10}, {"CAT", -10}, {"HST", -10},
    {"EAST", -10}, {"NT", -11},  {"IDLW", -12},
};
static_assert(std::size(kZones) == 51);

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table directly; callers have to rule out month 0
// first.
int DaysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a Gregorian date (proleptic).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end. 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306
  // of that year: 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division truncates toward zero; subtracting 399 first makes negative years round down
  // to their era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a date-time

}  // namespace

std::string TextBefore(std::string_view text, std::string_view delimiter) {
  const std::size_t at = FindDelimiter(text, delimiter);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

std::string TextAfter(std::string_view text, std::string_view delimiter) {
  const std::size_t at = FindDelimiter(text, delimiter);
  return std::string(at == std::string_view::npos ? text : text.substr(at + delimiter.size()));
}

std::string TakeToken(std::string_view& text, std::string_view delimiter) {
  const std::size_t at = FindDelimiter(text, delimiter);
  std::string token;
  if (at == std::string_view::npos) {
    token = TrimView(text, TTrimBytes::spaces);
    text = {};
  } else {
    token = TrimView(text.substr(0, at), TTrimBytes::spaces);
    // The rest is trimmed as well, so a run of spaces after the delimiter does not produce empty
    // tokens on the next call.
    text = TrimView(text.substr(at + delimiter.size()), TTrimBytes::spaces);
  }
  return token;
}

std::string TakeToken(std::string& text, std::string_view delimiter) {
  std::string_view rest = text;
  std::string token = TakeToken(rest, delimiter);
  // `rest` points into `text`, so its bytes are copied to a new string before `text` is replaced.
  text = std::string(rest);
  return token;
}

std::size_t LastPos(std::string_view needle, std::string_view text) {
  // An empty needle would be found by rfind at the end of the text, so it is answered with 0 here.
  if (needle.empty() || needle.size() > text.size()) return 0;
  const std::size_t at = text.rfind(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  if (text.empty() || search.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(search, from);
    if (at == std::string_view::npos) break;
    out.append(text, from, at - from);
    out.append(replacement);
    // The search goes on in the source after the match, so inserted text is never scanned again
    // and a replacement containing `search` cannot loop.
    from = at + search.size();
  }
  out.append(text, from);
  return out;
}

std::string CutFirstItem(std::string& text, std::string_view delimiter, std::string_view quote) {
  std::string_view rest = text;
  std::string item(CutItemView(rest, delimiter, quote));
  // `rest` is always a tail of `text`, so the difference in size is the length of item plus
  // delimiter. The item was copied above, because the erase moves the bytes it viewed.
  text.erase(0, text.size() - rest.size());
  return item;
}

std::string CutFirstItem(std::string_view& text, std::string_view delimiter, std::string_view quote) {
  return std::string(CutItemView(text, delimiter, quote));
}

std::string StripQuotes(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  // `pairPending` marks that the next quote is the second half of a doubled one, already written
  // out. For "a""b" the first quote opens, the doubled one gives a single quote, and the last
  // closes: a"b.
  bool inside = false, pairPending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != quote) {
      out.push_back(c);
    } else if (pairPending) {
      pairPending = false;
    } else if (!inside) {
      inside = true;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      out.push_back(quote);
      pairPending = true;
    } else {
      inside = false;
    }
  }
  return out;
}

std::string ParameterValue(std::string_view value, std::string_view name) {
  const std::string upperName = AsciiUpper(name);
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::string_view item = TrimView(CutItemView(rest, ";", "\""));
    // This is only a prefix test; the check for "=" after the name decides. For `charset`, both
    // "charset*=x" and "charsets=x" pass here and are skipped below, while "Charset = x" is
    // accepted.
    if (item.size() < name.size() || AsciiUpper(item.substr(0, name.size())) != upperName) continue;
    const std::string_view after = TrimView(item.substr(name.size()));
    // The bare name without "=" ends the search with an empty value; a later item of the same name
    // is not looked at.
    if (after.empty()) return {};
    if (after.front() != '=') continue;
    return StripQuotes(TrimView(after.substr(1)), '"');
  }
  return {};
}

std::string NextHeaderLine(const TStringList& lines, std::size_t& index) {
  if (index >= lines.size()) return {};
  std::string current = lines[index++];
  // The empty line is consumed too, so the index then stands at the first line after the header.
  if (current.empty()) return current;
  while (index + 1 < lines.size()) {
    const std::string& next = lines[index];
    if (next.empty()) break;
    const char first = next.front() == '\t' ? ' ' : next.front();
    if (first != ' ' && first != '"' && first != ':' && first != '=') break;
    std::string_view trimmed = TrimView(next);
    current.push_back(' ');
    // Only the joined part has its inner TABs turned into spaces; TABs inside the first line stay.
    const std::size_t from = current.size();
    current.append(trimmed);
    for (std::size_t i = from; i < current.size(); ++i)
      if (current[i] == '\t') current[i] = ' ';
    ++index;
  }
  current.resize(TrimRightView(current).size());
  return current;
}

std::string ExtractAddress(std::string_view text) {
  // The "<" is handled first, so a ">" before it is not taken as the end: "a>b <x@y>" gives "x@y".
  const std::size_t lt = text.find('<');
  if (lt != std::string_view::npos) text.remove_prefix(lt + 1);
  const std::size_t gt = text.find('>');
  if (gt != std::string_view::npos) text = text.substr(0, gt);
  return std::string(TrimView(text));
}

void WriteTextToStream(TByteStream& stream, std::string_view text) {
  if (!text.empty()) stream.Write(text);
}

bool ZoneOffsetFromText(std::string_view token, std::int32_t& offset) {
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    if (token == "-0000") {
      offset = LocalZoneOffset();
    } else if (token.size() >= 5) {
      // The sign is applied to the sum, so it covers the minutes as well: "-0330" is -(3 * 60 +
      // 30) = -210.
      const std::int32_t minutes = DecimalOrZero(token.substr(1, 2)) * 60 + DecimalOrZero(token.substr(3, 2));
      offset = token.front() == '-' ? -minutes : minutes;
    }
    // Shorter signed tokens are zones that leave the offset as it was.
    return true;
  }
  for (const ZoneEntry& z : kZones) {
    if (z.name == token) {
      offset = z.hours * 60;
      return true;
    }
  }
  return false;
}

int MonthFromName(std::string_view token) {
  // Every name has three bytes: compare the upper-cased token with the
  // upper-cased names, month by month, row by row, then the extra list.
  if (token.size() != 3) return 0;
  const std::string upper = LatinUpper(token);
  for (int m = 0; m < 12; ++m) {
    for (const TMonthNames& row : MonthNameTable)
      if (LatinUpperEquals(row[m], upper)) return m + 1;
    if (LatinUpperEquals(MonthNameExtra[m], upper)) return m + 1;
  }
  return 0;
}

double TimeOfDayFromText(std::string_view token) {
  const std::int32_t seconds = TimeOfDaySeconds(token);
  // -1 keeps a failed reading apart from midnight, which is 0; "12:00" gives 0.5.
  return seconds < 0 ? -1.0 : seconds / 86400.0;
}

std::int32_t LocalZoneOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff / 60);
}

std::int32_t LocalZoneOffset(double utcDateTime) {
  // Far outside the years a date can take: nothing to convert.
  if (!(std::fabs(utcDateTime) < 1e8)) return 0;
  // A date-time fraction is rarely exact in binary; rounding keeps an instant from slipping to the
  // second before.
  const auto t = static_cast<std::time_t>(std::llround((utcDateTime - kUnixEpochDay) * 86400.0));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff / 60);
}

namespace {

// What the tokens of a Date header say, before any default is filled in.
struct TDateTokens {
  // 0 means "not seen yet" for day, month and year, none of which can be 0 when read;
  // ReadDateTokens uses it to let the first match win.
  std::int32_t day = 0, month = 0, year = 0, seconds = 0;
  // Minutes east of UTC. Wide, because every "DST" token adds an hour.
  std::int64_t zone = 0;
  // "-0000" says the written time is local time: zone then holds only the
  // corrections that follow it (DST), and no conversion from UTC is made.
  bool localZone = false;
};

TDateTokens ReadDateTokens(std::string_view input) {
  TDateTokens t;
  // Dashes inside dates become spaces while the sign of a zone survives: " -" is parked as " #"
  // meanwhile. "14-Mar-2026 09:30:00 -0500" becomes "14 Mar 2026 09:30:00 -0500".
  const std::string text = ReplaceAll(ReplaceAll(ReplaceAll(input, " -", " #"), "-", " "), " #", " -");
  std::string_view rest = text;
  while (!rest.empty()) {
    // Tokens between spaces, as TakeToken with " " gives them.
    const std::size_t space = rest.find(' ');
    const std::string token = AsciiUpper(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (token.empty()) continue;

    // Must come before ZoneOffsetFromText, which would give the local offset of today instead of
    // marking the time as local.
    if (token == "-0000") {
      t.zone = 0;
      t.localZone = true;
      continue;
    }
    // ZoneOffsetFromText accepts these tokens without setting the offset, so the 0 below would
    // wipe out a zone already read.
    if ((token.front() == '+' || token.front() == '-') && token.size() < 5) {
      continue;  // a short signed token ("+01", "-") is a zone that changes nothing
    }
    std::int32_t offset = 0;
    if (ZoneOffsetFromText(token, offset)) {
      // A zone replaces what was gathered before, so "DST" counts only after it: "EST DST" is -300
      // + 60 = -240 minutes, "DST EST" is -300.
      t.zone = offset;
      t.localZone = false;
      continue;
    }
    const std::int32_t n = DecimalOrZero(token);
    if (n > 0) {
      // The first number from 1 to 31 is the day, wherever it stands, so "2026 Mar 14" and "14 Mar
      // 2026" read alike.
      if (n < 32 && t.day == 0) {
        t.day = n;
        continue;
      }
      // Years above 9999 cannot be a date: such a number is not a year.
      if (t.year == 0 && (t.month != 0 || n > 12) && n <= 9999) {
        // Short years are widened: 26 gives 2026, 99 gives 1999, 126 gives 2026. Before a month
        // name is seen, numbers up to 12 are not taken as years, so in "14 05 2026" the 05 is
        // passed over and the month stays unset.
        t.year = n < 32 ? n + 2000 : n < 1000 ? n + 1900 : n;
        continue;
      }
    }
    const std::size_t firstColon = token.find(':');
    // Two colons are required, so "09:30" leaves the time as it was.
    if (firstColon != std::string::npos && token.rfind(':') != firstColon) {
      const std::int32_t s = TimeOfDaySeconds(token);
      if (s >= 0) t.seconds = s;
      continue;
    }
    if (token == "DST") {
      t.zone += 60;
      continue;
    }
    const int m = MonthFromName(token);
    // Tokens that fit nothing, such as "SAT,", end here and are ignored.
    if (m != 0 && t.month == 0) t.month = m;
  }
  return t;
}

// Hours of zone correction beyond which a header is not describing a real
// offset (a real one lies within a day).
constexpr std::int64_t kMaxZoneMinutes = 24 * 60;

}  // namespace

double ParseMailDate(std::string_view input) {
  if (input.empty()) return 0;
  TDateTokens t = ReadDateTokens(input);
  if (t.year == 0) t.year = 1980;
  if (t.month == 0) t.month = 1;
  if (t.month > 12) t.month = 12;
  if (t.day == 0) t.day = 1;
  // Year and month must be settled first, because the month's length depends on both: 31 Feb 2025
  // becomes 28 Feb.
  if (t.day > DaysInMonth(t.year, t.month)) t.day = DaysInMonth(t.year, t.month);

  const std::int64_t date = DaysFromCivil(t.year, t.month, t.day) + kUnixEpochDay;
  // The sum is kept in whole seconds and divided only at the end, so no rounding builds up.
  const std::int64_t written = date * 86400 + t.seconds;
  std::int64_t local;
  if (t.localZone) {
    local = written - t.zone * 60;
  } else {
    const std::int64_t utc = written - t.zone * 60;
    // The offset is looked up for the message's own instant, so a summer date read in winter gets
    // summer time.
    local = utc + static_cast<std::int64_t>(LocalZoneOffset(utc / 86400.0)) * 60;
  }
  return static_cast<double>(local) / 86400.0;
}

std::optional<TMailDate> ReadMailDate(std::string_view text) {
  const TDateTokens t = ReadDateTokens(text);
  // The order matters: month 0 must be ruled out before DaysInMonth indexes its table.
  if (t.year == 0 || t.month == 0 || t.day == 0 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  // Tested on the wide value, before it is narrowed below; repeated "DST" tokens can add up beyond
  // a day.
  if (t.zone > kMaxZoneMinutes || t.zone < -kMaxZoneMinutes) return std::nullopt;
  TMailDate d;
  d.year = t.year;
  d.month = t.month;
  d.day = t.day;
  d.seconds = t.seconds;
  // With "-0000" a following "DST" correction is dropped, so the time counts as UTC.
  d.zoneMinutes = static_cast<std::int32_t>(t.localZone ? 0 : t.zone);
  d.zoneUnknown = t.localZone;
  return d;
}

std::int64_t MailDateUnixSeconds(const TMailDate& d) {
  // 2026-03-14 09:30:00 +01:00 is day 20526: 1773446400 + 34200 - 3600 = 1773477000.
  return (DaysFromCivil(d.year, d.month, d.day)) * 86400 + d.seconds - static_cast<std::int64_t>(d.zoneMinutes) * 60;
}

std::string MailDateIso8601(const TMailDate& d) {
  // The sign is printed apart from the size, because dividing a negative offset would put a minus
  // into both fields; -210 prints as "-03:30".
  const std::int32_t zone = d.zoneMinutes < 0 ? -d.zoneMinutes : d.zoneMinutes;
  const char sign = d.zoneUnknown || d.zoneMinutes < 0 ? '-' : '+';
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.year, d.month, d.day,
                              d.seconds / 3600, d.seconds / 60 % 60, d.seconds % 60, sign, zone / 60, zone % 60);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace trawlbox
