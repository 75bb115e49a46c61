#include "pop3/pop3_send.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "pop3/pop3_commands.h"
#include "pop3/pop3_sasl.h"
#include "text/ascii.h"
#include "text/codecs.h"
#include "text/limits.h"
#include "text/secret_mask.h"

namespace trawlbox {

namespace {

// Decimal with an optional sign; empty, malformed or outside the 32-bit
// range gives 0.
std::int32_t ReadNumber(std::string_view s) {
  return static_cast<std::int32_t>(
      ReadDecimal(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), {.sign = true})
          .value_or(0));
}

// The text after the first occurrence of `mark`, or all of `s` without it.
std::string_view After(std::string_view s, std::string_view mark) {
  const std::size_t pos = s.find(mark);
  return pos == std::string_view::npos ? s : s.substr(pos + mark.size());
}

// The text before the first space, or all of `s` without one.
std::string_view BeforeSpace(std::string_view s) {
  const std::size_t pos = s.find(' ');
  return pos == std::string_view::npos ? s : s.substr(0, pos);
}

bool IsPositive(std::string_view status) { return status.substr(0, 3) == "+OK"; }

// The line count of the TOP command that `label` names ("TOP 17 125"); 0
// for anything else.
std::int64_t TopCountOf(std::string_view label) {
  if (label.substr(0, 4) != "TOP ") return 0;
  return ReadDecimal(label.substr(label.rfind(' ') + 1), std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max(), {.sign = true})
      .value_or(0);
}

// "the reply to TOP 1 125", "the greeting", or "a reply" when unknown.
std::string ReplyOf(const TPOP3Send::TPending& reply) {
  if (reply.greeting) return "the greeting";
  if (reply.label.empty()) return "a reply";
  return "the reply to " + reply.label;
}

std::string During(const TPOP3Send::TPending& reply) {
  if (reply.greeting) return "during the greeting";
  if (reply.label.empty()) return "during a reply";
  return "during " + reply.label;
}

// The response code (RFC 2449) at the start of a status line's text, upper
// case, without its brackets; empty when there is none.
std::string ResponseCode(std::string_view status) {
  const std::string_view text = After(status, " ");
  const std::size_t open = text.find('[');
  if (open == std::string_view::npos || TrimView(text.substr(0, open)).find(' ') != std::string_view::npos) return {};
  const std::size_t close = text.find(']', open);
  if (close == std::string_view::npos) return {};
  return AsciiUpper(text.substr(open + 1, close - open - 1));
}

// A few plain words on a response code (RFC 2449, RFC 3206), or nothing.
std::string_view CodeWords(std::string_view code) {
  if (code == "LOGIN-DELAY") return "the server allows a new login only after a delay: try later";
  if (code == "IN-USE") return "another session holds the mailbox";
  if (code == "AUTH") return "user name or password refused";
  if (code == "SYS/TEMP") return "temporary server problem: try later";
  if (code == "SYS/PERM") return "permanent server problem";
  return {};
}

// How the reason of a refused command begins.
constexpr std::string_view kRefused = "server refused ";

// The refused line as a reason quotes it: with the words on its response
// code, if any.
std::string RefusalText(std::string_view status) {
  std::string text = status.empty() ? std::string("(an empty line)") : std::string(status);
  const std::string_view words = CodeWords(ResponseCode(status));
  if (!words.empty()) text += " (" + std::string(words) + ")";
  return text;
}

// Response codes of a login refusal that say the credentials were not the
// cause, so no other login method can succeed in their place now.
bool NoLoginCanSucceed(std::string_view status) {
  const std::string code = ResponseCode(status);
  return code == "IN-USE" || code == "LOGIN-DELAY" || code == "SYS/TEMP" || code == "SYS/PERM";
}

}  // namespace

std::optional<TScanListing> ReadScanListing(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  const auto number = ReadDecimal(line.substr(0, space), 1, std::numeric_limits<std::int32_t>::max());
  const auto size = ReadDecimal(BeforeSpace(rest), 0, std::numeric_limits<std::int64_t>::max());
  if (!number || !size) return std::nullopt;
  return TScanListing{static_cast<std::int32_t>(*number), *size};
}

TPOP3Send::TPOP3Send() {
  sock_.ConvertLineEnd = true;
  Timeout = 60000;
  TargetPort = "110";
}

TPOP3Send::~TPOP3Send() = default;

void TPOP3Send::StartOperation() {
  // Every wait of the socket from here on is this client's.
  sock_.Timeout = Timeout;
  overLimit_ = false;
  refusal_.clear();
  bearerFailure_.clear();
  failure_ = TNetError();
}

void TPOP3Send::EndBrokenReply(const TNetError& cause, bool sending) {
  TNetError f = cause;
  const std::string during = sending ? "while sending " + current_.label : During(current_);
  switch (cause.Kind) {
    case TNetFailure::timed_out:
      f.Text = "timed out after " + WaitText(Timeout) + (sending ? " " + during : " waiting for " + ReplyOf(current_));
      // The first wait of a connection: which server kept silent.
      if (current_.greeting) f.Text += " of " + TargetHost + " port " + TargetPort;
      break;
    case TNetFailure::closed_by_peer: f.Text = "connection closed by the server " + during; break;
    case TNetFailure::reset: f.Text = "connection reset by the server " + during; break;
    case TNetFailure::line_too_long: f.Text = cause.Text + " in " + ReplyOf(current_); break;
    case TNetFailure::aborted: break;  // a limit of a reply, worded by the reader
    default: f.Text = cause.Text + " " + during; break;
  }
  failure_ = f;
  broken_ = f;
  sock_.Abort(std::move(f));
  resultCode_ = 0;
}

void TPOP3Send::Refused() {
  if (current_.greeting) {
    refusal_ =
        "server greeting is not +OK: " + (resultString_.empty() ? std::string("(an empty line)") : resultString_);
    return;
  }
  refusal_ = std::string(kRefused) + (current_.label.empty() ? std::string("the command") : current_.label) + ": " +
             RefusalText(resultString_);
}

std::string TPOP3Send::FailureReason() const {
  if (!bearerFailure_.empty()) return bearerFailure_;
  return failure_.Failed() ? failure_.Text : refusal_;
}

void TPOP3Send::RewordFailure(std::string text) {
  TNetError f = broken_.Failed() ? broken_ : failure_;
  if (!f.Failed()) f.Kind = TNetFailure::system;
  f.Text = std::move(text);
  failure_ = f;
  broken_ = f;
  sock_.Abort(std::move(f));
  resultCode_ = 0;
}

bool TPOP3Send::ReadStatusLine() {
  if (inFlight_.empty()) {
    current_ = {};
  } else {
    current_ = std::move(inFlight_.front());
    inFlight_.pop_front();
  }
  if (broken_.Failed() && !sock_.Connected()) {
    // Nothing more comes on a connection that broke.
    failure_ = broken_;
    resultString_.clear();
    resultCode_ = 0;
    return false;
  }
  resultString_ = sock_.RecvLine(Timeout);
  if (sock_.LastFailure().Failed()) {
    EndBrokenReply(sock_.LastFailure());
    return false;
  }
  return true;
}

// One data line of a multi-line reply, dot-unstuffed. False at the
// terminator and on failure; a failure (socket error, or the reply passing
// its limits) ends the reply as broken.
bool TPOP3Send::ReadDataLine(std::string& line, std::size_t& charged) {
  line = sock_.RecvLine(Timeout);
  if (sock_.LastFailure().Failed()) {
    EndBrokenReply(sock_.LastFailure());
    return false;
  }
  if (line == ".") return false;
  if (!line.empty() && line.front() == '.') line.erase(0, 1);
  charged += line.size() + 2;
  if (charged > MaxReplyBytes) {
    line.clear();
    EndBrokenReply({TNetFailure::aborted, 0,
                    ReplyOf(current_) + " passed the reply size limit of " + std::to_string(MaxReplyBytes) + " bytes"});
    return false;
  }
  return true;
}

std::int32_t TPOP3Send::ReadReply() { return ReadReply(std::nullopt); }

std::int32_t TPOP3Send::ReadReply(bool MultiLine) { return ReadReply(std::optional<bool>(MultiLine)); }

std::int32_t TPOP3Send::ReadReply(std::optional<bool> multiLine) {
  StartOperation();
  fullResult_.clear();
  if (!ReadStatusLine()) return 0;
  bool positive = IsPositive(resultString_);
  if (positive && multiLine.value_or(current_.multiLine)) {
    std::size_t charged = 0;
    std::string line;
    while (ReadDataLine(line, charged)) {
      if (fullResult_.size() >= MaxReplyLines) {
        EndBrokenReply(
            {TNetFailure::aborted, 0,
             ReplyOf(current_) + " passed the line count limit of " + std::to_string(MaxReplyLines) + " lines"});
        break;
      }
      fullResult_.push_back(std::move(line));
    }
    // A broken-off reply ends with one empty line for the failed read.
    if (failure_.Failed()) fullResult_.emplace_back();
  } else if (positive) {
    const std::size_t space = resultString_.find(' ');
    fullResult_.push_back(space == std::string::npos ? resultString_ : resultString_.substr(space + 1));
  }
  if (failure_.Failed()) positive = false;
  else if (!positive) Refused();
  resultCode_ = positive ? 1 : 0;
  return resultCode_;
}

bool TPOP3Send::WriteCommand(std::string_view Command) {
  if (HoldsLineBreakOrNul(Command)) {
    StartOperation();
    refusal_ = CommandLabel(Command) + " not sent: it holds a line break or NUL";
    resultCode_ = 0;
    resultString_.clear();
    fullResult_.clear();
    return false;
  }
  std::string text;
  text.reserve(Command.size() + 2);
  text.append(Command).append("\r\n");
  return WriteText(text, {Pending(Command)});
}

TPOP3Send::TPending TPOP3Send::Pending(std::string_view command) {
  return {CommandLabel(command), MultiLineReply(command), false};
}

// Queues command lines as they are (the socket writes them while the
// replies are read); a failure closes the connection. `pending` are the
// replies owed for the commands in `text`, in order.
bool TPOP3Send::WriteText(std::string_view text, std::vector<TPending> pending) {
  StartOperation();
  if (broken_.Failed() && !sock_.Connected()) {
    failure_ = broken_;
  } else {
    sock_.QueueSend(text);
    if (sock_.LastFailure().Failed()) {
      current_ = pending.empty() ? TPending() : pending.front();
      EndBrokenReply(sock_.LastFailure(), true);
    }
  }
  if (failure_.Failed()) {
    resultCode_ = 0;
    resultString_.clear();
    fullResult_.clear();
    return false;
  }
  for (TPending& reply : pending) inFlight_.push_back(std::move(reply));
  return true;
}

bool TPOP3Send::SendCommand(std::string_view Command) {
  if (!WriteCommand(Command)) return false;
  return ReadReply() == 1;
}

bool TPOP3Send::ConnectServer() {
  statCount_ = 0;
  statSize_ = 0;
  broken_ = TNetError();
  utf8Mode_ = TUtf8Mode::not_offered;
  utf8Refusal_.clear();
  StartOperation();
  inFlight_.clear();
  current_ = {};
  pipeliningBeforeLogin_ = false;
  capaInFlight_ = false;
  sentBehindLogin_.clear();
  sock_.CloseSocket();
  sock_.Purge();
  sock_.Bind(IPInterface, "0");
  if (!sock_.LastFailure().Failed()) sock_.Connect(TargetHost, TargetPort);
  if (!sock_.LastFailure().Failed() && FullSSL) sock_.TlsHandshake(TargetHost);
  if (sock_.LastFailure().Failed()) {
    failure_ = sock_.LastFailure();
    broken_ = failure_;
    sock_.Abort();
    return false;
  }
  inFlight_.push_back({{}, false, true});
  return true;
}

void TPOP3Send::TakeTimeStamp() {
  const std::size_t open = resultString_.find('<');
  if (open == std::string::npos) return;
  const std::string_view a = std::string_view(resultString_).substr(open + 1);
  const std::size_t close = a.find('>');
  const std::string_view b = TrimView(close == std::string_view::npos ? a : a.substr(0, close));
  if (b != a) timeStamp_ = "<" + std::string(b) + ">";
}

std::string TPOP3Send::LookupCapability(std::string_view Keyword) const {
  const std::string key = AsciiUpper(Keyword);
  for (const std::string& line : capabilityList_) {
    if (StartsWithUpper(line, key)) return line;
  }
  return std::string();
}

bool TPOP3Send::HasCapability(std::string_view Keyword) const {
  for (const std::string& line : capabilityList_) {
    if (EqualsIgnoreAsciiCase(line, Keyword)) return true;
  }
  return false;
}

bool TPOP3Send::QueryCapabilities(const std::vector<std::string_view>& then) {
  capabilityList_.clear();
  std::string text = "CAPA\r\n";
  std::vector<TPending> pending = {Pending("CAPA")};
  for (const std::string_view command : then) {
    text.append(command).append("\r\n");
    pending.push_back(Pending(command));
  }
  return WriteText(text, std::move(pending)) && ReadCapabilities();
}

bool TPOP3Send::ReadCapabilities() {
  capabilityList_.clear();
  const bool ok = ReadReply() == 1;
  if (ok) capabilityList_ = fullResult_;
  return ok;
}

bool TPOP3Send::UpgradeToTls() {
  if (!SendCommand("STLS")) return false;
  // Bytes that came behind the STLS reply did not come through TLS.
  sock_.Purge();
  sock_.TlsHandshake(TargetHost);
  if (!sock_.LastFailure().Failed()) return true;
  failure_ = sock_.LastFailure();
  failure_.Text = "after STLS, " + failure_.Text;
  broken_ = failure_;
  return false;
}

bool TPOP3Send::AuthenticateApop() {
  RegisterSecret(Password);
  const std::string digest = LowerHex(Md5Digest(timeStamp_ + Password));
  return SendCommand("APOP " + UserName + " " + digest);
}

bool TPOP3Send::LoginFlightFits() const {
  return HasCapability("PIPELINING") && HasCapability("UIDL") && HasCapability("TOP") && !ListsUtf8();
}

bool TPOP3Send::UserPassInFlight() const {
  const bool userPass = AuthType != TPOP3AuthType::POP3AuthBearer && AuthType != TPOP3AuthType::POP3AuthAPOP &&
                        (timeStamp_.empty() || AuthType == TPOP3AuthType::POP3AuthLogin);
  return userPass && !HoldsLineBreakOrNul(UserName) && !HoldsLineBreakOrNul(Password);
}

void TPOP3Send::TakeCapabilitiesBeforeLogin() {
  pipeliningBeforeLogin_ = HasCapability("PIPELINING");
  if (sock_.TlsActive() && FlightLearned) FlightLearned(LoginFlightFits());
}

bool TPOP3Send::AuthenticateUserPass(bool withBehind) {
  RegisterSecret(Password);
  // A command that cannot be sent is refused as it would be one at a time.
  if (!capaInFlight_ && (!pipeliningBeforeLogin_ || HoldsLineBreakOrNul(UserName) || HoldsLineBreakOrNul(Password))) {
    if (!SendCommand("USER " + UserName)) return false;
    return SendCommand("PASS " + Password);
  }
  // One flight: the CAPA before login when it goes in it, USER, PASS and
  // what goes behind them.
  std::vector<std::string> behind;
  if (withBehind && BehindLogin && (capaInFlight_ || (HasCapability("UIDL") && HasCapability("TOP"))))
    behind = BehindLogin();
  // The commands behind go all or none, so no reply is owed out of turn.
  if (std::any_of(behind.begin(), behind.end(), HoldsLineBreakOrNul)) behind.clear();
  std::vector<std::string> flight;
  if (capaInFlight_) flight.emplace_back("CAPA");
  flight.insert(flight.end(), {"USER " + UserName, "PASS " + Password});
  flight.insert(flight.end(), behind.begin(), behind.end());
  std::string text;
  std::vector<TPending> pending;
  for (const std::string& command : flight) {
    text.append(command).append("\r\n");
    pending.push_back(Pending(command));
  }
  if (!WriteText(text, std::move(pending))) return false;
  sentBehindLogin_ = std::move(behind);
  if (capaInFlight_) {
    // Read as a CAPA alone is: a refusal only means no capabilities.
    if (!ReadCapabilities() && ConnectionLost()) return false;
    TakeCapabilitiesBeforeLogin();
  }
  if (ReadReply() == 1) {
    if (ReadReply() == 1) return true;
    return DropRepliesOwed(sentBehindLogin_.size());
  }
  return DropRepliesOwed(1 + sentBehindLogin_.size());
}

// After a refused login the replies to the `count` commands sent behind it
// are read and dropped: the refusal is why the login failed, also when the
// server ends the connection after it.
bool TPOP3Send::DropRepliesOwed(std::size_t count) {
  if (ConnectionLost()) return false;
  const std::string status = resultString_;
  const std::string refusal = refusal_;
  for (std::size_t i = 0; i < count && !ConnectionLost(); ++i) ReadReply();
  resultString_ = status;
  refusal_ = refusal;
  failure_ = TNetError();
  resultCode_ = 0;
  fullResult_.clear();
  return false;
}

bool TPOP3Send::EnableUtf8IfOffered() {
  if (utf8Mode_ != TUtf8Mode::not_offered || !ListsUtf8()) return true;
  if (SendCommand("UTF8")) {
    utf8Mode_ = TUtf8Mode::enabled;
    return true;
  }
  if (ConnectionLost()) return false;
  utf8Mode_ = TUtf8Mode::refused;
  utf8Refusal_ = resultString_;
  return true;
}

bool TPOP3Send::ListsUtf8() const {
  for (const std::string& line : capabilityList_) {
    if (EqualsIgnoreAsciiCase(BeforeSpace(line), "UTF8")) return true;
  }
  return false;
}

// The capability query of a fresh connection and, when asked for and
// offered, the STLS upgrade with a second query. False only when the upgrade
// failed. With `inFlight` (on TLS from the first byte) or `askAfterUpgrade`
// (after STLS) and FlightRemembered, the query that precedes the login goes
// in the login's flight instead.
bool TPOP3Send::SecureIfOffered(bool inFlight, bool askAfterUpgrade) {
  pipeliningBeforeLogin_ = false;
  capaInFlight_ = false;
  capabilityList_.clear();
  if (inFlight) {
    capaInFlight_ = true;
    return true;
  }
  if (QueryCapabilities() && AutoTLS && !LookupCapability("STLS").empty()) {
    if (!UpgradeToTls()) return false;
    capabilityList_.clear();
    if (askAfterUpgrade && FlightRemembered && FlightRemembered()) {
      capaInFlight_ = true;
      return true;
    }
    QueryCapabilities();
  }
  TakeCapabilitiesBeforeLogin();
  return true;
}

namespace {

// Whether `refusal` ("server refused USER u: ...") quotes the same line as
// the APOP refusal.
bool SameRefusal(std::string_view refusal, const TPOP3Send::TApopOutcome& apop) {
  const std::string tail = ": " + RefusalText(apop.status);
  return apop.refused && refusal.substr(0, kRefused.size()) == kRefused &&
         refusal.size() > kRefused.size() + tail.size() && refusal.substr(refusal.size() - tail.size()) == tail;
}

}  // namespace

void TPOP3Send::BlameAfterApop(const TApopOutcome& apop) {
  const std::string remark = "; after APOP " + apop.text;
  if (failure_.Failed()) {
    failure_.Text += remark;
  } else if (refusal_.empty()) {
    refusal_ = apop.reason;
  } else if (SameRefusal(refusal_, apop)) {
    refusal_ = "server refused APOP and " + refusal_.substr(kRefused.size());
  } else {
    refusal_ += remark;
  }
}

bool TPOP3Send::OpenSession() {
  timeStamp_.clear();
  if (!ConnectServer()) return false;
  // Asked while the greeting is on its way.
  const bool remembered = FullSSL && sock_.TlsActive() && FlightRemembered && FlightRemembered();
  if (ReadReply() != 1) return false;
  TakeTimeStamp();
  const bool userPass = UserPassInFlight();
  if (!SecureIfOffered(remembered && userPass, userPass) || !EnableUtf8IfOffered()) return false;
  if (AuthType == TPOP3AuthType::POP3AuthBearer) return AuthenticateBearer();
  if (timeStamp_.empty() || AuthType == TPOP3AuthType::POP3AuthLogin)
    return AuthType != TPOP3AuthType::POP3AuthAPOP && AuthenticateUserPass(true);

  if (AuthenticateApop()) return true;
  // What became of APOP, kept for the reason of whatever ends the login.
  TApopOutcome apop;
  apop.refused = !ConnectionLost();
  apop.status = apop.refused ? resultString_ : std::string();
  apop.reason = FailureReason();
  apop.text = apop.refused ? "was refused: " + RefusalText(resultString_) : "failed: " + failure_.Text;
  if (apop.refused && NoLoginCanSucceed(resultString_)) {
    // The server holds back every login for now, whatever its method: a
    // USER/PASS retry would only count as one more failed login.
    refusal_ += "; USER/PASS not tried, as that response code refuses any login for now";
    return false;
  }
  // The retry goes over a fresh connection, which the time stamp of the
  // first greeting still serves.
  const bool reconnected =
      ConnectServer() && ReadReply() == 1 && (!AutoTLS || SecureIfOffered(false, false)) && EnableUtf8IfOffered();
  if (reconnected && AuthType != TPOP3AuthType::POP3AuthAPOP && AuthenticateUserPass()) return true;
  if (reconnected && AuthType == TPOP3AuthType::POP3AuthAPOP) StartOperation();
  BlameAfterApop(apop);
  return false;
}

bool TPOP3Send::CloseSession() {
  const bool ok = SendCommand("QUIT");
  sock_.CloseSocket();
  return ok;
}

bool TPOP3Send::CloseSessionUnanswered() {
  bool ok = WriteCommand("QUIT");
  if (ok) {
    sock_.Flush();
    if (sock_.LastFailure().Failed()) {
      current_ = Pending("QUIT");
      EndBrokenReply(sock_.LastFailure(), true);
      ok = false;
    }
  }
  sock_.CloseSocket();
  return ok;
}

bool TPOP3Send::QueryStatus() {
  if (!SendCommand("STAT")) return false;
  const std::string_view s = After(resultString_, "+OK ");
  const std::size_t space = s.find(' ');
  const std::string_view count = space == std::string_view::npos ? s : s.substr(0, space);
  const std::string_view size = space == std::string_view::npos ? s : s.substr(space + 1);
  statCount_ = ReadNumber(TrimView(count));
  statSize_ = ReadNumber(TrimView(size));
  return true;
}

bool TPOP3Send::ListSizes(std::int32_t MessageNumber) {
  const bool ok = MessageNumber == 0 ? SendCommand("LIST") : SendCommand("LIST " + std::to_string(MessageNumber));
  listSize_ = 0;
  if (!ok) return false;
  if (MessageNumber != 0) {
    const std::string_view s = After(resultString_, "+OK ");
    listSize_ = ReadNumber(BeforeSpace(After(s, " ")));
    return true;
  }
  // Summed wide and held at the 32-bit ends, so a huge listing cannot wrap.
  std::int64_t total = 0;
  for (const std::string& line : fullResult_) total += ReadNumber(BeforeSpace(After(line, " ")));
  if (total > std::numeric_limits<std::int32_t>::max()) total = std::numeric_limits<std::int32_t>::max();
  if (total < std::numeric_limits<std::int32_t>::min()) total = std::numeric_limits<std::int32_t>::min();
  listSize_ = static_cast<std::int32_t>(total);
  return true;
}

bool TPOP3Send::FetchMessage(std::int32_t MessageNumber) {
  return SendCommand("RETR " + std::to_string(MessageNumber));
}

bool TPOP3Send::FetchMessageToStream(std::int32_t MessageNumber, TByteStream& Stream) {
  fullResult_.clear();
  Stream.Clear();
  if (!WriteCommand("RETR " + std::to_string(MessageNumber))) return false;
  StartOperation();
  if (!ReadStatusLine()) return false;
  bool positive = IsPositive(resultString_);
  if (positive) {
    std::size_t charged = 0;
    std::string line;
    while (ReadDataLine(line, charged)) {
      Stream.Write(line);
      Stream.Write("\r\n");
    }
    // The failed read stands as one empty line; the transfer is not whole.
    if (failure_.Failed()) Stream.Write("\r\n");
  }
  if (failure_.Failed()) positive = false;
  else if (!positive) Refused();
  resultCode_ = positive ? 1 : 0;
  return positive;
}

bool TPOP3Send::DeleteMessage(std::int32_t MessageNumber) {
  return SendCommand("DELE " + std::to_string(MessageNumber));
}

bool TPOP3Send::FetchTop(std::int32_t MessageNumber, std::int32_t LineCount) {
  return SendTop(MessageNumber, LineCount) && ReadTopReply();
}

bool TPOP3Send::SendTop(std::int32_t MessageNumber, std::int32_t LineCount) {
  return WriteCommand("TOP " + std::to_string(MessageNumber) + " " + std::to_string(LineCount));
}

bool TPOP3Send::SendTops(const std::vector<std::int32_t>& MessageNumbers, std::int32_t LineCount) {
  const std::string count = " " + std::to_string(LineCount);
  std::string text;
  std::vector<TPending> pending;
  text.reserve(MessageNumbers.size() * (count.size() + 18));
  pending.reserve(MessageNumbers.size());
  for (const std::int32_t number : MessageNumbers) {
    pending.push_back(Pending("TOP " + std::to_string(number) + count));
    text.append(pending.back().label).append("\r\n");
  }
  return WriteText(text, std::move(pending));
}

bool TPOP3Send::ReadTopReply() {
  StartOperation();
  fullResult_.clear();
  if (!ReadStatusLine()) return false;
  if (!IsPositive(resultString_)) {
    Refused();
    resultCode_ = 0;
    return false;
  }
  const std::int64_t bodyLines = TopCountOf(current_.label);
  std::int64_t bodyKept = 0;
  bool inHeader = true;
  std::size_t kept = 0;  // bytes kept, line ends counted as two
  std::size_t read = 0;  // bytes read
  std::string limit;     // the limit of what is kept that the reply passed
  const auto pass = [&](std::string words) {
    if (limit.empty()) limit = std::move(words);
    TStringList().swap(fullResult_);
  };
  // The reply breaks off: what broke it, after the limit it passed.
  const auto broken = [&](const TNetError& cause) {
    EndBrokenReply(cause);
    if (!limit.empty()) failure_.Text = limit + "; then " + failure_.Text;
    broken_ = failure_;
  };
  const auto tooMuch = [&] {
    broken({TNetFailure::aborted, 0,
            ReplyOf(current_) + " passed the limit of " + std::to_string(MaxTopReplyBytes) +
                " bytes read of one TOP reply"});
  };
  std::string line;
  while (!failure_.Failed()) {
    line = sock_.RecvLine(Timeout);
    if (sock_.LastFailure().Kind == TNetFailure::line_too_long) {
      pass(sock_.LastFailure().Text + " in " + ReplyOf(current_));
      std::size_t skipped = 0;
      // A skip may pass its bound by up to one read: `read` is checked
      // again, so the next skip never gets a bound below zero.
      if (sock_.SkipLine(Timeout, skipped, read < MaxTopReplyBytes ? MaxTopReplyBytes - read : 0)) {
        read += skipped + 2;
        if (read <= MaxTopReplyBytes) continue;
        tooMuch();
        break;
      }
      if (sock_.LastFailure().Kind == TNetFailure::line_too_long) tooMuch();
      else broken(sock_.LastFailure());
      break;
    }
    if (sock_.LastFailure().Failed()) {
      broken(sock_.LastFailure());
      break;
    }
    if (line == ".") break;
    if (!line.empty() && line.front() == '.') line.erase(0, 1);
    read += line.size() + 2;
    if (read > MaxTopReplyBytes) {
      tooMuch();
      break;
    }
    if (!limit.empty() || !(inHeader || bodyKept < bodyLines)) continue;
    if (!inHeader) ++bodyKept;
    else if (line.empty()) inHeader = false;
    kept += line.size() + 2;
    if (kept > MaxReplyBytes) {
      pass(ReplyOf(current_) + " passed the reply size limit of " + std::to_string(MaxReplyBytes) + " bytes");
    } else if (fullResult_.size() >= MaxReplyLines) {
      pass(ReplyOf(current_) + " passed the line count limit of " + std::to_string(MaxReplyLines) + " lines");
    } else {
      fullResult_.push_back(std::move(line));
    }
  }
  if (failure_.Failed()) {
    // A broken-off reply ends with one empty line for the failed read.
    fullResult_.emplace_back();
    return false;
  }
  if (!limit.empty()) {
    overLimit_ = true;
    refusal_ = std::move(limit);
    resultCode_ = 0;
    return false;
  }
  resultCode_ = 1;
  return true;
}

bool TPOP3Send::ListUniqueIds(std::int32_t MessageNumber) {
  return MessageNumber == 0 ? SendCommand("UIDL") : SendCommand("UIDL " + std::to_string(MessageNumber));
}

bool TPOP3Send::ListMailbox(bool WithSizes, bool Pipelined, TMailboxListing& Listing, bool SentAhead,
                            const std::function<void(TStringList& uidLines)>& TakeUids) {
  Listing = {};
  if (!WithSizes || !Pipelined) {
    if (SentAhead ? ReadReply() != 1 : !ListUniqueIds(0)) return false;
    TakeFullResult(Listing.uidLines);
  } else {
    if (!SentAhead && !WriteText("UIDL\r\nLIST\r\n", {Pending("UIDL"), Pending("LIST")})) return false;
    if (ReadReply() != 1) {
      // UIDL's outcome is what the caller reports; LIST's reply is read
      // past, unless the connection is gone.
      const TNetError failure = failure_;
      const std::string refusal = refusal_;
      const std::string status = resultString_;
      if (!failure.Failed()) ReadReply();
      failure_ = failure;
      refusal_ = refusal;
      resultString_ = status;
      resultCode_ = 0;
      fullResult_.clear();
      return false;
    }
    TakeFullResult(Listing.uidLines);
  }
  if (TakeUids) TakeUids(Listing.uidLines);
  if (!WithSizes) return true;
  const bool listed = Pipelined ? ReadReply() == 1 : SendCommand("LIST");
  if (listed) {
    TakeFullResult(Listing.sizeLines);
    Listing.sizesRead = true;
  } else {
    Listing.sizeFailure = FailureReason();
  }
  return true;
}

bool TPOP3Send::ResetDeletions() { return SendCommand("RSET"); }

bool TPOP3Send::KeepAlive() { return SendCommand("NOOP"); }

namespace {

// RFC 2449: a command line holds at most 255 octets, CR LF included.
constexpr std::size_t kMaxCommandOctets = 255;

// A server challenge ("+" and base64), as opposed to "+OK".
bool IsContinuation(std::string_view line) { return !line.empty() && line.front() == '+' && !IsPositive(line); }

bool HoldsControlByte(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

bool TPOP3Send::FailBearer(std::string text) {
  bearerFailure_ = MaskSecrets(text);
  return false;
}

bool TPOP3Send::AuthenticateBearer() {
  RegisterSecret(Password);
  bearerFailure_.clear();
  std::string sasl;
  for (const std::string& line : capabilityList_) {
    if (IsSaslCapability(line)) {
      sasl = line;
      break;
    }
  }
  const TSaslMechanism mech = ChooseBearerMechanism(sasl);
  if (mech == TSaslMechanism::SM_NONE) {
    const std::string offered = OfferedMechanisms(sasl);
    return FailBearer("the server offers no OAUTHBEARER or XOAUTH2 login (SASL mechanisms offered: " +
                      (offered.empty() ? std::string("none") : offered) + ")");
  }
  // 0x01 separates the fields of the client response.
  if (HoldsControlByte(Password) || UserName.find('\x01') != std::string::npos)
    return FailBearer("the token or the user name holds a control character");

  const std::string name(SaslMechanismName(mech));
  // The server's last line, or what became of the connection.
  const auto refused = [&](const std::string& detail) {
    if (ConnectionLost()) return FailBearer(name + " login" + detail + ": " + failure_.Text);
    return FailBearer(name + " login refused" + detail + ": " + resultString_);
  };
  const std::string response = Base64Encode(mech == TSaslMechanism::SM_OAUTHBEARER
                                                ? OAuthBearerMessage(UserName, Password, TargetHost, TargetPort)
                                                : XOAuth2Message(UserName, Password));
  RegisterSecretForm(response);
  const std::string auth = "AUTH " + name;
  if (auth.size() + 1 + response.size() + 2 <= kMaxCommandOctets) {
    if (!WriteCommand(auth + " " + response)) return refused("");
  } else {
    if (!WriteCommand(auth)) return refused("");
    ReadReply();
    if (!IsContinuation(resultString_)) return refused("");
    if (!WriteCommand(response)) return refused("");
  }
  if (ReadReply() == 1) return true;
  if (!IsContinuation(resultString_)) return refused("");

  // The server's error, then its final reply to our answer.
  const TSaslError error = ReadSaslError(resultString_);
  std::string fields;
  if (!error.status.empty()) fields += "status " + error.status;
  if (!error.scope.empty()) fields += (fields.empty() ? "" : ", ") + std::string("scope ") + error.scope;
  const std::string detail = fields.empty() ? std::string() : " (" + fields + ")";
  if (!WriteCommand(SaslErrorAnswer(mech))) return refused(detail);
  if (ReadReply() == 1) return true;
  const bool result = refused(detail);
  // Anything but a status line here would leave the exchange open.
  if (IsContinuation(resultString_)) {
    broken_ = {TNetFailure::system, EPROTO, "the server went on with the " + name + " exchange"};
    sock_.Abort(broken_);
  }
  return result;
}

}  // namespace trawlbox
