// The find action and the helpers it shares with view and delete.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/str_helpers.h"

namespace trawlbox {

void TraceLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string PrintableValue(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::int32_t TopLineCount(std::int32_t maxSize) {
  const std::int64_t lines = static_cast<std::int64_t>(maxSize) * 1000 / 80;
  if (lines > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (lines < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(lines);
}

namespace {

// Parses the TOP reply just read (`ok` its result) into `mess`.
void TakeMessageHead(bool ok, TMimeMess& mess) {
  if (!ok) {
    // A refusal ("-ERR") leaves an empty message to examine; a broken
    // connection must not pass for a message without content.
    if (PopClient->Sock().LastError() != 0) QuitProgram(23);
  }
  mess.ResetMessage();
  PopClient->TakeFullResult(mess.Lines());
  mess.ReadMessage();
}

}  // namespace

void FetchMessageHead(std::size_t index, TMimeMess& mess) {
  const std::int32_t number = str_to_int(MessageNumbers[index]);
  TakeMessageHead(PopClient->FetchTop(number, TopLineCount(RunSettings.maxSize)), mess);
}

void ReadMessageHead(TMimeMess& mess) { TakeMessageHead(PopClient->ReadTopReply(), mess); }

bool FindTextPart(TMimePart& part, TStringList& body) {
  if (part.SubPartCount() != 0) {
    for (std::int32_t i = 0; i < part.SubPartCount(); ++i)
      if (FindTextPart(*part.SubPartAt(i), body)) return true;
    return false;
  }
  if (part.PrimaryCode != TMimePrimary::MP_TEXT) return false;
  part.DecodeBody();
  body.clear();
  SplitLines(part.DecodedLines().Data(), body);
  return true;
}

namespace {

// Whether `text` with its ASCII letters lowered (str_lower) holds
// `loweredNeedle` (str_pos above 0). The lowered copy lives in one buffer
// for the whole search, so testing a body line allocates nothing.
bool Contains(std::string_view text, const std::string& loweredNeedle) {
  static std::string lowered;
  lowered.assign(text);
  for (char& c : lowered) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(u | (static_cast<unsigned char>(u - 'A') < 26 ? 0x20 : 0));
  }
  return str_pos(lowered, loweredNeedle) > 0;
}

#ifdef TRAWLBOX_NO_PIPELINING
constexpr bool kPipeliningBuilt = false;
#else
constexpr bool kPipeliningBuilt = true;
#endif

// The TOP commands of a search sent ahead of their replies: a window that
// starts at one command and doubles with each reply read, up to
// kMaxTopsInFlight. Replies come back in the order of the commands, so
// message i's reply is the next one to read once commands 0..i-1 are read.
// The window is filled in one write once a quarter of it is free (while it
// grows that is after every reply), so a long search costs one send per
// kMaxTopsInFlight / 4 messages, not one per message.
class TTopWindow {
 public:
  explicit TTopWindow(std::int32_t lineCount) : lineCount_(lineCount) {}

  // Before reading the next reply: sends the commands of the following
  // messages that the window has room for.
  void Fill() {
    const std::size_t inFlight = sent_ - read_;
    if (sent_ >= MessageNumbers.size() || window_ - inFlight < std::max<std::size_t>(1, window_ / 4)) return;
    const std::size_t end = std::min(MessageNumbers.size(), read_ + window_);
    numbers_.clear();
    for (std::size_t i = sent_; i < end; ++i) numbers_.push_back(str_to_int(MessageNumbers[i]));
    // A failed send closes the connection; the next read then reports it.
    if (PopClient->SendTops(numbers_, lineCount_)) sent_ = end;
  }
  // The reply of the next message: read it, parse it, widen the window.
  void Read(TMimeMess& mess) {
    ReadMessageHead(mess);
    ++read_;
    window_ = std::min(window_ * 2, kMaxTopsInFlight);
  }
  // Reads and drops the replies still in flight, so that QUIT gets its own
  // reply. A connection lost now loses nothing of the search.
  void Drain() {
    while (read_ < sent_) {
      ++read_;
      if (!PopClient->ReadTopReply() && PopClient->Sock().LastError() != 0) return;
    }
  }

 private:
  std::int32_t lineCount_;
  std::vector<std::int32_t> numbers_;
  std::size_t window_ = 1;
  std::size_t sent_ = 0;
  std::size_t read_ = 0;
};

}  // namespace

void TraceHead(const TMessHeader& h) {
  TraceLine("  from:       " + PrintableValue(h.From));
  TraceLine("  to:         " + (h.ToList().empty() ? std::string() : PrintableValue(h.ToList().front())));
  TraceLine("  subject:    " + PrintableValue(h.Subject));
}

void FindMessages() {
  const TRunSettings& rs = RunSettings;
  if (rs.verbose) TraceLine("Searching messages for match...");
  TMimeMess mess;
  TStringList body;
  const std::string fromAddr = str_lower(rs.fromaddr);
  const std::string toAddr = str_lower(rs.toaddr);
  const std::string subject = str_lower(rs.subject);
  const std::string search = str_lower(rs.SearchStr);
  bool matched = false;
  // Commands are sent ahead only to a server that announced it takes them.
  const bool pipelined = kPipeliningBuilt && PopClient->HasCapability("PIPELINING");
  TTopWindow tops(TopLineCount(rs.maxSize));

  for (std::size_t i = 0; i < MessageNumbers.size(); ++i) {
    if (pipelined) tops.Fill();
    if (rs.verbose) TraceLine("Processing msg " + MessageNumbers[i] + " (" + MessageUids[i] + "): ");
    if (pipelined) tops.Read(mess);
    else FetchMessageHead(i, mess);
    const TMessHeader& h = mess.Header();
    if (rs.verbose) TraceHead(h);

    if (!fromAddr.empty() && !Contains(h.From, fromAddr)) continue;
    if (!toAddr.empty()) {
      bool any = false;
      for (const std::string& to : h.ToList())
        if (Contains(to, toAddr)) { any = true; break; }
      if (!any) continue;
    }
    if (!subject.empty() && !Contains(h.Subject, subject)) continue;
    if (!search.empty() && !Contains(h.Subject, search)) {
      if (!FindTextPart(mess.MessagePart(), body)) {
        if (rs.verbose) TraceLine("  This msg has no Mime message part.");
        continue;
      }
      bool any = false;
      for (const std::string& line : body)
        if (Contains(line, search)) { any = true; break; }
      if (!any) continue;
    }

    matched = true;
    if (rs.verbose) TraceLine("  MATCH FOUND.");
    // Flushed at once, so that a reader at the other end of a pipe sees each
    // UID while the search goes on.
    std::fwrite(MessageUids[i].data(), 1, MessageUids[i].size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (rs.range == RunRange::range_first) break;
  }
  tops.Drain();
  if (!matched) QuitProgram(1);
}

}  // namespace trawlbox
