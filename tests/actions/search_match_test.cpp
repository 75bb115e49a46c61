// The match rules of the find action on small parsed messages, and on
// readings given directly (as a stored copy would give them).
#include "actions/search_match.h"

#include <string>

#include <gtest/gtest.h>

#include "core/run_settings.h"
#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace trawlbox {
namespace {

// Checks how search criteria and a query are judged against a message, first on its head and then,
// where the head leaves it open, on its text. Raw messages are parsed into a TMimeMess, ReadHead
// and ReadText copy what is needed into a TMessageReading, and Match or MatchHead gives the
// verdict from that reading alone. ReadHead has to come before ReadText, because it clears the
// text left in a reused reading. Other tests fill the reading by hand or add a query to the
// criteria.
const char* Name(TMatch m) {
  switch (m) {
    case TMatch::matches: return "matches";
    case TMatch::fails: return "fails";
    case TMatch::no_text_part: return "no_text_part";
  }
  return "?";
}

// Goes through TRunSettings so that the criteria are built by FromSettings, not by hand. An empty
// string means that the criterion is not set, and with none set even an empty message matches.
TSearchCriteria Criteria(const char* from, const char* to, const char* subject, const char* text) {
  TRunSettings rs;
  rs.fromaddr = from;
  rs.toaddr = to;
  rs.subject = subject;
  rs.SearchStr = text;
  return TSearchCriteria::FromSettings(rs);
}

// The verdict on `message` the way the find action reaches it: the head
// read first, the text part when Match asks for it.
TMatch Verdict(const TSearchCriteria& c, const std::string& message) {
  TMimeMess mess;
  mess.ResetMessage();
  SplitLines(message, mess.Lines());
  mess.ReadMessage();
  TMessageReading r;
  ReadHead(mess, r);
  // The callback holds `mess` by reference and runs, if at all, inside this call, so the parsed
  // message must still be unchanged here.
  return Match(c, r, [&](TMessageReading& reading) { ReadText(mess, reading); });
}

// The fixture for most of the table. The braces in the subject catch folding that merely sets bit
// 0x20, which would turn [ into {. "total is" and "due" stand on two lines to show that text is
// sought within a single line, and dave is only in Cc, which the to criterion does not search.
const char* const kPlain =
    "From: Alice Example <Alice@Example.ORG>\n"
    "To: bob@example.net, Carol <CAROL@example.com>\n"
    "Cc: dave@example.org\n"
    "Subject: Quarterly {Report} due\n"
    "\n"
    "Hello Bob,\n"
    "the invoice number is 4711\n"
    "and the total is\n"
    "due Friday.\n";

// The plain part comes first, so it is the one searched; words found only in the html part count
// as absent.
const char* const kAlternative =
    "From: news@example.com\n"
    "To: bob@example.net\n"
    "Subject: Newsletter\n"
    "Content-Type: multipart/alternative; boundary=b\n"
    "\n"
    "--b\nContent-Type: text/plain\n\nplain words\n"
    "--b\nContent-Type: text/html\n\n<p>html only words</p>\n--b--\n";

// Has no text part. "jpeg" occurs only in its Content-Type field, so a search for it also shows
// that the text criterion does not look through the raw header.
const char* const kImageOnly =
    "From: camera@example.com\n"
    "To: bob@example.net\n"
    "Subject: Holiday photo\n"
    "Content-Type: image/jpeg\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "/9j/4AAQ\n";

// The name, subject and body all need decoding before they can match. The body becomes "Un café À
// PARIS": a search for "À paris" matches because PARIS folds, while "à paris" fails because À does
// not.
const char* const kEncoded =
    "From: =?iso-8859-1?q?J=F6rg_M=FCller?= <joerg@example.de>\n"
    "To: bob@example.net\n"
    "Subject: =?utf-8?q?=C3=89T=C3=89_plans?=\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Un caf=E9 =C0 PARIS\n";

// Each address in To is searched alone, so "example.net, carol" fails although the raw field
// contains it. An empty message fails a text search rather than giving no_text_part, since a
// message without a Content-Type counts as plain text with no lines. A criterion that fails on the
// head wins over a missing text part: mallory with "jpeg" gives fails.
TEST(SearchMatch, Table) {
  const struct {
    const char* name;
    TSearchCriteria criteria;
    const char* message;
    TMatch verdict;
  } cases[] = {
      {"no criteria", Criteria("", "", "", ""), kPlain, TMatch::matches},
      {"no criteria, empty message", Criteria("", "", "", ""), "", TMatch::matches},
      {"from, ASCII case folded both ways", Criteria("alice@EXAMPLE.org", "", "", ""), kPlain, TMatch::matches},
      {"from, part of the display name", Criteria("ice exa", "", "", ""), kPlain, TMatch::matches},
      {"from misses", Criteria("mallory", "", "", ""), kPlain, TMatch::fails},
      {"to, second address", Criteria("", "carol@", "", ""), kPlain, TMatch::matches},
      {"to, only in Cc", Criteria("", "dave@example.org", "", ""), kPlain, TMatch::fails},
      {"to, across two addresses", Criteria("", "example.net, carol", "", ""), kPlain, TMatch::fails},
      {"to, no To header", Criteria("", "bob", "", ""), "From: a@example.com\n\nbob\n", TMatch::fails},
      {"subject", Criteria("", "", "report", ""), kPlain, TMatch::matches},
      {"subject, only A-Z fold: [ is not {", Criteria("", "", "[report]", ""), kPlain, TMatch::fails},
      {"text in the subject, body not needed", Criteria("", "", "", "QUARTERLY"), kPlain, TMatch::matches},
      {"text in the subject of a message without text", Criteria("", "", "", "holiday"), kImageOnly, TMatch::matches},
      {"text in a body line", Criteria("", "", "", "Number Is 4711"), kPlain, TMatch::matches},
      {"text across a line break", Criteria("", "", "", "total is due"), kPlain, TMatch::fails},
      {"text absent", Criteria("", "", "", "receipt"), kPlain, TMatch::fails},
      {"text in the first alternative", Criteria("", "", "", "plain words"), kAlternative, TMatch::matches},
      {"text only in the later html alternative", Criteria("", "", "", "html only"), kAlternative, TMatch::fails},
      {"text, no text part", Criteria("", "", "", "jpeg"), kImageOnly, TMatch::no_text_part},
      {"text, empty message", Criteria("", "", "", "x"), "", TMatch::fails},
      {"all criteria hold", Criteria("alice", "bob", "due", "invoice"), kPlain, TMatch::matches},
      {"one of all fails", Criteria("alice", "bob", "overdue", "invoice"), kPlain, TMatch::fails},
      {"a failing head decides before the text", Criteria("mallory", "", "", "jpeg"), kImageOnly, TMatch::fails},
      {"from decoded from encoded words", Criteria("j\xc3\xb6rg m\xc3\xbc", "", "", ""), kEncoded, TMatch::matches},
      {"body decoded into UTF-8", Criteria("", "", "", "caf\xc3\xa9"), kEncoded, TMatch::matches},
      {"non-ASCII capitals are not folded (subject)", Criteria("", "", "\xc3\xa9t\xc3\xa9", ""), kEncoded,
       TMatch::fails},
      {"non-ASCII capitals are not folded (body)", Criteria("", "", "", "\xc3\xa0 paris"), kEncoded, TMatch::fails},
      {"ASCII capitals beside them are", Criteria("", "", "", "\xc3\x80 paris"), kEncoded, TMatch::matches},
  };
  // Compared by name so that a failure prints the verdict in words.
  for (const auto& c : cases) EXPECT_STREQ(Name(Verdict(c.criteria, c.message)), Name(c.verdict)) << c.name;
}

// A reading given directly, as a stored copy of a message would be.
TEST(SearchMatch, StoredReading) {
  TMessageReading r;
  r.from = "Alice <alice@example.org>";
  r.to = {"bob@example.net"};
  r.subject = "Lunch";
  const TSearchCriteria word = Criteria("", "", "", "SANDWICH");
  EXPECT_EQ(MatchHead(word, r), THeadMatch::needs_text);
  // Without a callback Match cannot fetch the text, so a reading with hasText false ends as
  // no_text_part. Once hasText is set, the same empty text means that the word was sought and not
  // found.
  EXPECT_STREQ(Name(Match(word, r)), "no_text_part");
  r.hasText = true;
  EXPECT_STREQ(Name(Match(word, r)), "fails");
  r.text = {"a cheese", "sandwich?"};
  EXPECT_STREQ(Name(Match(word, r)), "matches");
  // The word is in the subject, so the head settles the text criterion too, provided the other
  // criteria hold: BOB matches and carol fails.
  EXPECT_EQ(MatchHead(Criteria("", "", "", "lunch"), r), THeadMatch::matches);
  EXPECT_EQ(MatchHead(Criteria("", "BOB", "", "lunch"), r), THeadMatch::matches);
  EXPECT_EQ(MatchHead(Criteria("", "carol", "", "lunch"), r), THeadMatch::fails);
}

TEST(SearchMatch, ReadHeadForgetsTheTextOfTheMessageBefore) {
  TMimeMess mess;
  mess.ResetMessage();
  SplitLines(std::string(kPlain), mess.Lines());
  mess.ReadMessage();
  TMessageReading r;
  ReadHead(mess, r);
  ReadText(mess, r);
  ASSERT_TRUE(r.hasText);
  EXPECT_EQ(r.text.front(), "Hello Bob,");
  EXPECT_EQ(r.to, (TStringList{"bob@example.net", "Carol <CAROL@example.com>"}));

  // The same message object and reading are used again on purpose, so anything kept from the first
  // message would show in the checks below.
  mess.ResetMessage();
  SplitLines(std::string(kImageOnly), mess.Lines());
  mess.ReadMessage();
  ReadHead(mess, r);
  EXPECT_FALSE(r.hasText);
  EXPECT_TRUE(r.text.empty());
  EXPECT_EQ(r.subject, "Holiday photo");
  // Asking for the text of a message that has none must leave the reading as ReadHead set it.
  ReadText(mess, r);
  EXPECT_FALSE(r.hasText);
  EXPECT_TRUE(r.text.empty());
}

// Leaves the address and subject criteria unset, so the verdict rests on the text and the query
// alone.
TSearchCriteria WithQuery(const char* text, const char* query) {
  TRunSettings rs;
  rs.SearchStr = text;
  rs.query = query;
  return TSearchCriteria::FromSettings(rs);
}

// The pdf has two names: the RFC 2231 pieces of its filename are joined and win over the name
// "fallback.pdf". The png has no Content-Disposition, only an encoded name.
const char* const kAttachment =
    "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.de>\n"
    "To: alice@example.org\n"
    "Cc: Bob <bob@example.net>\n"
    "Subject: Rechnung\n"
    "X-Ticket: =?UTF-8?B?4pyTIGRvbmU=?=\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Anbei die Rechnung.\n"
    "--b\n"
    "Content-Type: application/pdf; name=\"fallback.pdf\"\n"
    "Content-Disposition: attachment;\n"
    " filename*0*=UTF-8''Rechnung%20M%C3%A4rz;\n"
    " filename*1=\".pdf\"\n"
    "\n"
    "JVBERi0=\n"
    "--b\n"
    "Content-Type: image/png; name=\"=?UTF-8?Q?Gr=C3=BC=C3=9Fe.png?=\"\n"
    "\n"
    "iVBORw0=\n"
    "--b--\n";

// What ReadHead takes for a query: the Cc list, every header field decoded,
// the parts with RFC 2231 and RFC 2047 file names.
TEST(SearchMatch, ReadHeadForAQuery) {
  TMimeMess mess;
  mess.ResetMessage();
  SplitLines(std::string(kAttachment), mess.Lines());
  mess.ReadMessage();
  TMessageReading r;
  // A leftover size that ReadHead has to clear, as it would belong to another message.
  r.size = 5;
  ReadHead(mess, r);
  EXPECT_FALSE(r.size.has_value());
  EXPECT_EQ(r.cc, TStringList{"Bob <bob@example.net>"});
  ASSERT_EQ(r.headers.size(), 7u);
  EXPECT_EQ(r.headers[0], "From: J\xC3\xB6rg <joerg@example.de>");
  EXPECT_EQ(r.headers[4], "X-Ticket: \xE2\x9C\x93 done");
  // The multipart container itself is not listed. The last value is true for the png as well,
  // though only its name marks it as a file. The literal is split before "e.png" because e is a
  // hex digit and would be read as part of the \x9F escape.
  const std::vector<TPartFacts> parts = {
      {"text/plain", "", false},
      {"application/pdf", "Rechnung M\xC3\xA4rz.pdf", true},
      {"image/png",
       "Gr\xC3\xBC\xC3\x9F"
       "e.png",
       true},
  };
  EXPECT_EQ(r.parts, parts);
}

// The query holds beside the other criteria (AND); a head term that fails
// decides without the text.
TEST(SearchMatch, QueryBesideTheCriteria) {
  // `head` is the answer before the text is read, `verdict` the one after it.
  struct TCase {
    const char* text;
    const char* query;
    THeadMatch head;
    const char* verdict;
  };
  // Query terms ignore accents, unlike the plain criteria: "marz" finds "März" in the file name. A
  // negated word needs the text as well, since only the body can show that it is absent; here
  // "Anbei" is there, so "-anbei" fails. With "rechnung" the subject already holds the word, yet
  // type:zip fails on the parts and decides alone.
  const TCase cases[] = {
      {"", "from:j\xC3\xB6rg cc:bob header:x-ticket:done", THeadMatch::matches, "matches"},
      {"", "from:joerg filename:marz", THeadMatch::matches, "matches"},
      {"", "from:nobody anbei", THeadMatch::fails, "fails"},
      {"", "anbei", THeadMatch::needs_text, "matches"},
      {"", "-anbei", THeadMatch::needs_text, "fails"},
      {"anbei", "type:png", THeadMatch::needs_text, "matches"},
      {"rechnung", "type:zip", THeadMatch::fails, "fails"},
      {"nowhere", "from:joerg", THeadMatch::needs_text, "fails"},
  };
  for (const TCase& c : cases) {
    const TSearchCriteria criteria = WithQuery(c.text, c.query);
    // Stops the row if no query was built; otherwise the text criterion alone would be judged.
    ASSERT_TRUE(criteria.query) << c.query;
    TMimeMess mess;
    mess.ResetMessage();
    SplitLines(std::string(kAttachment), mess.Lines());
    mess.ReadMessage();
    TMessageReading r;
    ReadHead(mess, r);
    EXPECT_EQ(MatchHead(criteria, r), c.head) << c.query;
    // Read even when the head has decided, to show that having the text does not change such a
    // verdict.
    ReadText(mess, r);
    EXPECT_STREQ(Name(Match(criteria, r)), c.verdict) << c.query;
  }
  // Depends on the criteria alone, before any message is seen: a text word needs body lines even
  // though a subject might settle it. has:attachment needs them too, because the parts stand below
  // the message's own header.
  EXPECT_FALSE(WithQuery("", "from:a after:2026-01-01").NeedsBodyLines());
  EXPECT_TRUE(WithQuery("word", "from:a").NeedsBodyLines());
  EXPECT_TRUE(WithQuery("", "has:attachment").NeedsBodyLines());
}

}  // namespace
}  // namespace trawlbox
