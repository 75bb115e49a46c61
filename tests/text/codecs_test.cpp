#include "text/codecs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace trawlbox {
namespace {

using namespace std::string_literals;

struct Vector {
  std::string in;
  std::string out;
};

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// OpenSSL's encoder, an independent reference for the standard alphabet.
std::string OpenSslBase64(const std::string& bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Wrap(const std::string& text, std::size_t width, const std::string& brk) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + brk;
  return out;
}

TEST(Base64Decode, Vectors) {
  const std::vector<Vector> cases = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"QUI", "AB"},
      {"QUI=", "AB"},
      {"Q\r\nU J\tD", "ABC"},
      {" QUJD \r\n", "ABC"},
      {"QQ==QQ==", "\x41\x04\x10"},     // padding inside does not split blocks
      {"=Q=U=J=D=", "ABC"},             // "=" is skipped like any other byte
      {"\xFFQU\x80JD\x7F\x01", "ABC"},  // bytes outside 0x21..0x7E are skipped
      {"QU-JD", "ABC"},                 // so are printable non-alphabet bytes
      {"Q,U.J_D", "ABC"},               // comma is not in the standard alphabet
      {"////", "\xFF\xFF\xFF"},
      {"AAAA", "\0\0\0"s},
      {"Q2F0IGRvZw==", "Cat dog"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
    // After whole groups (the fast path) the result is the same.
    ASSERT_EQ(Base64Decode("QUJDQUJD" + c.in), "ABCABC" + c.out) << c.in;
  }
}

TEST(Base64Decode, JunkByteAtEveryOffsetChangesNothing) {
  const std::string text = "Q2F0IGRvZyBmaXNo";  // "Cat dog fish"
  const std::string expected = "Cat dog fish";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (kBase64Alphabet.substr(0, 64).find(c) != std::string_view::npos) continue;
    for (std::size_t at = 0; at <= text.size(); ++at) {
      std::string in = text;
      in.insert(at, 1, c);
      ASSERT_EQ(Base64Decode(in), expected) << "byte " << b << " at " << at;
    }
  }
}

TEST(Base64, EncodeVectors) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("Cat"), "Q2F0");
  EXPECT_EQ(Base64Encode("A"), "QQ==");
  EXPECT_EQ(Base64Encode("AB"), "QUI=");
  EXPECT_EQ(Base64Encode("\xFF\xFF\xFF"), "////");
  EXPECT_EQ(ModifiedBase64Encode("\xFF\xFF"), ",,8=");
  EXPECT_EQ(ModifiedBase64Encode("\xFB\xFF"), "+,8=");
  EXPECT_EQ(ModifiedBase64Encode(""), "");
}

TEST(Base64, RoundTripEveryByteAndPair) {
  const std::string all = AllBytes();
  EXPECT_EQ(Base64Encode(all), OpenSslBase64(all));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  EXPECT_EQ(ModifiedBase64Decode(ModifiedBase64Encode(all)), all);
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(Base64Decode(Base64Encode(one)), one);
    ASSERT_EQ(ModifiedBase64Decode(ModifiedBase64Encode(one)), one);
    for (int b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      const std::string enc = Base64Encode(two);
      ASSERT_EQ(enc, OpenSslBase64(two));
      ASSERT_EQ(Base64Decode(enc), two);
      ASSERT_EQ(ModifiedBase64Decode(ModifiedBase64Encode(two)), two);
    }
  }
}

TEST(Base64, RoundTripRandomLengthsPlainAndWrapped) {
  std::mt19937 rng(12345);
  for (std::size_t n = 0; n < 600; ++n) {
    const std::string bytes = RandomBytes(rng, n);
    const std::string enc = Base64Encode(bytes);
    ASSERT_EQ(enc, OpenSslBase64(bytes));
    ASSERT_EQ(Base64Decode(enc), bytes);
    ASSERT_EQ(Base64Decode(Wrap(enc, 76, "\r\n")), bytes);
    ASSERT_EQ(Base64Decode(Wrap(enc, 5, "\n")), bytes);  // breaks inside groups
    std::string unpadded = enc;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    ASSERT_EQ(Base64Decode(unpadded), bytes);
    ASSERT_EQ(ModifiedBase64Decode(ModifiedBase64Encode(bytes)), bytes);
  }
}

TEST(DecodeGroupsOf4, GroupRules) {
  // A single trailing character: its six bits and two zero bits.
  EXPECT_EQ(ModifiedBase64Decode("QUJDQ"), "ABC@");
  EXPECT_EQ(DecodeGroupsOf4("/", kBase64Alphabet), "\xFC");
  // Outside the alphabet counts as 0 instead of being skipped.
  EXPECT_EQ(ModifiedBase64Decode("Q!JD"), ModifiedBase64Decode("QAJD"));
  EXPECT_EQ(ModifiedBase64Decode("////"), "\0\0\0"s);
  EXPECT_EQ(ModifiedBase64Decode(",,,,"), "\xFF\xFF\xFF");
  // "=" (value 64) ends a group early, whatever follows in the group.
  EXPECT_EQ(ModifiedBase64Decode("QQ=Z"), "A");
  EXPECT_EQ(ModifiedBase64Decode("QUI=QUJD"), "ABABC");
  // Without a 65th character, "=" is just outside the alphabet: value 0.
  EXPECT_EQ(DecodeGroupsOf4("QQ==", kBase64Alphabet.substr(0, 64)), "A\0\0"s);
  EXPECT_EQ(DecodeGroupsOf4("", kBase64Alphabet), "");
}

TEST(EncodeGroupsOf3, SixtyFourCharacterAlphabetLeavesPadOut) {
  EXPECT_EQ(EncodeGroupsOf3("A", kBase64Alphabet.substr(0, 64)), "QQ");
  EXPECT_EQ(EncodeGroupsOf3("AB", kBase64Alphabet.substr(0, 64)), "QUI");
  EXPECT_EQ(EncodeGroupsOf3("Cat", kUUAlphabet), "0V%T");
}

TEST(QuotedPrintableDecode, Vectors) {
  const std::vector<Vector> cases = {
      {"", ""},
      {"=41", "A"},
      {"=a9", "\xA9"},
      {"=A9=c3=A9", "\xA9\xC3\xA9"},
      {"ab=\r\ncd", "abcd"},
      {"ab=\ncd", "abcd"},
      {"ab=\rcd", "abcd"},
      {"ab=\n\rcd", "abcd"},
      {"ab=\r\n\r\ncd", "ab\r\ncd"},  // only one line end goes with the "="
      {"ab=\n\ncd", "ab\ncd"},
      {"ab=", "ab"},
      {"ab=4", "ab"},
      {"ab=\r", "ab"},
      {"=ZZ", "=ZZ"},
      {"=4Z", "=4Z"},
      {"=Z4", "=Z4"},
      {"==41", "=A"},
      {"a_b c \r\nd\t\n", "a_b c \r\nd\t\n"},  // nothing else is touched
      {"x=\r\n", "x"},
      {"caf=C3=A9 =\r\nsoft=3D done", "caf\xC3\xA9 soft= done"},
      {"\0=00\xFF"s, "\0\0\xFF"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuotedPrintableDecode(c.in), c.out) << c.in;
    // The same after plain text of every length up to two words and more,
    // so that each case also meets the word-at-a-time copy at every offset.
    for (std::size_t k = 1; k <= 20; ++k) {
      const std::string lead(k, 'x');
      ASSERT_EQ(QuotedPrintableDecode(lead + c.in), lead + c.out) << k << " " << c.in;
    }
  }
}

TEST(QuotedPrintableDecode, SoftBreakAtEveryOffsetChangesNothing) {
  const std::string text = "caf=C3=A9 au lait, na=C3=AFve =3D plain text=20";
  const std::string expected = QuotedPrintableDecode(text);
  ASSERT_EQ(expected, "caf\xC3\xA9 au lait, na\xC3\xAFve = plain text ");
  for (std::size_t at = 0; at <= text.size(); ++at) {
    // Not inside an escape.
    if ((at >= 1 && text[at - 1] == '=') || (at >= 2 && text[at - 2] == '=')) continue;
    for (const char* brk : {"=\r\n", "=\n", "=\r", "=\n\r"}) {
      std::string in = text;
      in.insert(at, brk);
      ASSERT_EQ(QuotedPrintableDecode(in), expected) << at;
    }
  }
}

TEST(QuotedPrintableDecode, RoundTripEveryByte) {
  const std::string all = AllBytes();
  std::string upper, lower, literal;
  for (const char ch : all) {
    const auto c = static_cast<unsigned char>(ch);
    const std::string hex = LowerHex(std::string(1, ch));
    upper += "=" + std::string{static_cast<char>(std::toupper(hex[0])), static_cast<char>(std::toupper(hex[1]))};
    lower += "=" + hex;
    if (c != '=') literal.push_back(ch);
  }
  EXPECT_EQ(QuotedPrintableDecode(upper), all);
  EXPECT_EQ(QuotedPrintableDecode(lower), all);
  EXPECT_EQ(QuotedPrintableDecode(literal), literal);
  EXPECT_EQ(QuotedPrintableDecode(Wrap(upper, 75, "=\r\n")), all);
  EXPECT_EQ(QuotedPrintableDecode(Wrap(upper, 75, "=\n")), all);
}

TEST(UUDecode, Vectors) {
  const std::vector<Vector> cases = {
      {"#0V%T", "Cat"},
      {"#0V%T  ", "Cat"},
      {"begin 644 cat.txt", ""},
      {"BEGIN 644 x", ""},
      {"End", ""},
      {"end", ""},
      {"table", ""},
      {"  end  ", ""},  // trimmed before the test
      {"`", ""},        // count 0
      {" #0V%T", ""},   // a space is no count
      {"", ""},
      {"   ", ""},
      {"END", ""},            // a data line with count E that reads like "end"
      {"#0V", "C\x60\x00"s},  // cut short: missing characters are zero bits
      {"#", ""},              // count but no data
      {"$    _P  ", "\0\0\0\xFF"s},
      {"$````_P``", "\0\0\0\xFF"s},
      {"!\xFF\xFF", "\0"s},  // bytes outside the alphabet count as 0
  };
  for (const auto& c : cases) EXPECT_EQ(UUDecode(c.in), c.out) << c.in;
  // A full 45-byte line as a common encoder writes it (spaces for 0).
  std::string bytes;
  for (int i = 0; i < 45; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(UUDecode("M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL"), bytes);
}

// An encoder for one uuencode/xxencode line, the reference for round trips.
std::string EncodeLine(const std::string& bytes, std::string_view alphabet) {
  return std::string(1, alphabet[bytes.size()]) + EncodeGroupsOf3(bytes, alphabet.substr(0, 64));
}

TEST(UUAndXXDecode, RoundTripEveryByteAndLength) {
  const std::string all = AllBytes() + AllBytes().substr(0, 14);  // 270 = 6 * 45
  for (std::string_view alphabet : {kUUAlphabet, kXXAlphabet}) {
    const auto decode = alphabet == kUUAlphabet ? UUDecode : XXDecode;
    std::string decoded;
    for (std::size_t i = 0; i < all.size(); i += 45) decoded += decode(EncodeLine(all.substr(i, 45), alphabet));
    EXPECT_EQ(decoded, all);
    for (std::size_t n = 1; n <= 63; ++n) {
      const std::string bytes = all.substr(n * 3, n);
      const std::string line = EncodeLine(bytes, alphabet);
      if (alphabet == kXXAlphabet) {
        ASSERT_EQ(decode(line), bytes) << n;
      } else {
        // A uuencoded line could begin with "END": only check it when not.
        const std::string head = line.substr(0, 5);
        if (head.rfind("END", 0) != 0 && head.rfind("BEGIN", 0) != 0 && head.rfind("TABLE", 0) != 0) {
          ASSERT_EQ(decode(line), bytes) << n;
        }
      }
      // A short line comes out as exactly the declared count.
      ASSERT_EQ(decode(line.substr(0, 2)).size(), n);
    }
  }
}

TEST(XXDecode, Vectors) {
  EXPECT_EQ(XXDecode("1Eq3o"), "Cat");
  EXPECT_EQ(XXDecode("begin 644 x"), "");
  EXPECT_EQ(XXDecode("end"), "");
  EXPECT_EQ(XXDecode("+"), "");
  EXPECT_EQ(XXDecode("*data"), "");  // "*" is no xxencode count
  // "TABLE" is data here: count "T" (31) followed by four characters.
  const std::string table = XXDecode("TABLE");
  EXPECT_EQ(table.size(), 31u);
  EXPECT_EQ(table.substr(0, 3), DecodeGroupsOf4("ABLE", kXXAlphabet.substr(0, 64)));
}

TEST(Md5Digest, Rfc1321Vectors) {
  const std::vector<Vector> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // The APOP example of RFC 1939.
      {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
  };
  for (const auto& c : cases) {
    const std::string digest = Md5Digest(c.in);
    EXPECT_EQ(digest.size(), 16u);
    EXPECT_EQ(LowerHex(digest), c.out) << c.in;
  }
}

TEST(LowerHex, Bytes) {
  EXPECT_EQ(LowerHex("\x00\xAB\xFF"s), "00abff");
  EXPECT_EQ(LowerHex(""), "");
  const std::string hex = LowerHex(AllBytes());
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
}

}  // namespace
}  // namespace trawlbox
