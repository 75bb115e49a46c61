// The helpers of message_head.h.
#include "actions/message_head.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"

namespace trawlbox {

std::int32_t TopLineCount(std::int32_t maxSize) {
  const std::int64_t lines = static_cast<std::int64_t>(maxSize) * 1000 / 80;
  if (lines > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (lines < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(lines);
}

TListedMessage ListedMessage(std::size_t index) {
  const std::int64_t size = index < MessageSizes.size() ? MessageSizes[index] : kSizeUnknown;
  return {MessageNumbers[index], str_to_int(MessageNumbers[index]), MessageUids[index], size};
}

THeadResult TakeMessageHead(TPOP3Send& client, bool ok, TMimeMess& mess) {
  THeadResult result;
  if (!ok) {
    // A refusal ("-ERR") leaves an empty message to examine; a broken
    // connection must not pass for a message without content, nor a reply
    // that passed a limit (it was read to its end and dropped: the
    // connection goes on).
    result.status = client.ConnectionLost()   ? THeadStatus::connection_lost
                    : client.ReplyOverLimit() ? THeadStatus::unreadable
                                              : THeadStatus::refused;
    result.detail = client.FailureReason();
    if (result.status != THeadStatus::refused) return result;
  }
  mess.ResetMessage();
  client.TakeFullResult(mess.Lines());
  mess.ReadMessage();
  return result;
}

THeadResult FetchMessageHead(TPOP3Send& client, const TListedMessage& message, std::int32_t lineCount,
                             TMimeMess& mess) {
  return TakeMessageHead(client, client.FetchTop(message.number, lineCount), mess);
}

bool FindTextPart(TMimePart& part, TLineBlock& body) {
  if (part.SubPartCount() != 0) {
    for (std::int32_t i = 0; i < part.SubPartCount(); ++i)
      if (FindTextPart(*part.SubPartAt(i), body)) return true;
    return false;
  }
  if (part.PrimaryCode != TMimePrimary::MP_TEXT) return false;
  // HTML is searched and shown in UTF-8 too, read in its meta charset.
  part.HTMLCharsetFromMeta = true;
  // The old lines go before the decoding, and the decoded bytes become the
  // block in their own storage: a long line is then held once here besides
  // the message's own lines.
  body.clear();
  part.DecodeBody();
  body = TLineBlock::FromText(part.DecodedLines().Release());
  return true;
}

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (the inverse of the
// usual days-from-civil formula).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// Days between 1899-12-30 (day 0 of a date value) and 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569;
// Dates further than this from day 0 (about 27,000 years) are not dates a
// message can carry; they are clamped so the arithmetic stays exact.
constexpr double kMaxDays = 1e7;

}  // namespace

std::string FormatViewDate(double date) {
  if (!std::isfinite(date)) date = 0;
  if (date > kMaxDays) date = kMaxDays;
  if (date < -kMaxDays) date = -kMaxDays;
  // Round to the second first: a day fraction often falls just short of it.
  const std::int64_t seconds = std::llround(date * 86400.0);
  std::int64_t days = seconds / 86400;
  std::int64_t timeOfDay = seconds % 86400;
  if (timeOfDay < 0) {
    timeOfDay += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days - kUnixEpochDay, year, month, day);
  const int yy = static_cast<int>(((year % 100) + 100) % 100);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%u-%u-%02d", day, month, yy);
  if (timeOfDay != 0) {
    const int h = static_cast<int>(timeOfDay / 3600);
    const int m = static_cast<int>(timeOfDay / 60 % 60);
    const int s = static_cast<int>(timeOfDay % 60);
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02d:%02d:%02d", h, m, s);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

void TraceLine(std::string_view line, TPrintable onTerminal) { WriteTrace(line, onTerminal); }

void TraceHead(std::string_view from, const TStringList& toList, std::string_view subject, const TTrace& trace) {
  const auto value = [&](std::string_view label, std::string_view v) {
    trace(std::string(label) + Printable(v, TPrintable::one_line), TPrintable::terminal_header);
  };
  value("  from:       ", from);
  value("  to:         ", toList.empty() ? std::string_view() : std::string_view(toList.front()));
  value("  subject:    ", subject);
}

void TraceHead(const TMessHeader& h) { TraceHead(h.From, h.ToList(), h.Subject); }

}  // namespace trawlbox
