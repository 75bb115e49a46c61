// The pure helpers of the actions: the view's date form, the TOP line
// count and the choice of the text part.
#include "actions/message_head.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace trawlbox {
namespace {

// Checks three pure functions against tables of inputs and expected results. FormatViewDate turns
// a day number, counted from 30 December 1899 with the time of day as its fraction, into short
// date text, and TopLineCount turns kilobytes into a number of lines. FindTextPart is reached
// through TextOf, which parses a raw message first and also reports whether the output was left
// alone when no text was found.
TEST(FormatViewDate, Table) {
  const double second = 1.0 / 86400;
  const struct {
    double date;
    const char* shown;
  } cases[] = {
      {0, "30-12-99"},  // no date
      {42068.617418981485, "5-3-15 14:49:05"},
      {42068 + (14 * 3600 + 49 * 60 + 5) * second - 1e-9, "5-3-15 14:49:05"},  // just short
      {42068 + (14 * 3600 + 49 * 60 + 5) * second + 4e-6, "5-3-15 14:49:05"},  // 0.35 s over
      {42068, "5-3-15"},                                                       // midnight: no time
      {42068 - 1e-9, "5-3-15"},                                                // a hair before midnight rounds up
      {38353, "1-1-05"},                                                       // two-digit year, leading zero
      {36585.99998842592, "29-2-00 23:59:59"},                                 // leap day of 2000
      {2, "1-1-00"},                                                           // 1900
      {-1, "29-12-99"},                                                        // before day 0
      {-0.25, "29-12-99 18:00:00"},
      {73051, "1-1-00"},  // 2100
      {std::nan(""), "30-12-99"},
  };
  // The time is rounded to the nearest second and left out when that gives midnight: 42068 - 1e-9
  // rounds up to the start of day 42068 and shows 5-3-15 alone. Below zero the fraction still
  // counts forward from the whole day beneath, so -0.25 is 18:00 on the day before day 0.
  for (const auto& c : cases) EXPECT_EQ(FormatViewDate(c.date), c.shown) << c.date;
  // Absurd values still give a date of the same form.
  EXPECT_FALSE(FormatViewDate(1e300).empty());
  EXPECT_FALSE(FormatViewDate(-1e300).empty());
}

TEST(TopLineCount, KilobytesToLines) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const std::pair<std::int32_t, std::int32_t> cases[] = {{10, 125},           {3, 37},    {1, 12},   {0, 0}, {-1, -12},
                                                         {2147483, 26843537}, {max, max}, {min, min}};
  // A kilobyte gives 12.5 lines, cut toward zero: 3 gives 37.5 and so 37, -1 gives -12. The
  // results for the two limits would not fit in 32 bits, so they stay at the limit instead of
  // wrapping.
  for (const auto& [kb, lines] : cases) EXPECT_EQ(TopLineCount(kb), lines) << kb;
}

// The body lines FindTextPart picks from a message, or "(none)".
std::string TextOf(const std::string& message) {
  TMimeMess mess;
  mess.ResetMessage();
  SplitLines(message, mess.Lines());
  mess.ReadMessage();
  // A marker that must survive when FindTextPart returns false; "(touched)" exposes a miss that
  // changed the caller's lines.
  TLineBlock body = {"stale"};
  if (!FindTextPart(mess.MessagePart(), body)) return body == TLineBlock{"stale"} ? "(none)" : "(touched)";
  return body.Block();
}

// Order in the message decides, not the subtype: an html alternative that comes first wins over
// the plain one after it. The walk goes down into nested multiparts and forwarded messages, skips
// leaves that are not text, and takes a text attachment like any other text. The result is
// decoded, so the ISO-8859-1 byte E9 comes back as the UTF-8 pair C3 A9.
TEST(FindTextPart, FirstTextLeafInPreOrder) {
  const struct {
    const char* name;
    const char* message;
    const char* text;
  } cases[] = {
      {"single part", "Subject: s\n\nline 1\nline 2\n", "line 1\nline 2\n"},
      {"html alternative first",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
       "--b\nContent-Type: text/plain\n\nplain\n--b--\n",
       "<p>html</p>\n"},
      {"attachment before text",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n"
       "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--b\nContent-Type: text/plain\n\nafter image\n--b--\n",
       "after image\n"},
      {"nested",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n"
       "--i\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
       "caf=E9\n--i--\n--o--\n",
       "caf\xc3\xa9\n"},
      {"text attachment counts",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/pdf\n\n%PDF\n"
       "--b\nContent-Type: text/csv; name=a.csv\nContent-Disposition: attachment\n\na,b\n--b--\n",
       "a,b\n"},
      {"image only", "Content-Type: image/gif\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n", "(none)"},
      {"no text anywhere",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/zip\n\nPK\n--b--\n", "(none)"},
      {"base64 lines split at CR LF", "Content-Transfer-Encoding: base64\n\nb25lDQp0d28NCg==\n", "one\ntwo\n"},
      {"inside a forwarded message after a pdf",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: application/pdf\n\n%PDF\n"
       "--o\nContent-Type: message/rfc822\n\nFrom: inner@example.org\n"
       "Content-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/html\n\n<b>inner</b>\n"
       "--i\nContent-Type: text/plain\n\nplain inner\n--i--\n--o--\n",
       "<b>inner</b>\n"},
      {"uuencoded block in a plain part is searched as written",
       "Subject: s\n\nsee file\nbegin 644 a.txt\n%:&5L;&\\*\n`\nend\n",
       "see file\nbegin 644 a.txt\n%:&5L;&\\*\n`\nend\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.message), c.text) << c.name;
}

}  // namespace
}  // namespace trawlbox
