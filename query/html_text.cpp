/*
 * Turns the lines of an HTML text into the lines a reader would see. HtmlShownLines scans the
 * joined text once from left to right and owns the position. It drops tags and comments, skips
 * script and style content, and has TakeReference decode character references straight into the
 * output. Block tags become line breaks while breaks in the source become spaces, so the final
 * split follows the markup and not the source layout. The helpers keep no state beyond constant
 * tables.
 */
#include "query/html_text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "text/ascii.h"

namespace trawlbox {

namespace {

// The names of the references U+00A0 to U+00FF, in code point order.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Names stand without '&' and ';', and their letter case counts: "dagger" and "Dagger" are
// different characters.
struct TNamedRef {
  std::string_view name;
  std::int32_t code;
};

// The other references that mail written by common programs uses.
constexpr TNamedRef kOtherNames[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
    {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122},
};

// The longest text between '&' and ';' looked at (names are shorter; a
// numeric reference may carry leading zeros).
constexpr std::size_t kMaxRefBody = 16;

// Elements that end a line of the shown text.
constexpr std::string_view kBlockTags[] = {"br", "p",  "div", "li", "tr", "td", "th",         "h1",    "h2",  "h3",
                                           "h4", "h5", "h6",  "hr", "ul", "ol", "blockquote", "table", "pre", "title"};

// Zero, surrogates and values out of range become U+FFFD, so a reference can put neither a NUL nor
// invalid UTF-8 into the text. The check has to come before the encoding, which yields no bytes
// for an invalid code point.
void AppendCodePoint(std::string& out, std::int32_t cp) {
  if (!utf8proc_codepoint_valid(cp) || cp == 0) cp = 0xFFFD;
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The index in the first table is the offset from U+00A0, so its order must not change: "copy" is
// at index 9 and gives 0xA9. Returns -1 for an unknown name.
std::int32_t NamedReference(std::string_view name) {
  for (std::size_t i = 0; i < kLatin1Names.size(); ++i)
    if (kLatin1Names[i] == name) return static_cast<std::int32_t>(0xA0 + i);
  for (const TNamedRef& r : kOtherNames)
    if (r.name == name) return r.code;
  return -1;
}

// Decodes the reference at html[i] ('&') into `out`; returns the bytes it
// used (0: not a reference, the '&' stays as it is).
std::size_t TakeReference(std::string_view html, std::size_t i, std::string& out) {
  const std::size_t semi = html.find(';', i + 1);
  // The npos test comes first because the length is computed from semi. An empty body, as in "&;",
  // is no reference either.
  if (semi == std::string_view::npos || semi - i - 1 > kMaxRefBody || semi == i + 1) return 0;
  const std::string_view body = html.substr(i + 1, semi - i - 1);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::int64_t cp = 0;
    // With "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, the letter A. The limit on the body
    // leaves at most 14 hex or 15 decimal digits, so the 64-bit sum cannot overflow.
    for (char c : digits) {
      int v;
      if (IsAsciiDigit(c)) v = c - '0';
      else if (hex && AsciiLowerChar(c) >= 'a' && AsciiLowerChar(c) <= 'f') v = AsciiLowerChar(c) - 'a' + 10;
      else return 0;
      cp = cp * (hex ? 16 : 10) + v;
    }
    // The range is tested before narrowing; otherwise 0x100000041 could be cut to 0x41 and pass as
    // a letter.
    AppendCodePoint(out, cp > 0x10FFFF ? 0xFFFD : static_cast<std::int32_t>(cp));
    // Counts both '&' and ';'.
    return semi - i + 1;
  }
  const std::int32_t cp = NamedReference(body);
  if (cp < 0) return 0;
  AppendCodePoint(out, cp);
  return semi - i + 1;
}

// The element name of the tag whose text (between '<' and '>') is `tag`,
// lowered, without a leading '/'.
std::string TagName(std::string_view tag) {
  // "/P class=x" gives "p" and "br/" gives "br", so opening, closing and self-closing forms share
  // one name.
  if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  std::size_t n = 0;
  while (n < tag.size() && !IsAsciiBlank(tag[n]) && tag[n] != '/' && tag[n] != '>') ++n;
  return AsciiLower(tag.substr(0, n));
}

// Compares exactly, so the name must already be lowered, as TagName returns it.
bool IsBlockTag(std::string_view name) {
  for (std::string_view b : kBlockTags)
    if (b == name) return true;
  return false;
}

// Position of the end tag of `name` (a script or style element) from `from`
// on, case ignored; npos when there is none.
std::size_t FindEndTag(std::string_view html, std::size_t from, std::string_view name) {
  const std::string closing = "</" + std::string(name);
  // Near the end of the text substr returns a shorter piece, which simply compares unequal.
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2))
    if (EqualsIgnoreAsciiCase(html.substr(at, closing.size()), closing)) return at;
  return std::string_view::npos;
}

}  // namespace

TLineBlock HtmlShownLines(const TLineBlock& lines) {
  const std::string_view h = lines.Block();
  std::string shown;
  // The shown text is never longer than its source: even "&#0;", four bytes, becomes the three
  // bytes of U+FFFD.
  shown.reserve(h.size());
  std::size_t i = 0;
  while (i < h.size()) {
    const char c = h[i];
    if (c == '<') {
      // Tested before the general tag case because a comment may itself contain '>'. One that is
      // never closed hides the rest of the text.
      if (h.substr(i, 4) == "<!--") {
        const std::size_t end = h.find("-->", i + 4);
        i = end == std::string_view::npos ? h.size() : end + 3;
        continue;
      }
      const std::size_t end = h.find('>', i + 1);
      const std::string_view tag =
          h.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      i = end == std::string_view::npos ? h.size() : end + 1;
      const std::string name = TagName(tag);
      // Only the opening tag starts a skip; a stray "</script>" is dropped like other tags. The
      // content must not reach the main loop, where its '<' and '&' would be read as markup.
      if ((name == "script" || name == "style") && (tag.empty() || tag.front() != '/')) {
        const std::size_t close = FindEndTag(h, i, name);
        // Without an end tag the rest counts as script or style, but the text gathered so far is
        // still returned.
        if (close == std::string_view::npos) break;
        const std::size_t closeEnd = h.find('>', close);
        i = closeEnd == std::string_view::npos ? h.size() : closeEnd + 1;
      } else if (IsBlockTag(name)) {
        shown += '\n';
      }
      continue;
    }
    if (c == '&') {
      // Decoded characters go directly to the output and are not scanned again: "&lt;b&gt;" shows
      // "<b>" rather than acting as a tag. Likewise "&#10;" adds a real newline, past the mapping
      // to spaces below.
      const std::size_t used = TakeReference(h, i, shown);
      if (used != 0) {
        i += used;
        continue;
      }
    }
    // Line breaks of the source are white space, as a browser shows them.
    shown += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    ++i;
  }
  TLineBlock out;
  // "<p>Hi</p><p>you</p>" arrives here as "\nHi\n\nyou\n". Dropping the lines left empty after
  // trimming gives just "Hi" and "you", so the loop above may add breaks freely.
  for (const std::string_view line : TLineBlock::FromText(std::move(shown))) {
    const std::string_view trimmed = TrimView(line, TTrimBytes::spaces);
    if (!trimmed.empty()) out.push_back(trimmed);
  }
  return out;
}

}  // namespace trawlbox
