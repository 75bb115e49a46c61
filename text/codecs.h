// Transfer-encoding codecs: base64 (standard and comma alphabet),
// quoted-printable, uuencode and xxencode lines, the group coders they are
// built on, the MD5 digest and lower-case hexadecimal.
//
// Every function is stateless, takes bytes (all 256 values allowed) and
// returns a new byte string. None of them fails: malformed input is decoded
// by fixed rules and the result is always a (possibly empty) string.
#pragma once

#include <string>
#include <string_view>

namespace trawlbox {

// The 64 characters of RFC 2045 base64 followed by the pad character "=",
// whose position (64) stands for "no value".
inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// The same with a comma in place of the slash (used by modified UTF-7).
inline constexpr std::string_view kModifiedBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,=";
// uuencode: the grave accent for 0, then the bytes 0x21 to 0x5F for 1 to 63.
inline constexpr std::string_view kUUAlphabet = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// xxencode.
inline constexpr std::string_view kXXAlphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Decodes base64 text. Bytes outside the 64-character alphabet (line
// breaks, spaces, "=", anything else) are skipped and decoding goes on after
// them; padding is neither needed nor checked. A final group of three values
// gives two bytes, of two values one byte; a single final value is dropped.
std::string Base64Decode(std::string_view text);

// Standard base64, padded with "=", without line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes text in the comma alphabet (DecodeGroupsOf4): a byte outside the
// alphabet counts as the value 0; a single final character gives one byte.
std::string ModifiedBase64Decode(std::string_view text);

// Base64 in the comma alphabet, padded with "=", without line breaks.
std::string ModifiedBase64Encode(std::string_view bytes);

// Decodes quoted-printable text (any number of lines). "=XX" with two hex
// digits (either case) gives the byte; "=" before CR LF, LF CR, CR or LF is a
// soft line break and vanishes with it; "=" with fewer than two bytes after
// it ends the output (dropping itself and that byte); any other "=" is kept.
// Nothing else is changed.
std::string QuotedPrintableDecode(std::string_view text);

// Decodes one line of a uuencoded body (without its line end): the first byte
// is the byte count. Lines starting with "begin", "end" or "table" (any case),
// blank lines and lines whose first byte is no count give nothing.
std::string UUDecode(std::string_view line);

// The same for one xxencoded line; only "begin" and "end" lines are skipped.
std::string XXDecode(std::string_view line);

// Decodes groups of four characters of `alphabet` (64 or 65 characters; the
// 65th stands for the value 64, which ends a group early). A byte not in the
// alphabet counts as 0; missing places past the end of the input count as 64.
std::string DecodeGroupsOf4(std::string_view text, std::string_view alphabet);

// Encodes groups of three bytes as four characters of `alphabet`; the value
// 64 of a short final group is written as the 65th character when there is
// one and left out otherwise. No line breaks.
std::string EncodeGroupsOf3(std::string_view bytes, std::string_view alphabet);

// The 16 raw bytes of the MD5 digest (RFC 1321) of `bytes`, by libcrypto.
std::string Md5Digest(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string LowerHex(std::string_view bytes);

}  // namespace trawlbox
