// View and delete by UID with the binary against the private Dovecot.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace trawlbox::e2e {
namespace {

struct TViewCase {
  const char* name;
  int message;
  std::vector<std::string> options;
  std::string shown;  // standard output
};

void PrintTo(const TViewCase& c, std::ostream* os) { *os << c.name; }

class DovecotView : public testing::TestWithParam<TViewCase> {};

TEST_P(DovecotView, ShowsHeadAndFirstTextPart) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  std::vector<std::string> args = {"-l", box.Login("alice"), "--action", "view"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.push_back(Uid(GetParam().message));
  const TRun r = RunTrawlbox(args, {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GetParam().shown);
}

const TViewCase kViewCases[] = {
    {"Plain",
     1,
     {},
     "From: Alice Example <alice@example.org>\n"
     "To: Bob Builder <bob@example.com>\n"
     "Subject: Quarterly report\n"
     "Date: 5-3-15 14:49:05\n"
     "MessageID: 20150305144905.4711@example.org\n"
     "\n"
     "Hi Bob,\n"
     "\n"
     "the quarterly report is on the shared drive now. The budget\n"
     "figures look a lot better this time.\n"
     "\n"
     "Regards,\n"
     "Alice\n"},
    // Two To entries, one a quoted name with a comma; a Cc; the year as two
    // digits with its leading zero; the time in UTC.
    {"QuotedPrintableLatin1",
     2,
     {},
     "From: \xc3\x89lodie Durand <elodie@example.fr>\n"
     "To: bob@example.com,\n"
     "\"Carol, Finance\" <carol@example.net>\n"
     "CC: dave@example.org\n"
     "Subject: R\xc3\xa9union de planification\n"
     "Date: 1-6-09 07:05:00\n"
     "Xmailer: Thunderbird 2.0.0.21\n"
     "MessageID: 4a23a4bc.5060102@example.fr\n"
     "\n"
     "Bonjour \xc3\xa0 tous,\n"
     "\n"
     "La r\xc3\xa9union aura lieu au caf\xc3\xa9 pr\xc3\xa8s de la gare, salle Marmelade.\n"
     "Une phrase assez longue pour que l'encodeur la coupe avec un saut de ligne doux au "
     "milieu de la ligne.\n"
     "\n"
     "\xc3\x80 bient\xc3\xb4t,\n"
     "\xc3\x89lodie\n"},
    // Midnight: the date alone. Every optional header field.
    {"Base64AllFields",
     3,
     {},
     "From: J\xc3\xb6rg M\xc3\xbcller <joerg@example.de>\n"
     "To: Alice Example <alice@example.org>\n"
     // clang-format off
     "Subject: Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen\n"
     // clang-format on
     "Date: 1-1-05\n"
     "ReplyTo: Bakery Orders <orders@example.de>\n"
     "Xmailer: Apple Mail (2.1084)\n"
     "MessageID: B3C1D2E4-0001@example.de\n"
     // clang-format off
     "Organization: B\xc3\xa4" "ckerei M\xc3\xbcller\n"
     "\n"
     "Hallo Alice,\n"
     "\n"
     "die Brezeln sind unterwegs. Gr\xc3\xbc\xc3\x9f" "e an die ganze Stra\xc3\x9f" "e!\n"
     // clang-format on
     "Bis bald in M\xc3\xbcnchen.\n"
     "\n"
     "J\xc3\xb6rg\n"},
    // The first text leaf of a nested message; two To and two Cc entries.
    {"NestedFirstTextLeaf",
     5,
     {},
     "From: \"Carol, Finance\" <carol@example.net>\n"
     "To: Alice Example <alice@example.org>,\n"
     "Bob Builder <bob@example.com>\n"
     "CC: Dave <dave@example.org>,\n"
     "Erin <erin@example.org>\n"
     "Subject: Invoice July\n"
     "Date: 13-7-18 07:30:00\n"
     "MessageID: inv-2018-07@example.net\n"
     "\n"
     "Hi Alice,\n"
     "\n"
     "the invoice for the \xe2\x80\x9cpremium plan\xe2\x80\x9d is attached: 49 \xe2\x82\xac per month.\n"
     "\n"
     "Cheers,\n"
     "Carol\n"
     "\n"},
    {"ImageOnlyShowsNothing", 7, {}, ""},
    // No Date: day 0 of the count; no To: the label alone; no Subject line.
    {"NoDateNoSubject",
     8,
     {},
     "From: Anonymous Sender <nobody@example.invalid>\n"
     "To: \n"
     "Date: 30-12-99\n"
     "\n"
     "This message has no date, no recipient and no subject.\n"
     "The keyword is zeppelin.\n"},
    // CR and LF decoded from encoded words cannot forge output lines.
    {"DecodedLineBreaksBecomeSpaces",
     9,
     {},
     "From: Mallory  X-Injected: yes <mallory@evil.example>\n"
     "To: alice@example.org\n"
     "Subject: Line one  From: forged@evil.example\n"
     "Date: 29-2-12 13:14:15\n"
     "\n"
     "Nothing to see here, just a leap day.\n"},
    {"HeadOnlyWithMaxsize0",
     1,
     {"--maxsize", "0"},
     "From: Alice Example <alice@example.org>\n"
     "To: Bob Builder <bob@example.com>\n"
     "Subject: Quarterly report\n"
     "Date: 5-3-15 14:49:05\n"
     "MessageID: 20150305144905.4711@example.org\n"
     "\n"},
    // Cut before its first delimiter, a multipart message still has one
    // empty sub-part, which reads as empty text/plain: head, no body.
    {"MultipartWithMaxsize0ShowsHeadOnly",
     5,
     {"--maxsize", "0"},
     "From: \"Carol, Finance\" <carol@example.net>\n"
     "To: Alice Example <alice@example.org>,\n"
     "Bob Builder <bob@example.com>\n"
     "CC: Dave <dave@example.org>,\n"
     "Erin <erin@example.org>\n"
     "Subject: Invoice July\n"
     "Date: 13-7-18 07:30:00\n"
     "MessageID: inv-2018-07@example.net\n"
     "\n"},
    {"Iso2022jp",
     12,
     {"--maxsize", "1"},
     "From: \xe7\x94\xb0\xe4\xb8\xad\xe5\xa4\xaa\xe9\x83\x8e <tanaka@example.jp>\n"
     "To: alice@example.org\n"
     "Subject: \xe5\xaf\xbf\xe5\x8f\xb8\xe3\x81\xae\xe3\x81\x8a\xe8\xaa\x98\xe3\x81\x84\n"
     "Date: 15-4-14 01:11:12\n"
     "\n"
     "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x81\xe3\x82\xa2"
     "\xe3\x83\xaa\xe3\x82\xb9\xe3\x81\x95\xe3\x82\x93\xe3\x80\x82\n"
     "\xe5\xaf\xbf\xe5\x8f\xb8 (sushi) \xe3\x82\x92\xe9\xa3\x9f\xe3\x81\xb9\xe3\x81\xbe\xe3\x81"
     "\x97\xe3\x82\x87\xe3\x81\x86\xe3\x80\x82\n"},
    // The head of the outer message, the text of the forwarded one (its
    // lines right-trimmed); the pdf before it is passed over.
    {"ForwardedMessage",
     13,
     {},
     "From: Frank <frank@example.com>\n"
     "To: Alice Example <alice@example.org>\n"
     "Subject: Fwd: signed contract\n"
     "Date: 3-3-26 07:05:07\n"
     "MessageID: fwd-77@example.com\n"
     "\n"
     "The contract was signed \xe2\x80\x93 fee \xe2\x82\xac 300.\n"},
    // "08:00" has one colon only, so it is no time: the date alone.
    {"UuencodedBlockAsWritten",
     14,
     {},
     "From: old@legacy.example\n"
     "To: alice@example.org\n"
     "Subject: Company logo\n"
     "Date: 1-1-99\n"
     "\n"
     "Attached the logo.\n"
     "\n"
     "begin 644 logo.txt\n"
     "/:&ED9&5N('!A>6QO860*\n"
     "`\n"
     "end\n"},
    {"DotLines",
     15,
     {},
     "From: dots@example.org\n"
     "To: alice@example.org\n"
     "Subject: Dotted lines\n"
     "Date: 4-3-26 23:59:59\n"
     "\n"
     ".signature starts with a dot\n"
     ".\n"
     "..two dots\n"
     "last line\n"},
    // The text inside a nested multipart whose boundary extends its parent's.
    {"NestedBoundaryExtendsParent",
     16,
     {},
     "From: Quentin Harbour <quentin@example.net>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: Lighthouse photos\n"
     "Date: 9-9-03 08:20:30\n"
     "MessageID: nested-eq-16@example.net\n"
     "\n"
     "The lighthouse keeper sent the photos from the north cape.\n"
     "\n"},
    // windows-1252 punctuation under an ISO-8859-1 label.
    {"Cp1252UnderLatin1",
     18,
     {},
     "From: Theatre Office <tickets@theatre.example>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: Early bird tickets\n"
     "Date: 2-3-26 08:00:00\n"
     "MessageID: cp1252-18@theatre.example\n"
     "\n"
     "Dear reader,\n"
     "\n"
     // clang-format off
     "the \xe2\x80\x9c" "early bird\xe2\x80\x9d ticket costs 25 \xe2\x82\xac until Friday \xe2\x80\x93 "
     // clang-format on
     "don\xe2\x80\x99t wait.\n"
     "\n"
     "The Theatre Office\n"},
    // Undeclared 8-bit text that is not UTF-8: windows-1252.
    {"UndeclaredLatin1",
     23,
     {},
     "From: Pond Watch <pond@example.de>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: Pond report\n"
     "Date: 7-3-26 13:00:00\n"
     "MessageID: undeclared-23@example.de\n"
     "\n"
     "Die Fr\xc3\xb6sche im Teich quaken laut.\n"},
    // Raw 8-bit header text, Latin-1 beside a US-ASCII body: windows-1252.
    {"RawLatin1Header",
     24,
     {},
     "From: J\xc3\xbcrgen Wei\xc3\x9f <juergen@example.de>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: Fr\xc3\xb6sche im Garten\n"
     "Date: 8-3-26 14:00:00\n"
     "MessageID: raw-latin1-24@example.de\n"
     "\n"
     "Three of them sit by the pond every evening.\n"},
    // Raw GB2312 header text beside a GB2312 body.
    {"RawGb2312Header",
     26,
     {},
     "From: \xe7\x8e\x8b\xe8\x8a\xb3 <wang.fang@example.cn>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: \xe4\xbc\x9a\xe8\xae\xae\xe7\xba\xaa\xe8\xa6\x81\n"
     "Date: 10-3-26 09:00:00\n"
     "MessageID: raw-gb-26@example.cn\n"
     "\n"
     "\xe4\xbb\x8a\xe5\xa4\xa9\xe7\x9a\x84\xe4\xbc\x9a\xe8\xae\xae\xe5\x8f\x96\xe6\xb6\x88\xe4\xba\x86\xe3\x80\x82\n"},
    // A Big5 HTML part with a meta charset, shown in UTF-8.
    {"Big5HtmlMetaCharset",
     27,
     {},
     "From: Observatory <news@observatory.example.hk>\n"
     "To: Pat Reader <pat@example.net>\n"
     "Subject: Weather report\n"
     "Date: 11-3-26 10:00:00\n"
     "MessageID: big5-html-27@observatory.example.hk\n"
     "\n"
     "<html><head>\n"
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">\n"
     "<title>\xe5\xa4\xa9\xe6\xb0\xa3</title>\n"
     "</head><body>\n"
     "<p>"
     "\xe9\xa6\x99\xe6\xb8\xaf\xe5\xa4\xa9\xe6\xb0\xa3\xe5\xa0\xb1\xe5\x91\x8a\xef\xbc\x9a\xe6\x98\x8e\xe5\xa4\xa9\xe6"
     "\x9c\x89\xe9\x9b\xa8\xe3\x80\x82</p>\n"
     "</body></html>\n"},
};

INSTANTIATE_TEST_SUITE_P(Messages, DovecotView, testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DovecotViewMisc, UnknownOrDifferentlyCasedUidIsNotFound) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  std::string upper = Uid(1);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& uid : {Uid(kFixtureMessages + 1), upper}) {
    for (const char* action : {"view", "delete"}) {
      const TRun r = RunTrawlbox({"-l", box.Login("alice"), "--action", action, uid}, {box.Trust()});
      EXPECT_EQ(r.status, 1) << action << " " << uid;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, ExitMessage("No matching message found. "));
    }
  }
}

std::vector<std::string> ListAll(const TSandbox& box, const std::string& user) {
  const TRun r = RunTrawlbox({"-l", box.Login(user), "--range", "all"}, {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> uids;
  std::size_t from = 0;
  for (std::size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
    uids.push_back(r.out.substr(from, nl - from));
  return uids;
}

std::vector<std::string> AllBut(int gone) {
  std::vector<std::string> uids;
  for (int n = 1; n <= kFixtureMessages; ++n)
    if (n != gone) uids.push_back(Uid(n));
  return uids;
}

TEST(DovecotDelete, MessageIsGoneAfterTheRun) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  box.Reset("del1");
  const TRun r = RunTrawlbox({"-l", box.Login("del1"), "--action", "delete", Uid(3)}, {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ListAll(box, "del1"), AllBut(3));
  // The numbers moved up, the UIDs stayed: the next message is still found.
  const TRun next = RunTrawlbox({"-l", box.Login("del1"), "-v", "--maxsize", "0", Uid(4)}, {box.Trust()});
  EXPECT_EQ(next.status, 0);
  EXPECT_NE(next.out.find("Subject: Autumn offers\n"), std::string::npos) << next.out;
}

TEST(DovecotViewDelete, VerboseTraceOfTheMessage) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const struct {
    const char* user;
    int port;
    const char* action;
    int message;
    std::string head;  // the from, to and subject trace lines
    std::string tail;  // what follows the head's trace and its empty line
  } cases[] = {
      {"alice", 995, "-v", 7,
       "  from:       Bob Builder <bob@example.com>\n"
       "  to:         Alice Example <alice@example.org>\n"
       "  subject:    Photo from the trip\n",
       "  This msg has no Mime message part.\n"},
      // Over STLS, a message whose head is all encoded words.
      {"del2", 110, "-d", 12,
       "  from:       \xe7\x94\xb0\xe4\xb8\xad\xe5\xa4\xaa\xe9\x83\x8e <tanaka@example.jp>\n"
       "  to:         alice@example.org\n"
       "  subject:    \xe5\xaf\xbf\xe5\x8f\xb8\xe3\x81\xae\xe3\x81\x8a\xe8\xaa\x98\xe3\x81\x84\n",
       ""},
  };
  for (const auto& c : cases) {
    const bool deletes = std::string(c.action) == "-d";
    if (deletes) box.Reset(c.user);
    const TRun r = RunTrawlbox({"-l", box.Login(c.user, c.port), c.action, "--verbose", Uid(c.message)}, {box.Trust()});
    EXPECT_EQ(r.status, 0) << c.action << " " << r.err;
    EXPECT_EQ(r.out, "") << c.action;
    const std::size_t at = r.err.find("Opening mailbox...");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at),
              "Opening mailbox...\n"
              "Getting list of messages on server...\n"
              "Searching messages for matching uid.\n"
              "  uid:        " +
                  Uid(c.message) + "\n" + c.head + "\n" + c.tail)
        << c.action;
    if (deletes) {
      EXPECT_EQ(ListAll(box, c.user), AllBut(c.message));
    }
  }
}

TEST(DovecotDelete, FailedRunLeavesTheMailboxAlone) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  box.Reset("del3");
  // A certificate the client rejects: the run ends before any command.
  const TRun r = RunTrawlbox({"-l", box.Login("del3"), "-d", Uid(1)}, {"SSL_CERT_FILE=/dev/null"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(ListAll(box, "del3"), AllBut(0));
}

}  // namespace
}  // namespace trawlbox::e2e
