/*
 * Feeds short literal messages to TMimeMess and checks the header fields, the part tree and the
 * line storage that result. Messages go in through Lines(), ReadMessage parses them, and the
 * results are read back from Header() and MessagePart(). Several tests read more than one message
 * with the same object, so a value left over from an earlier read shows up as a failure. One test
 * plugs in a derived header class to check that its overrides are called. The last test compares
 * address list cutting with a simple reference walk over pseudo-random values.
 */
#include "mime/mime_mess.h"

#include <gtest/gtest.h>

#include <string>

#include "text/mail_text.h"

namespace trawlbox {
namespace {

// Reads `text` (lines broken at LF) as a whole message.
void Read(TMimeMess& mess, const std::string& text) {
  // The reset has to come before the lines are set, because it empties Lines() as well as the
  // header fields and the tree.
  mess.ResetMessage();
  mess.Lines() = SplitLines(text);
  mess.ReadMessage();
}

TEST(MessHeader, RecognisedFieldsAndValues) {
  TMimeMess mess;
  Read(mess,
       "subject: Re: hello\n"
       "FROM: Ann <ann@example.org>\n"
       "Organization:   Acme  \n"
       "Reply-To: back@example.org\n"
       "X-Mailer: =?utf-8?q?caf=C3=A9?=\n"
       "Message-ID: <abc@host>\n"
       "Date: Tue, 15 Dec 2015 05:56:38 +0100\n"
       "\n"
       "body\n");
  const TMessHeader& h = mess.Header();
  EXPECT_EQ(h.Subject, "Re: hello");
  EXPECT_EQ(h.From, "Ann <ann@example.org>");
  EXPECT_EQ(h.Organization, "Acme");
  EXPECT_EQ(h.ReplyTo, "back@example.org");
  EXPECT_EQ(h.XMailer, "=?utf-8?q?caf=C3=A9?=");  // X-Mailer is not decoded
  EXPECT_EQ(h.MessageID, "abc@host");
  // The expected value comes from the same parser, so this alone would also hold if both sides
  // failed to parse; the next check rules out 0, the value of an unset date.
  EXPECT_EQ(h.Date, ParseMailDate("Tue, 15 Dec 2015 05:56:38 +0100"));
  EXPECT_NE(h.Date, 0);
  // Lines with an unrecognised name end up in CustomHeaders, so an empty list shows that all seven
  // were taken as fields, whatever the case of their names.
  EXPECT_TRUE(h.CustomHeaders().empty());
}

TEST(MessHeader, EncodedWordsDecodedInto_CharsetCode) {
  const std::string text =
      "From: =?iso-8859-1?q?Ren=E9?= <r@x>\n"
      "Subject: =?utf-8?b?Y2Fmw6k=?=\n"
      "Organization: =?utf-8?q?caf=C3=A9?=\n"
      "Reply-To: =?utf-8?q?caf=C3=A9?= <r@x>\n"
      "To: =?utf-8?q?caf=C3=A9?= <t@x>\n"
      "Cc: =?utf-8?q?caf=C3=A9?= <c@x>\n"
      "\n";
  TMimeMess mess;
  Read(mess, text);
  // The ISO-8859-1 byte E9 comes out as C3 A9, since the target charset is UTF-8 unless
  // CharsetCode is changed.
  EXPECT_EQ(mess.Header().From, "Ren\xC3\xA9 <r@x>");
  EXPECT_EQ(mess.Header().Subject, "caf\xC3\xA9");
  EXPECT_EQ(mess.Header().Organization, "caf\xC3\xA9");
  EXPECT_EQ(mess.Header().ReplyTo, "caf\xC3\xA9 <r@x>");
  EXPECT_EQ(mess.Header().ToList(), TStringList{"caf\xC3\xA9 <t@x>"});
  EXPECT_EQ(mess.Header().CCList(), TStringList{"caf\xC3\xA9 <c@x>"});

  // The target charset survives the resets of a later read.
  mess.Header().CharsetCode = TMimeChar::ISO_8859_1;
  Read(mess, text);
  EXPECT_EQ(mess.Header().CharsetCode, TMimeChar::ISO_8859_1);
  // With ISO-8859-1 as the target, the UTF-8 pair C3 A9 inside the encoded word becomes the single
  // byte E9.
  EXPECT_EQ(mess.Header().Subject, "caf\xE9");
}

// 8-bit header text outside encoded words: kept when it is UTF-8, else read
// in the charset of the first text part (windows-1252 when that names none,
// UTF-8 or US-ASCII), in every decoded field.
TEST(MessHeader, RawEightBitTextReadInTheFirstTextPartsCharset) {
  const std::string head =
      "From: J\xF6rg <j@example.de>\n"
      "To: \"M\xFCller, Ann\" <a@example.de>, b@example.de\n"
      "Cc: Z\xE9 <z@example.fr>\n"
      "Subject: Fr\xF6sche \x93quakend\x94\n"
      // clang-format off
      "Organization: B\xE4" "ckerei\n"
      // clang-format on
      "Reply-To: R\xE9mi <r@example.fr>\n";
  // None of these six variants names a charset that is usable for the raw bytes, except the last,
  // which names the fallback itself. All must therefore give the same result.
  for (const char* type :
       {"", "Content-Type: text/plain\n", "Content-Type: text/plain; charset=us-ascii\n",
        "Content-Type: text/plain; charset=utf-8\n", "Content-Type: text/plain; charset=iso-2022-jp\n",
        "Content-Type: text/plain; charset=iso-8859-1\n"}) {
    TMimeMess mess;
    Read(mess, head + type + "\nbody\n");
    const TMessHeader& h = mess.Header();
    EXPECT_EQ(h.RawTextCharset, TMimeChar::ISO_8859_1) << type;
    EXPECT_EQ(h.From, "J\xC3\xB6rg <j@example.de>") << type;
    // The comma inside the quoted name does not split the address, so the list has two items and
    // not three.
    EXPECT_EQ(h.ToList(), (TStringList{"\"M\xC3\xBCller, Ann\" <a@example.de>", "b@example.de"}));
    EXPECT_EQ(h.CCList(), TStringList{"Z\xC3\xA9 <z@example.fr>"});
    // Bytes 93 and 94 are control codes in strict ISO-8859-1. Their reading as curly quotes shows
    // that RawTextCharset ISO_8859_1 is applied as windows-1252.
    EXPECT_EQ(h.Subject, "Fr\xC3\xB6sche \xE2\x80\x9Cquakend\xE2\x80\x9D");
    // clang-format off
    EXPECT_EQ(h.Organization, "B\xC3\xA4" "ckerei");
    // clang-format on
    EXPECT_EQ(h.ReplyTo, "R\xC3\xA9mi <r@example.fr>");
  }

  TMimeMess mess;
  // UTF-8 stays as it is; beside encoded words too.
  Read(mess, "Subject: Fr\xC3\xB6sche =?utf-8?Q?und_Kr=C3=B6ten?=\n\n");
  // The blank between raw text and an encoded word is kept, and the underscore inside the
  // Q-encoded word becomes a blank.
  EXPECT_EQ(mess.Header().Subject, "Fr\xC3\xB6sche und Kr\xC3\xB6ten");
  // Latin-1 around an encoded word.
  Read(mess, "Subject: Fr\xF6sche =?utf-8?Q?und?= Kr\xF6ten\n\n");
  EXPECT_EQ(mess.Header().Subject, "Fr\xC3\xB6sche und Kr\xC3\xB6ten");
  // The first text leaf, depth first, names the charset (GB2312, read as
  // GB18030); the HTML after it and the image before it do not count.
  Read(mess,
       "Subject: \xBB\xE1\xD2\xE9 \xE9\x46\n"
       "Content-Type: multipart/mixed; boundary=b\n\n"
       "--b\nContent-Type: image/gif\n\nR0lG\n"
       "--b\nContent-Type: multipart/alternative; boundary=c\n\n"
       "--c\nContent-Type: text/plain; charset=gb2312\n\nx\n"
       "--c\nContent-Type: text/html; charset=big5\n\nx\n"
       "--c--\n--b--\n");
  EXPECT_EQ(mess.Header().RawTextCharset, TMimeChar::GB2312);
  // The last character, E9 46, has a second byte below A1, which plain GB2312 does not allow. It
  // decodes only because the label is widened, while RawTextCharset still reports GB2312.
  EXPECT_EQ(mess.Header().Subject, "\xE4\xBC\x9A\xE8\xAE\xAE \xE9\x95\x95");
  // Another target charset: the bytes are copied.
  mess.Header().CharsetCode = TMimeChar::ISO_8859_1;
  Read(mess, "Subject: Fr\xF6sche\n\n");
  EXPECT_EQ(mess.Header().Subject, "Fr\xF6sche");
}

TEST(MessHeader, NameMustTouchItsColon) {
  TMimeMess mess;
  Read(mess, "Subject : Hello\n\n");
  EXPECT_EQ(mess.Header().Subject, "");
  // With a blank before the colon the name is not recognised, but the line is not lost: it is kept
  // whole among the custom headers.
  EXPECT_EQ(mess.Header().CustomHeaders(), TStringList{"Subject : Hello"});
}

TEST(MessHeader, ContinuationLinesJoinedWithOneBlank) {
  TMimeMess mess;
  Read(mess, "Subject: first\n  second\n\tthird\nX-A: 1\n\nbody\n");
  // Two leading blanks and a tab each shrink to one blank. The X-A line starts without a blank and
  // so begins a new field.
  EXPECT_EQ(mess.Header().Subject, "first second third");
  EXPECT_EQ(mess.Header().CustomHeaders(), TStringList{"X-A: 1"});
}

TEST(MessHeader, AddressLists) {
  TMimeMess mess;
  Read(mess,
       "To: a@x, \"Doe, John\" <j@x>\n"
       "Cc: c1@x,,c2@x,\n"
       "To:\n"
       "To: third@x\n"
       "Bcc: hidden@x\n"
       "\n");
  // Repeated To fields add to one list, and the empty one in the middle adds nothing.
  EXPECT_EQ(mess.Header().ToList(), (TStringList{"a@x", "\"Doe, John\" <j@x>", "third@x"}));
  // "c1@x,,c2@x," has an empty item between the commas and another at its end; both are dropped.
  EXPECT_EQ(mess.Header().CCList(), (TStringList{"c1@x", "c2@x"}));
  EXPECT_EQ(mess.Header().CustomHeaders(), TStringList{"Bcc: hidden@x"});
}

TEST(MessHeader, MessageIdWithAndWithoutBrackets) {
  for (const char* line : {"Message-ID: <abc>", "Message-ID: abc", "message-id:   abc  "}) {
    TMimeMess mess;
    Read(mess, std::string(line) + "\n\n");
    EXPECT_EQ(mess.Header().MessageID, "abc") << line;
  }
}

TEST(MessHeader, PriorityFromText) {
  struct Case {
    const char* line;
    TMessPriority want;
  };
  // Numbers map as 1 and 2 to high, 3 to normal, 4 and 5 to low; anything else is unknown,
  // including a digit string too long for an integer. Leading zeros are accepted, and so is text
  // after the number. Words match in any case and as a whole up to a blank: "normal please" counts
  // as normal, but "high-ish" is not high, since the hyphen belongs to the word.
  const Case cases[] = {
      {"X-Priority: 3 (Normal)", TMessPriority::MP_normal},
      {"X-Priority: 1", TMessPriority::MP_high},
      {"X-Priority: 2", TMessPriority::MP_high},
      {"X-Priority: 4", TMessPriority::MP_low},
      {"X-Priority: 5 (Lowest)", TMessPriority::MP_low},
      {"X-Priority: 0", TMessPriority::MP_unknown},
      {"X-Priority: 7", TMessPriority::MP_unknown},
      {"X-Priority: 003", TMessPriority::MP_normal},
      {"X-Priority: 99999999999999999999", TMessPriority::MP_unknown},
      {"X-Priority: -1", TMessPriority::MP_unknown},
      {"X-Priority:", TMessPriority::MP_unknown},
      {"X-MSMail-Priority: High", TMessPriority::MP_high},
      {"Priority: non-urgent", TMessPriority::MP_low},
      {"Priority: URGENT", TMessPriority::MP_high},
      {"Priority: highest", TMessPriority::MP_high},
      {"Priority: Medium", TMessPriority::MP_normal},
      {"Priority: normal please", TMessPriority::MP_normal},
      {"Priority: lowest", TMessPriority::MP_low},
      {"Priority: no-priority", TMessPriority::MP_low},
      {"Priority: important", TMessPriority::MP_unknown},
      {"Priority: high-ish", TMessPriority::MP_unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMessHeader::PriorityFromText(c.line), c.want) << c.line;
  }
}

TEST(MessHeader, PriorityResolution) {
  struct Case {
    const char* headers;
    TMessPriority want;
  };
  // Where two readable values meet, the result here is that of the second line: 5 gives way to
  // urgent, and High gives way to 4. A value that cannot be read does not stand in the way of one
  // that can, so bogus followed by High is high.
  const Case cases[] = {
      {"X-Priority: 5\nPriority: urgent\n", TMessPriority::MP_high},
      {"X-MSMAIL-Priority: Low\n", TMessPriority::MP_low},
      {"X-MSMail-Priority: High\nX-Priority: 4\n", TMessPriority::MP_low},
      {"Priority: bogus\nX-MSMail-Priority: High\n", TMessPriority::MP_high},
      {"Subject: none\n", TMessPriority::MP_unknown},
  };
  TMimeMess mess;  // reused: no priority may leak from one read to the next
  for (const Case& c : cases) {
    Read(mess, std::string(c.headers) + "\n");
    EXPECT_EQ(mess.Header().Priority, c.want) << c.headers;
  }
}

TEST(MessHeader, CustomHeadersInOrderWithoutMimeHeaders) {
  TMimeMess mess;
  Read(mess,
       "Received: from a\n"
       "  by b\n"
       "Content-Type: text/plain\n"
       "MIME-Version: 1.0\n"
       "Return-Path: <r@x>   \n"
       "Content-Transfer-Encoding: 8bit\n"
       "X-Other: y\n"
       "\n");
  // The three MIME fields are left out, the folded Received line is joined, and trailing blanks
  // are cut.
  EXPECT_EQ(mess.Header().CustomHeaders(), (TStringList{"Received: from a by b", "Return-Path: <r@x>", "X-Other: y"}));
}

TEST(MessHeader, WhereTheHeaderEnds) {
  TMimeMess mess;
  // A first line of blanks only ends the header at once.
  Read(mess, "   \nSubject: no\n\nbody\n");
  // Had the line of blanks been skipped instead, the Subject after it would have been read as a
  // field.
  EXPECT_EQ(mess.Header().Subject, "");
  EXPECT_TRUE(mess.Header().CustomHeaders().empty());

  // An empty first line: no header fields at all; the rest is body.
  Read(mess, "\nSubject: no\n");
  EXPECT_EQ(mess.Header().Subject, "");
  // The empty line only separates header from body and is not itself part of the body.
  EXPECT_EQ(mess.MessagePart().PartBody(), TStringList{"Subject: no"});

  // A line of blanks after a header line is a continuation: the header goes on.
  Read(mess, "Subject: a\n   \nX-After: b\n\nbody\n");
  // The continuation holds nothing but blanks, so it leaves no trailing blank in the value.
  EXPECT_EQ(mess.Header().Subject, "a");
  EXPECT_EQ(mess.Header().CustomHeaders(), TStringList{"X-After: b"});
  EXPECT_EQ(mess.MessagePart().PartBody(), TStringList{"body"});

  // As the last line, a line of blanks is never a continuation: it ends the header.
  Read(mess, "Subject: a\n \t ");
  EXPECT_EQ(mess.Header().Subject, "a");
  EXPECT_TRUE(mess.Header().CustomHeaders().empty());
  // The part's own header lines are checked too, since the line of blanks must not be stored there
  // either.
  EXPECT_EQ(mess.MessagePart().Headers(), TStringList{"Subject: a"});

  // No blank line: everything is header.
  Read(mess, "Subject: s\nX-A: 1\nX-B: 2\n");
  EXPECT_EQ(mess.Header().Subject, "s");
  EXPECT_EQ(mess.Header().CustomHeaders(), (TStringList{"X-A: 1", "X-B: 2"}));
  // A message that ends inside its header has an empty body, and its last header line still
  // counts.
  EXPECT_TRUE(mess.MessagePart().PartBody().empty());
}

TEST(MessHeader, ResetFieldsKeepsCharsetOnly) {
  TMessHeader h;
  EXPECT_EQ(h.CharsetCode, TMimeChar::UTF_8);
  h.CharsetCode = TMimeChar::CP1250;
  // Each field gets a value first, so that the reset below has something to clear.
  h.ReadHeaderLines({"From: f", "To: t", "Cc: c", "Subject: s", "Organization: o", "X-Mailer: m", "Reply-To: r",
                     "Message-ID: <i>", "Date: 1 Jan 2020", "Priority: high", "X-Unknown: u"});
  EXPECT_EQ(h.Priority, TMessPriority::MP_high);
  h.ResetFields();
  // The joined string is empty only if all six fields are.
  EXPECT_EQ(h.From + h.Subject + h.Organization + h.XMailer + h.ReplyTo + h.MessageID, "");
  EXPECT_TRUE(h.ToList().empty() && h.CCList().empty() && h.CustomHeaders().empty());
  EXPECT_EQ(h.Date, 0);
  EXPECT_EQ(h.Priority, TMessPriority::MP_unknown);
  EXPECT_EQ(h.CharsetCode, TMimeChar::CP1250);
}

// A header class that recognises one more field.
class TSpamHeader : public TMessHeader {
 public:
  std::string Spam;
  // Counts calls of the override, which shows whether the base code reaches it through virtual
  // dispatch.
  int resets = 0;
  // Returning true marks the line as handled. The prefix test is case-sensitive, so "x-spam:"
  // would go on to the base class.
  bool ParseHeaderLine(const std::string& line) override {
    if (line.rfind("X-Spam:", 0) == 0) {
      Spam = TrimBlanks(TextAfter(line, ":"));
      return true;
    }
    // Without this call the standard fields and the custom header list would stay empty.
    return TMessHeader::ParseHeaderLine(line);
  }
  void ResetFields() override {
    TMessHeader::ResetFields();
    // A field added by a derived class has to be cleared here, or a message without X-Spam would
    // show the value of the one read before it.
    Spam.clear();
    ++resets;
  }
};

TEST(MimeMess, DerivedHeaderClassIsBuiltAndUsed) {
  TMimeMess mess(HeaderClassOf<TSpamHeader>());
  // The pointer is used across both reads below, so a read must refill this header object and not
  // replace it.
  auto* header = dynamic_cast<TSpamHeader*>(&mess.Header());
  ASSERT_NE(header, nullptr);
  Read(mess, "X-Spam: yes\nSubject: s\nX-Other: o\n\n");
  EXPECT_EQ(header->Spam, "yes");
  EXPECT_EQ(header->Subject, "s");
  EXPECT_EQ(header->CustomHeaders(), TStringList{"X-Other: o"});
  EXPECT_GE(header->resets, 2);  // ResetMessage and ReadHeaderLines go through the slot
  Read(mess, "Subject: t\n\n");
  EXPECT_EQ(header->Spam, "");

  TMimeMess plain;
  // On a reference to a polymorphic type, typeid gives the type of the object itself, so a derived
  // header would fail this check.
  const auto& plainHeader = plain.Header();
  EXPECT_EQ(typeid(plainHeader), typeid(TMessHeader));
}

TEST(MimeMess, ReadMessageTwiceRebuildsTheSameTree) {
  TMimeMess mess;
  mess.Lines() = SplitLines(
      "Subject: s\nTo: a@x\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\n\none\n--b\n\ntwo\n--b--\n");
  mess.ReadMessage();
  // The second read runs on the same lines without a reset in between. If it only added to the old
  // state, the To list would hold a@x twice and the tree would have four parts.
  mess.ReadMessage();
  EXPECT_EQ(mess.Header().ToList(), TStringList{"a@x"});
  ASSERT_EQ(mess.MessagePart().SubPartCount(), 2);
  EXPECT_EQ(mess.MessagePart().SubPartAt(1)->PartBody(), TStringList{"two"});
  EXPECT_EQ(mess.MessagePart().Lines(), mess.Lines());

  mess.ResetMessage();
  EXPECT_TRUE(mess.Lines().empty());
  EXPECT_EQ(mess.MessagePart().SubPartCount(), 0);
  EXPECT_EQ(mess.Header().Subject, "");
}

// The tree views the message's lines, so a long body line is held once.
// Lines changed or taken after the read leave the tree (and spans kept from
// it) as they were; taking them moves them.
TEST(MimeMess, TreeViewsTheMessagesLines) {
  TMimeMess mess;
  // Looking through a const reference calls the const members, so the checks themselves do not ask
  // for write access to the lines.
  const TMimeMess& read = mess;
  // The line is far too long to be stored inside the string object, so its data pointer identifies
  // one heap buffer. Equal pointers below then prove that the text was not copied.
  const std::string line(100000, 'b');
  mess.Lines() = {"Subject: s", "", line};
  mess.ReadMessage();
  ASSERT_EQ(read.MessagePart().PartBody().size(), 1u);
  EXPECT_EQ(read.MessagePart().PartBody()[0].data(), read.Lines()[2].data());

  // This span is held to the end of the test, through a change, a second read and the taking of
  // the lines.
  const TLineSpan kept = read.MessagePart().PartBody();
  const std::string changed(50000, 'c');
  mess.Lines()[2] = changed;
  // Growing to 1000 lines makes the vector move to new storage, so a tree that pointed straight
  // into the old one would be left with dangling views.
  mess.Lines().resize(1000, "grown past the old storage");
  EXPECT_EQ(kept, TStringList{line});
  EXPECT_EQ(read.MessagePart().PartBody(), TStringList{line});
  EXPECT_EQ(read.Lines()[2], changed);

  mess.ReadMessage();
  // Of the 1000 lines, the Subject line and the empty line after it are not body, which leaves
  // 998.
  EXPECT_EQ(read.MessagePart().PartBody().size(), 998u);
  const char* storage = read.Lines()[2].data();
  const TStringList taken = mess.TakeLines();
  ASSERT_EQ(taken.size(), 1000u);
  // The same buffer address before and after shows that the strings were moved out, not copied.
  EXPECT_EQ(taken[2].data(), storage);
  EXPECT_TRUE(read.Lines().empty());
  EXPECT_TRUE(read.MessagePart().Lines().empty());
  // The span still shows the text of the first read, although the message has since been changed,
  // read again and emptied.
  EXPECT_EQ(kept, TStringList{line});
}

}  // namespace
}  // namespace trawlbox

namespace trawlbox {
namespace {

// The address items of a To value, cut the plain way.
TStringList ReferenceItems(std::string rest) {
  TStringList out;
  // CutFirstItem removes the item it returns from rest, and the loop ends when rest is empty. A
  // comma inside quotes does not cut, and blank items are skipped: "a,,b" gives a and b.
  do {
    std::string item = TrimBlanks(CutFirstItem(rest, ",", "\""));
    if (!item.empty()) out.push_back(item);
  } while (!rest.empty());
  return out;
}

TEST(MessHeader, LongAddressListsCutLikeThePlainWalk) {
  // The fixed seed makes each run test the same values, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. It returns bits 16 to 30, a number from
  // 0 to 32767, because the low bits of such a generator repeat after short periods.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  // The comma is listed twice, so about a third of the characters separate items. Quotes fall at
  // random and are often left unclosed.
  const char alphabet[] = {'a', 'b', ',', '"', ' ', ','};
  for (int round = 0; round < 300; ++round) {
    std::string value;
    // The first 250 values have up to 399 characters, the last 50 up to 4999.
    const std::size_t length = next() % (round < 250 ? 400 : 5000);
    for (std::size_t k = 0; k < length; ++k) value += alphabet[next() % sizeof alphabet];
    TMimeMess mess;
    mess.Lines() = {"To: " + value, ""};
    mess.ReadMessage();
    // The value is trimmed for the reference because the blanks around a header value are not part
    // of it. Printing it on failure gives the input to reproduce.
    EXPECT_EQ(mess.Header().ToList(), ReferenceItems(TrimBlanks(value))) << value;
  }

  // A hostile list of a million items reads in linear time.
  std::string huge;
  for (int k = 0; k < 1000000; ++k) huge += "a,";
  TMimeMess mess;
  mess.Lines() = {"To: " + huge, ""};
  mess.ReadMessage();
  // The value ends in a comma, and the empty item after it must not be counted. Only the count is
  // checked, so a slower algorithm would show in the running time and not as a failure.
  EXPECT_EQ(mess.Header().ToList().size(), 1000000u);
}

}  // namespace
}  // namespace trawlbox
