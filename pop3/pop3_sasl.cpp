/*
 * Picks a bearer-token mechanism from a server's SASL capability line, builds the message that
 * mechanism sends, and decodes the server's error reply. The messages are returned raw, with no
 * Base64 applied here. An error reply is Base64-decoded and handed to a small JSON reader that
 * fills the known fields and stops quietly at the first malformed byte. Sizes of server text that
 * is kept are capped, and no state is held between calls.
 */
#include "pop3/pop3_sasl.h"

#include "text/ascii.h"
#include "text/codecs.h"

namespace trawlbox {

namespace {

// Ends each field of the two messages below; a second one in a row closes the message.
constexpr char kSep = '\x01';

// Calls `each(word, first)` with every blank-separated word of `line`.
template <typename Each>
void ForEachWord(std::string_view line, Each each) {
  std::size_t i = 0;
  bool first = true;
  while (i < line.size()) {
    while (i < line.size() && IsAsciiBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsAsciiBlank(line[i])) ++i;
    // Trailing blanks bring the scan to the end with no word found; without this, an empty word
    // would be reported.
    if (start == i) break;
    each(line.substr(start, i - start), first);
    first = false;
  }
}

// Calls `each` with every mechanism name of a SASL capability line; nothing
// for another line.
template <typename Each>
void ForEachMechanism(std::string_view line, Each each) {
  if (!IsSaslCapability(line)) return;
  ForEachWord(line, [&](std::string_view word, bool first) {
    if (!first) each(word);
  });
}

// A reader of just enough JSON for one flat error object. Every step
// returns false on malformed input, and the caller keeps what it has.
class TJsonReader {
 public:
  // Keeps a view only, so the text must outlive the reader.
  explicit TJsonReader(std::string_view text) : s_(text) {}

  // Members are stored one by one as they complete, so a break later in the object leaves the
  // earlier fields filled. A repeated key overwrites the earlier value.
  void ReadErrorObject(TSaslError& error) {
    SkipBlanks();
    if (!Take('{')) return;
    for (;;) {
      SkipBlanks();
      if (Take('}')) return;
      std::string key;
      // The cap bounds what a hostile key can store, yet is longer than every name compared below,
      // so a cut key cannot match one by accident.
      if (!ReadString(&key, 16)) return;
      SkipBlanks();
      if (!Take(':')) return;
      SkipBlanks();
      std::string* field = key == "status"    ? &error.status
                           : key == "scope"   ? &error.scope
                           : key == "schemes" ? &error.schemes
                                              : nullptr;
      std::string value;
      // The value of an unknown key is still parsed, with its bytes dropped, so that the reader
      // lands on the comma or brace after it.
      if (!ReadValue(field != nullptr ? &value : nullptr)) return;
      if (field != nullptr) *field = std::move(value);
      SkipBlanks();
      if (!Take(',')) return;
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return s_[i_]; }

  bool Take(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++i_;
    return true;
  }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++i_;
  }

  // Appends what still fits under the cap and drops the rest without failing, so an over-long
  // string is still consumed to its closing quote.
  static void Keep(std::string* out, std::size_t cap, std::string_view bytes) {
    if (out == nullptr) return;
    const std::size_t room = out->size() < cap ? cap - out->size() : 0;
    out->append(bytes.substr(0, room));
  }

  // Encodes the code point as UTF-8 in one to four bytes: U+00E9 becomes C3 A9.
  static void KeepCodePoint(std::string* out, std::size_t cap, std::uint32_t cp) {
    char b[4];
    std::size_t n = 0;
    if (cp < 0x80) {
      b[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      b[n++] = static_cast<char>(0xC0 | (cp >> 6));
      b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      b[n++] = static_cast<char>(0xE0 | (cp >> 12));
      b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      b[n++] = static_cast<char>(0xF0 | (cp >> 18));
      b[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // A code point is kept whole or not at all.
    if (out != nullptr && out->size() + n <= cap) out->append(b, n);
  }

  bool ReadHex4(std::uint32_t& value) {
    // The subtraction cannot wrap, because the position never passes the end.
    if (s_.size() - i_ < 4) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      value <<= 4;
      if (IsAsciiDigit(c)) value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A string at the reader's position; its decoded bytes go to `out` (when
  // not null) up to `cap` bytes.
  bool ReadString(std::string* out, std::size_t cap) {
    if (!Take('"')) return false;
    while (!AtEnd()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        Keep(out, cap, std::string_view(&c, 1));
        continue;
      }
      if (AtEnd()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': Keep(out, cap, std::string_view(&e, 1)); break;
        case 'b': Keep(out, cap, "\b"); break;
        case 'f': Keep(out, cap, "\f"); break;
        case 'n': Keep(out, cap, "\n"); break;
        case 'r': Keep(out, cap, "\r"); break;
        case 't': Keep(out, cap, "\t"); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!ReadHex4(cp)) return false;
          // A high surrogate needs a second escape to form one code point: D83D then DE00 gives
          // 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second is not a low surrogate, the position
          // goes back to its backslash and the next round of the loop reads it on its own.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            const std::size_t back = i_;
            i_ += 2;
            std::uint32_t low = 0;
            if (ReadHex4(low) && low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else i_ = back;
          }
          // Surrogates have no valid UTF-8 form, so U+FFFD stands in for them.
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
          KeepCodePoint(out, cap, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // An object or array, skipped whole (strings inside it included).
  bool SkipNested() {
    // A counter instead of recursion keeps deeply nested input from using up the stack. Quoted
    // strings go through ReadString, so a brace inside one does not change the depth.
    std::size_t depth = 0;
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '"') {
        if (!ReadString(nullptr, 0)) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return false;
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  // A string, or a number or literal (its text as written); an object or
  // array is skipped and gives nothing.
  bool ReadValue(std::string* out) {
    if (AtEnd()) return false;
    const char c = Peek();
    if (c == '"') return ReadString(out, kMaxSaslErrorField);
    if (c == '{' || c == '[') return SkipNested();
    // Takes the longest run of such characters without checking that it is a valid number or
    // literal: 401 and true are both kept as text. An empty run fails, as when a comma follows the
    // colon directly.
    const std::size_t start = i_;
    while (!AtEnd()) {
      const char d = Peek();
      const bool part =
          IsAsciiDigit(d) || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '-' || d == '+' || d == '.';
      if (!part) break;
      ++i_;
    }
    if (start == i_) return false;
    Keep(out, kMaxSaslErrorField, s_.substr(start, i_ - start));
    return true;
  }

  std::string_view s_;
  // Stays at or below s_.size(): each advance follows a check of what is left. Peek relies on its
  // caller having tested AtEnd.
  std::size_t i_ = 0;
};

}  // namespace

// Only the first word decides, in any letter case; an empty or blank line gives false.
bool IsSaslCapability(std::string_view Line) {
  bool sasl = false;
  ForEachWord(Line, [&](std::string_view word, bool first) {
    if (first) sasl = EqualsIgnoreAsciiCase(word, "SASL");
  });
  return sasl;
}

std::string_view SaslMechanismName(TSaslMechanism Mechanism) {
  switch (Mechanism) {
    case TSaslMechanism::SM_OAUTHBEARER: return "OAUTHBEARER";
    case TSaslMechanism::SM_XOAUTH2: return "XOAUTH2";
    case TSaslMechanism::SM_NONE: break;
  }
  return "";
}

// Both flags are gathered before choosing, so the server's order does not matter: "SASL XOAUTH2
// OAUTHBEARER" still yields OAUTHBEARER. A line that is not a SASL capability yields SM_NONE.
TSaslMechanism ChooseBearerMechanism(std::string_view SaslLine) {
  bool bearer = false, xoauth2 = false;
  ForEachMechanism(SaslLine, [&](std::string_view name) {
    if (EqualsIgnoreAsciiCase(name, "OAUTHBEARER")) bearer = true;
    if (EqualsIgnoreAsciiCase(name, "XOAUTH2")) xoauth2 = true;
  });
  if (bearer) return TSaslMechanism::SM_OAUTHBEARER;
  if (xoauth2) return TSaslMechanism::SM_XOAUTH2;
  return TSaslMechanism::SM_NONE;
}

// Joins the names with single spaces, keeping each whole. The first that would pass
// kMaxSaslErrorField ends the list, even if a shorter one follows, and the dots added then may
// take the result slightly over that limit.
std::string OfferedMechanisms(std::string_view SaslLine) {
  std::string names;
  bool cut = false;
  ForEachMechanism(SaslLine, [&](std::string_view name) {
    if (cut) return;
    // Counts the joining space too: "PLAIN" held and "LOGIN" next need 5 + 1 + 5 = 11.
    const std::size_t need = names.size() + (names.empty() ? 0 : 1) + name.size();
    if (need > kMaxSaslErrorField) {
      cut = true;
      return;
    }
    if (!names.empty()) names += ' ';
    names.append(name);
  });
  if (cut) names += names.empty() ? "..." : " ...";
  return names;
}

// Commas and equals signs in the user name are escaped because a comma ends that field: "a,b=c" is
// sent as "a=2Cb=3Dc".
std::string OAuthBearerMessage(std::string_view User, std::string_view Token, std::string_view Host,
                               std::string_view Port) {
  std::string m = "n,a=";
  for (const char c : User) {
    if (c == ',') m += "=2C";
    else if (c == '=') m += "=3D";
    else m += c;
  }
  m += ',';
  m += kSep;
  m.append("host=").append(Host) += kSep;
  m.append("port=").append(Port) += kSep;
  m.append("auth=Bearer ").append(Token) += kSep;
  m += kSep;
  return m;
}

// Here the user name goes in unescaped, as fields end at kSep rather than at a comma.
std::string XOAuth2Message(std::string_view User, std::string_view Token) {
  std::string m = "user=";
  m.append(User) += kSep;
  m.append("auth=Bearer ").append(Token) += kSep;
  m += kSep;
  return m;
}

std::string_view SaslErrorAnswer(TSaslMechanism Mechanism) {
  return Mechanism == TSaslMechanism::SM_OAUTHBEARER ? "AQ==" : "";
}

// The input is cut before decoding, which bounds the work a long reply can cause. The leading plus
// must go first, since it is also a Base64 digit and would be decoded as data. Undecodable or
// malformed text raises no error from the reader; fields not reached keep their initial values.
TSaslError ReadSaslError(std::string_view Continuation) {
  std::string_view text = Continuation.substr(0, kMaxSaslErrorBytes);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  TSaslError error;
  // Named rather than passed as a temporary because the reader only views it.
  const std::string json = Base64Decode(text);
  TJsonReader(json).ReadErrorObject(error);
  return error;
}

}  // namespace trawlbox
