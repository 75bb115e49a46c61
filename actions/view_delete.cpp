// The two actions on one message named by its UID: view and delete.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/str_helpers.h"

namespace trawlbox {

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

// Index of the first entry of MessageUids equal to SearchStr; code 1 when
// there is none. Then fetches and parses that message's head.
std::size_t FindMessageByUid(TMimeMess& mess) {
  const TRunSettings& rs = RunSettings;
  if (rs.verbose) TraceLine("Searching messages for matching uid.");
  std::size_t index = 0;
  while (index < MessageUids.size() && MessageUids[index] != rs.SearchStr) ++index;
  if (index == MessageUids.size()) QuitProgram(1);
  FetchMessageHead(index, mess);
  if (rs.verbose) {
    TraceLine("  uid:        " + rs.SearchStr);
    TraceHead(mess.Header());
    TraceLine("");
  }
  return index;
}

void AddAddressLines(std::string& out, const char* label, const TStringList& list) {
  out += label;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += PrintableValue(list[i]);
    if (i + 1 < list.size()) out += ",\n";
  }
  out += '\n';
}

void AddField(std::string& out, const char* label, const std::string& value) {
  if (value.empty()) return;
  out += label;
  out += PrintableValue(value);
  out += '\n';
}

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

void ViewMessage() {
  TMimeMess mess;
  TStringList body;
  FindMessageByUid(mess);
  if (!FindTextPart(mess.MessagePart(), body)) {
    if (RunSettings.verbose) TraceLine("  This msg has no Mime message part.");
    return;
  }
  const TMessHeader& h = mess.Header();
  std::string out;
  out += "From: " + PrintableValue(h.From) + "\n";
  AddAddressLines(out, "To: ", h.ToList());
  if (!h.CCList().empty()) AddAddressLines(out, "CC: ", h.CCList());
  AddField(out, "Subject: ", h.Subject);
  out += "Date: " + FormatViewDate(h.Date) + "\n";
  AddField(out, "ReplyTo: ", h.ReplyTo);
  AddField(out, "Xmailer: ", h.XMailer);
  AddField(out, "MessageID: ", h.MessageID);
  AddField(out, "Organization: ", h.Organization);
  out += '\n';
  for (const std::string& line : body) {
    out += line;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void DeleteMessageByUid() {
  TMimeMess mess;
  const std::size_t index = FindMessageByUid(mess);
  if (!PopClient->DeleteMessage(str_to_int(MessageNumbers[index]))) QuitProgram(17);
}

}  // namespace trawlbox
