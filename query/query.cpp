/*
 * Turns query text into a tree of nodes and tests that tree against one message. A recursive
 * descent parser moves one shared position through the text, from alternatives down to single
 * terms, and throws at the first mistake; ParseQuery catches this and turns the byte position into
 * a column. MatchQuery walks the tree with a matcher that answers yes, no or unknown, where
 * unknown comes from body text not read yet, so the text is asked for only when the other terms
 * cannot settle the query. One matcher serves one message and keeps its date and shown HTML text
 * once worked out.
 */
#include "query/query.h"

#include <ctime>
#include <utility>

#include "query/html_text.h"
#include "text/ascii.h"
#include "text/mail_text.h"

namespace trawlbox {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Numbers of a term beyond which no message or date lies (2^50 bytes; about
// 270,000 years of days).
constexpr std::int64_t kMaxSizeNumber = std::int64_t{1} << 50;
// Even in years this stays far inside 64 bits: 100,000,000 * 365 * 86400 is about 3.2e15 seconds.
constexpr std::int64_t kMaxAgeNumber = 100'000'000;

constexpr std::string_view kOperators =
    "from: to: cc: subject: body: header:NAME: after: before: older_than: newer_than: larger: smaller: "
    "has:attachment filename: type:";

// Digits and dashes are left out, so 10:30 is read as a plain word and not as an operator.
bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool EndsWord(char c) { return IsAsciiBlank(c) || c == '(' || c == ')'; }

// The failure that stops the parse, thrown inside it only.
struct TParseFailure {
  // A byte offset into the query; ParseQuery turns it into a column.
  std::size_t pos;
  std::string expected;
};

// The parsing methods start at pos_ and leave it just past what they took. Neither pos_ nor depth_
// is reset, so a parser serves one query.
class TParser {
 public:
  TParser(std::string_view text, std::int64_t now, TQueryLimits limits) : s_(text), now_(now), limits_(limits) {}

  TQueryNode Parse() {
    TQueryNode root = ParseOr("a term");
    SkipBlanks();
    // ParseOr also stops at a parenthesis that nothing opened, so "a)" fails here at column 2.
    if (!AtEnd()) Fail(pos_, "a term or the end of the query");
    return root;
  }

 private:
  [[noreturn]] void Fail(std::size_t pos, std::string expected) { throw TParseFailure{pos, std::move(expected)}; }

  bool AtEnd() const { return pos_ >= s_.size(); }
  // The '\0' at the end lets callers compare with a given character without testing for the end
  // first.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsAsciiBlank(s_[pos_])) ++pos_;
  }
  // Whether the word `w` (OR, NOT) stands at the position, ended by a blank,
  // a parenthesis or the end.
  bool AtKeyword(std::string_view w) const {
    // substr throws when pos_ lies past the end, so every step must keep pos_ at or below
    // s_.size(). The test of the next character keeps ORANGE an ordinary word.
    if (s_.substr(pos_, w.size()) != w) return false;
    return pos_ + w.size() >= s_.size() || EndsWord(s_[pos_ + w.size()]);
  }
  // Whether no term can start here.
  bool AtTermEnd() const { return AtEnd() || Peek() == ')' || AtKeyword("OR"); }

  // Callers lower depth_ again once their operand is parsed, so it counts open levels and not the
  // total: "(a) (b)" reaches 1. After a failure nothing lowers it, as the whole parse ends.
  void Enter(std::size_t at) {
    if (++depth_ > limits_.maxDepth)
      Fail(at, "at most " + std::to_string(limits_.maxDepth) + " levels of parentheses and negations");
  }

  static TQueryNode Group(TQueryNodeKind kind, std::vector<TQueryNode> children) {
    // A single child takes the place of its group, so a lone word becomes a bare text node.
    // Callers pass at least one child; an empty all_of would hold for every message.
    if (children.size() == 1) return std::move(children.front());
    TQueryNode n;
    n.kind = kind;
    n.children = std::move(children);
    return n;
  }

  // OR binds more loosely than terms side by side: "a b OR c" becomes any_of(all_of(a, b), c).
  // firstExpected words the error for a missing first term, which differs between the whole query
  // and a parenthesis.
  TQueryNode ParseOr(const std::string& firstExpected) {
    std::vector<TQueryNode> alternatives;
    alternatives.push_back(ParseAnd(firstExpected));
    for (;;) {
      SkipBlanks();
      if (!AtKeyword("OR")) break;
      pos_ += 2;
      alternatives.push_back(ParseAnd("a term after OR"));
    }
    return Group(TQueryNodeKind::any_of, std::move(alternatives));
  }

  TQueryNode ParseAnd(const std::string& expected) {
    std::vector<TQueryNode> terms;
    for (;;) {
      SkipBlanks();
      if (AtTermEnd()) break;
      terms.push_back(ParseUnary());
    }
    // Reached with no term at the end, at a ) or at OR. "OR x" reports a term before OR, while "a
    // OR OR b" keeps the caller's "a term after OR".
    if (terms.empty()) Fail(pos_, AtKeyword("OR") && expected == "a term" ? "a term before OR" : expected);
    return Group(TQueryNodeKind::all_of, std::move(terms));
  }

  TQueryNode Negate(TQueryNode inner) {
    TQueryNode n;
    n.kind = TQueryNodeKind::negation;
    n.children.push_back(std::move(inner));
    return n;
  }

  TQueryNode ParseUnary() {
    const std::size_t start = pos_;
    // A dash negates only where a term starts, so well-known stays one word. A dash with nothing
    // attached is an error and not a search for "-".
    if (Peek() == '-') {
      ++pos_;
      if (AtEnd() || IsAsciiBlank(Peek()) || Peek() == ')') Fail(pos_, "a term right after -");
      Enter(start);
      TQueryNode n = Negate(ParseUnary());
      --depth_;
      return n;
    }
    // NOT takes just the next unary, so "NOT a b" means all_of(negation(a), b).
    if (AtKeyword("NOT")) {
      pos_ += 3;
      SkipBlanks();
      if (AtTermEnd()) Fail(pos_, "a term after NOT");
      Enter(start);
      TQueryNode n = Negate(ParseUnary());
      --depth_;
      return n;
    }
    if (Peek() == '(') {
      ++pos_;
      Enter(start);
      TQueryNode n = ParseOr("a term after (");
      SkipBlanks();
      // ParseOr returns only at a ) or at the end, so a mismatch here means the query ran out. The
      // message gives the column of the parenthesis left open.
      if (Peek() != ')') Fail(pos_, ") to close the ( at column " + std::to_string(Column(start)));
      ++pos_;
      --depth_;
      return n;
    }
    return ParseTerm();
  }

  std::size_t Column(std::size_t pos) const {
    std::size_t col = 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. In "é b" the b is
    // at byte 3, and the bytes before it hold two characters, which gives column 3.
    for (std::size_t i = 0; i < pos && i < s_.size(); ++i)
      if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++col;
    return col;
  }

  // A word: up to a blank, a parenthesis or the end.
  std::string_view TakeWord() {
    // The result may be empty and is a view into s_. A quote does not end a word, so a"b is taken
    // whole.
    const std::size_t start = pos_;
    while (!AtEnd() && !EndsWord(Peek())) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // Expects pos_ on the opening quote and leaves it after the closing one. Blanks and parentheses
  // inside are kept.
  std::string TakePhrase() {
    const std::size_t open = pos_++;
    std::string phrase;
    for (;;) {
      if (AtEnd()) Fail(pos_, "\" to close the phrase at column " + std::to_string(Column(open)));
      const char c = s_[pos_++];
      if (c == '"') break;
      // A backslash before any other character is kept as written, so "C:\dir" needs no doubling.
      if (c == '\\' && (Peek() == '"' || Peek() == '\\')) {
        phrase += s_[pos_++];
        continue;
      }
      phrase += c;
    }
    if (phrase.empty()) Fail(open, "text between the quotes");
    return phrase;
  }

  // A word, a phrase or a pattern into `term` (a text node).
  void TakeTextValue(TQueryNode& term, const std::string& after) {
    const std::size_t start = pos_;
    // The value must follow at once: "from: bob" fails at the blank.
    if (AtEnd() || EndsWord(Peek())) Fail(pos_, "a word, a \"phrase\" or a /pattern/ after " + after);
    if (Peek() == '"') {
      term.needle = TFoldedNeedle(TakePhrase());
    } else if (Peek() == '/') {
      TakePattern(term);
    } else {
      term.needle = TFoldedNeedle(TakeWord());
    }
    // A plain word always ends correctly; this catches text stuck to a closing quote or slash,
    // such as "a"b or /x/g.
    if (!AtEnd() && !EndsWord(Peek()))
      Fail(pos_, "a blank or ) after the term at column " + std::to_string(Column(start)));
  }

  void TakePattern(TQueryNode& term) {
    const std::size_t open = pos_++;
    const std::size_t bodyStart = pos_;
    while (!AtEnd() && Peek() != '/') {
      // Stepping over the escaped character keeps \/ from closing the pattern. The backslash stays
      // in the body, where PCRE2 reads \/ as a slash. The bound keeps pos_ within the text when a
      // backslash comes last.
      if (Peek() == '\\' && pos_ + 1 < s_.size()) ++pos_;
      ++pos_;
    }
    if (AtEnd()) Fail(pos_, "/ to close the pattern at column " + std::to_string(Column(open)));
    const std::string_view body = s_.substr(bodyStart, pos_ - bodyStart);
    ++pos_;
    if (body.empty()) Fail(open, "a pattern between the slashes");
    bool caseless = false;
    if (Peek() == 'i') {
      caseless = true;
      ++pos_;
    }
    auto pattern = std::make_shared<TPattern>(body, caseless);
    // The library counts from the start of the body, so bodyStart is added: in body:/a(/ the body
    // starts at byte 6, and an offset of 2 points to byte 8, column 9.
    if (!pattern->Error().empty())
      Fail(bodyStart + std::min(pattern->ErrorOffset(), body.size()), "a valid pattern (" + pattern->Error() + ")");
    // TPattern cannot be copied; the shared pointer lets copies of a node use one compiled
    // pattern.
    term.pattern = std::move(pattern);
  }

  // A number of up to `max`, then one of `units` (or none, when `unitOptional`).
  std::pair<std::int64_t, char> TakeNumber(std::string_view units, bool unitOptional, std::int64_t max,
                                           const std::string& expected) {
    const std::size_t start = pos_;
    const std::string_view word = TakeWord();
    std::size_t digits = 0;
    while (digits < word.size() && IsAsciiDigit(word[digits])) ++digits;
    const std::optional<std::int64_t> n = ReadDecimal(word.substr(0, digits), 0, max);
    const std::string_view unit = word.substr(digits);
    // The rest after the digits must be a single known letter, so 10kb is refused. No letter
    // passes only with unitOptional, and the caller then gets '\0' as the unit.
    const bool unitOk = unit.empty() ? unitOptional : unit.size() == 1 && units.find(unit[0]) != std::string_view::npos;
    if (!n || !unitOk) Fail(start, expected);
    return {*n, unit.empty() ? '\0' : unit[0]};
  }

  // Local midnight of a YYYY-MM-DD or YYYY/MM/DD day.
  std::int64_t TakeDay(const std::string& op) {
    const std::size_t start = pos_;
    const std::string_view word = TakeWord();
    const std::string expected = "a day as YYYY-MM-DD or YYYY/MM/DD after " + op;
    // A separator at index 4 forces four characters for the year. The second separator must be the
    // same one, so 2024-01/02 fails, but it may come early: in 2024-3-05 it is at index 6.
    const char sep = word.size() > 4 ? word[4] : '\0';
    if (sep != '-' && sep != '/') Fail(start, expected);
    const std::size_t second = word.find(sep, 5);
    if (second == std::string_view::npos) Fail(start, expected);
    const auto y = ReadDecimal(word.substr(0, 4), 1, 9999);
    const auto m = ReadDecimal(word.substr(5, second - 5), 1, 12, {.maxDigits = 2});
    const auto d = ReadDecimal(word.substr(second + 1), 1, 31, {.maxDigits = 2});
    if (!y || !m || !d) Fail(start, expected);
    // The day must exist: the date reader refuses 31 February.
    if (!ReadMailDate(std::to_string(*d) + " " + kMonths[*m - 1] + " " + std::to_string(*y)))
      Fail(start, "a day that exists after " + op);
    std::tm tm{};
    tm.tm_year = static_cast<int>(*y - 1900);
    tm.tm_mon = static_cast<int>(*m - 1);
    tm.tm_mday = static_cast<int>(*d);
    // -1 makes mktime work out whether daylight saving time applies on that day; a fixed value
    // could move midnight by an hour.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  }

  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  TQueryNode ParseTerm() {
    const std::size_t start = pos_;
    TQueryNode term;
    term.kind = TQueryNodeKind::text;
    std::size_t nameEnd = pos_;
    while (nameEnd < s_.size() && IsNameChar(s_[nameEnd])) ++nameEnd;
    if (nameEnd == pos_ || nameEnd >= s_.size() || s_[nameEnd] != ':') {
      TakeTextValue(term, "the start of a term");
      return term;
    }
    const std::string op = AsciiLower(s_.substr(pos_, nameEnd - pos_)) + ":";
    pos_ = nameEnd + 1;
    static constexpr std::pair<std::string_view, TQueryField> kTextOps[] = {
        {"from:", TQueryField::from},       {"to:", TQueryField::to},     {"cc:", TQueryField::cc},
        {"subject:", TQueryField::subject}, {"body:", TQueryField::body}, {"filename:", TQueryField::filename},
        {"type:", TQueryField::type},
    };
    for (const auto& [name, field] : kTextOps) {
      if (op != name) continue;
      term.field = field;
      TakeTextValue(term, op);
      return term;
    }
    if (op == "header:") {
      // Unlike an operator name, a header name may hold dashes and digits. It keeps its case,
      // since matching ignores it.
      const std::size_t nameStart = pos_;
      while (!AtEnd() && !EndsWord(Peek()) && Peek() != ':' && Peek() != '"') ++pos_;
      if (pos_ == nameStart || Peek() != ':') Fail(pos_, "a header name and : after header:");
      term.field = TQueryField::header;
      term.headerName = std::string(s_.substr(nameStart, pos_ - nameStart));
      ++pos_;
      TakeTextValue(term, "header:" + term.headerName + ":");
      return term;
    }
    if (op == "after:" || op == "before:") {
      // The value is the start of the day, so after:2024-03-05 includes that day and
      // before:2024-03-05 excludes it.
      term.kind = op == "after:" ? TQueryNodeKind::after : TQueryNodeKind::before;
      term.value = TakeDay(op);
      return term;
    }
    if (op == "older_than:" || op == "newer_than:") {
      const auto [n, unit] = TakeNumber("dmy", false, kMaxAgeNumber, "a number and d, m or y after " + op);
      // Months count as 30 days and years as 365: newer_than:2m reaches back 60 days, or 5,184,000
      // seconds.
      const std::int64_t days = unit == 'd' ? n : unit == 'm' ? n * 30 : n * 365;
      // Older means an earlier date, so older_than: becomes a before node and newer_than: an after
      // node.
      term.kind = op == "older_than:" ? TQueryNodeKind::before : TQueryNodeKind::after;
      term.value = now_ - days * kDaySeconds;
      return term;
    }
    if (op == "larger:" || op == "smaller:") {
      const auto [n, unit] = TakeNumber("kKmM", true, kMaxSizeNumber, "a number of bytes, or of k or M, after " + op);
      const std::int64_t scale = unit == '\0' ? 1 : AsciiLowerChar(unit) == 'k' ? 1024 : 1024 * 1024;
      term.kind = op == "larger:" ? TQueryNodeKind::larger : TQueryNodeKind::smaller;
      term.value = n * scale;
      return term;
    }
    if (op == "has:") {
      // Saved because TakeWord moves pos_ before the word is judged.
      const std::size_t at = pos_;
      if (!EqualsIgnoreAsciiCase(TakeWord(), "attachment")) Fail(at, "attachment after has:");
      term.kind = TQueryNodeKind::has_attachment;
      return term;
    }
    Fail(start, "one of the operators " + std::string(kOperators) + " (" + op + " is none)");
  }

  std::string_view s_;
  std::int64_t now_;
  TQueryLimits limits_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;

 public:
  // Usable after a throw, since the parser still holds the text.
  std::size_t ColumnOf(std::size_t pos) const { return Column(pos); }
};

template <typename F>
bool AnyNode(const TQueryNode& n, F&& pred) {
  // Tests the node before its children and stops at the first hit. pred is passed on as an lvalue
  // because it is called many times.
  if (pred(n)) return true;
  for (const TQueryNode& c : n.children)
    if (AnyNode(c, pred)) return true;
  return false;
}

// Three-valued logic: an undecided term (the text not read yet) leaves
// what it could change undecided.
enum class TTruth : std::uint8_t { no, yes, unknown };

class TMatcher {
 public:
  TMatcher(const TMessageReading& r, bool textRead, TQueryFindings* findings)
      : r_(r), textRead_(textRead), findings_(findings) {}

  // positive is true under an even number of negations. Terms record findings only then, so a word
  // that makes a negation fail is not reported as a match.
  TTruth Eval(const TQueryNode& n, bool positive) {
    switch (n.kind) {
      case TQueryNodeKind::all_of: {
        TTruth t = TTruth::yes;
        for (const TQueryNode& c : n.children) {
          const TTruth ct = EvalChild(c, positive);
          // A no settles the group even after an unknown: with the text unread, "hello from:bob"
          // fails on the sender alone if the subject lacks hello. For the same reason an unknown
          // does not stop the loop.
          if (ct == TTruth::no) return TTruth::no;
          if (ct == TTruth::unknown) t = TTruth::unknown;
        }
        return t;
      }
      case TQueryNodeKind::any_of: {
        TTruth t = TTruth::no;
        for (const TQueryNode& c : n.children) {
          const TTruth ct = EvalChild(c, positive);
          // Decided; only a caller that wants every field that matched
          // needs the other alternatives.
          if (ct == TTruth::yes && findings_ == nullptr) return TTruth::yes;
          // Yes outranks unknown, and unknown outranks no, whatever the order of the alternatives.
          if (ct == TTruth::yes) t = TTruth::yes;
          else if (ct == TTruth::unknown && t == TTruth::no) t = TTruth::unknown;
        }
        return t;
      }
      case TQueryNodeKind::negation: {
        const TTruth t = Eval(n.children.front(), !positive);
        return t == TTruth::unknown ? t : t == TTruth::yes ? TTruth::no : TTruth::yes;
      }
      case TQueryNodeKind::text: return Text(n, positive);
      case TQueryNodeKind::after:
      case TQueryNodeKind::before: {
        const std::optional<std::int64_t> at = DateSeconds();
        // Without a usable date both kinds fail, so -before:2024-03-05 holds for such a message.
        if (!at) return TTruth::no;
        const bool holds = n.kind == TQueryNodeKind::after ? *at >= n.value : *at < n.value;
        if (holds && positive) Found(TMatchedField::header);
        return Of(holds);
      }
      // An unset size fails both size kinds, so the negation of either one holds.
      case TQueryNodeKind::larger: return Of(r_.size && *r_.size > n.value);
      case TQueryNodeKind::smaller: return Of(r_.size && *r_.size < n.value);
      case TQueryNodeKind::has_attachment:
        for (const TPartFacts& p : r_.parts) {
          if (!p.attachment) continue;
          if (positive) Found(TMatchedField::attachment);
          return TTruth::yes;
        }
        return TTruth::no;
    }
    return TTruth::no;
  }

 private:
  // A child's findings count only when the child holds.
  TTruth EvalChild(const TQueryNode& c, bool positive) {
    if (findings_ == nullptr) return Eval(c, positive);
    TQueryFindings mine;
    // The child writes to its own findings, merged only when it holds. In "(subject:a from:b) OR
    // to:c" a subject hit is dropped when the sender does not match.
    TQueryFindings* outer = std::exchange(findings_, &mine);
    const TTruth t = Eval(c, positive);
    findings_ = outer;
    if (t == TTruth::yes) {
      findings_->fields = static_cast<std::uint8_t>(findings_->fields | mine.fields);
      // The earliest child with a snippet wins.
      if (!findings_->snippet && mine.snippet) findings_->snippet = std::move(mine.snippet);
    }
    return t;
  }

  static TTruth Of(bool b) { return b ? TTruth::yes : TTruth::no; }
  void Found(TMatchedField f) {
    if (findings_ != nullptr) findings_->Add(f);
  }

  static bool Holds(const TQueryNode& n, std::string_view text) {
    return n.pattern ? n.pattern->MatchesIn(text) : n.needle.FoundIn(text);
  }

  bool AnyHolds(const TQueryNode& n, const TStringList& texts) {
    // Addresses are tested one by one, so a phrase cannot match across two of them.
    for (const std::string& t : texts)
      if (Holds(n, t)) return true;
    return false;
  }

  TTruth Field(bool holds, bool positive, TMatchedField f) {
    if (holds && positive) Found(f);
    return Of(holds);
  }

  // The first of `lines` that the term holds in.
  static std::optional<std::string_view> FirstLineHolding(const TQueryNode& n, const TLineBlock& lines) {
    if (!n.pattern) return n.needle.FirstLineIn(lines);
    // Each line is a subject of its own: ^ and $ apply to the line, and a pattern cannot span two
    // lines. The returned view points into `lines`.
    for (const std::string_view line : lines)
      if (n.pattern->MatchesIn(line)) return line;
    return std::nullopt;
  }

  TTruth Body(const TQueryNode& n, bool positive) {
    // Tested before hasText, so unread text gives unknown and not no.
    if (!textRead_) return TTruth::unknown;
    if (!r_.hasText) return TTruth::no;
    const std::optional<std::string_view> line = FirstLineHolding(n, BodyLines());
    if (!line) return TTruth::no;
    if (positive && findings_ != nullptr) {
      findings_->Add(TMatchedField::body);
      if (!findings_->snippet) findings_->snippet = std::string(*line);
    }
    return TTruth::yes;
  }

  TTruth Text(const TQueryNode& n, bool positive) {
    switch (n.field) {
      case TQueryField::subject_or_body:
        // A hit in the subject decides without the body, so no body field or snippet is recorded
        // and unread text is not needed.
        if (Holds(n, r_.subject)) return Field(true, positive, TMatchedField::subject);
        return Body(n, positive);
      case TQueryField::from: return Field(Holds(n, r_.from), positive, TMatchedField::from);
      case TQueryField::to: return Field(AnyHolds(n, r_.to), positive, TMatchedField::to);
      case TQueryField::cc: return Field(AnyHolds(n, r_.cc), positive, TMatchedField::cc);
      case TQueryField::subject: return Field(Holds(n, r_.subject), positive, TMatchedField::subject);
      case TQueryField::body: return Body(n, positive);
      case TQueryField::header: {
        // Every field of that name is tried, unlike HeaderValue, which stops at the first; a
        // repeated header can match on any of its values.
        for (const std::string& h : r_.headers) {
          const std::size_t colon = h.find(':');
          if (colon == std::string::npos || !EqualsIgnoreAsciiCase(std::string_view(h).substr(0, colon), n.headerName))
            continue;
          if (Holds(n, TrimView(std::string_view(h).substr(colon + 1))))
            return Field(true, positive, TMatchedField::header);
        }
        return TTruth::no;
      }
      case TQueryField::filename:
        for (const TPartFacts& p : r_.parts)
          if (!p.fileName.empty() && Holds(n, p.fileName)) return Field(true, positive, TMatchedField::attachment);
        return TTruth::no;
      case TQueryField::type:
        for (const TPartFacts& p : r_.parts)
          if (Holds(n, p.type)) return Field(true, positive, TMatchedField::attachment);
        return TTruth::no;
    }
    return TTruth::no;
  }

  const TLineBlock& BodyLines() {
    if (!TextIsHtml(r_)) return r_.text;
    // Converted at most once per message, however many body terms ask. html_ is not changed
    // afterwards, so lines handed out stay valid.
    if (!html_) html_ = HtmlShownLines(r_.text);
    return *html_;
  }

  std::optional<std::int64_t> DateSeconds() {
    if (!dateRead_) {
      // Set before reading, so a missing or unreadable Date is not tried again; an empty date_
      // alone could not tell the two states apart.
      dateRead_ = true;
      if (const std::optional<std::string> v = HeaderValue(r_, "Date"))
        if (const std::optional<TMailDate> d = ReadMailDate(*v)) date_ = MailDateUnixSeconds(*d);
    }
    return date_;
  }

  const TMessageReading& r_;
  bool textRead_;
  TQueryFindings* findings_;
  std::optional<TLineBlock> html_;
  bool dateRead_ = false;
  std::optional<std::int64_t> date_;
};

}  // namespace

// Terms on parts answer no, never unknown, when the parts are absent. A caller must therefore ask
// this before reading the message, as the verdict will not reveal the gap.
bool TQuery::NeedsBodyLines() const {
  return AnyNode(root, [](const TQueryNode& n) {
    if (n.kind == TQueryNodeKind::has_attachment) return true;
    if (n.kind != TQueryNodeKind::text) return false;
    return n.field == TQueryField::subject_or_body || n.field == TQueryField::body ||
           n.field == TQueryField::filename || n.field == TQueryField::type;
  });
}

bool TQuery::NeedsSize() const {
  return AnyNode(
      root, [](const TQueryNode& n) { return n.kind == TQueryNodeKind::larger || n.kind == TQueryNodeKind::smaller; });
}

std::string TQueryError::Reason() const { return "column " + std::to_string(column) + ": expected " + expected; }

TQueryParse ParseQuery(std::string_view text, std::int64_t now, TQueryLimits limits) {
  // Built outside the try block so that the handler can still ask it for the column.
  TParser parser(text, now, limits);
  TQueryParse result;
  try {
    result.query = TQuery{parser.Parse()};
  } catch (const TParseFailure& f) {
    result.error = {parser.ColumnOf(f.pos), f.expected};
  }
  return result;
}

const char* MatchedFieldName(TMatchedField f) {
  switch (f) {
    case TMatchedField::subject: return "subject";
    case TMatchedField::body: return "body";
    case TMatchedField::from: return "from";
    case TMatchedField::to: return "to";
    case TMatchedField::cc: return "cc";
    case TMatchedField::header: return "header";
    case TMatchedField::attachment: return "attachment";
  }
  return "";
}

// Findings are added to what the caller passes in and not cleared first. They count only beside a
// verdict of matches: an all_of root may have merged an earlier child's before a later one failed.
TQueryVerdict MatchQuery(const TQuery& query, const TMessageReading& r, bool textRead, TQueryFindings* findings) {
  TMatcher m(r, textRead, findings);
  switch (m.Eval(query.root, true)) {
    case TTruth::yes: return TQueryVerdict::matches;
    case TTruth::no: return TQueryVerdict::fails;
    case TTruth::unknown: return TQueryVerdict::needs_text;
  }
  return TQueryVerdict::fails;
}

}  // namespace trawlbox
