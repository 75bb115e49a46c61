#include "pop3/pop3_send.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "pop3/pop3_sasl.h"
#include "text/ascii.h"
#include "text/codecs.h"
#include "text/limits.h"

namespace trawlbox {

namespace {

// Decimal with an optional sign; empty, malformed or outside the 32-bit
// range gives 0.
std::int32_t ReadNumber(std::string_view s) {
  return static_cast<std::int32_t>(ReadDecimal(s, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), {.sign = true})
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

}  // namespace

TPOP3Send::TPOP3Send() {
  sock_.ConvertLineEnd = true;
  Timeout = 60000;
  TargetPort = "110";
}

TPOP3Send::~TPOP3Send() = default;

// One data line of a multi-line reply, dot-unstuffed. False at the
// terminator and on failure; a failure (socket error, or the reply passing
// its limits) leaves the socket closed with a non-zero error code.
bool TPOP3Send::ReadDataLine(std::string& line, std::size_t& charged) {
  line = sock_.RecvLine(Timeout);
  if (sock_.LastError() != 0) return false;
  if (line == ".") return false;
  if (!line.empty() && line.front() == '.') line.erase(0, 1);
  charged += line.size() + 2;
  if (charged > MaxReplyBytes) {
    line.clear();
    sock_.Abort(kErrTooLong);
    return false;
  }
  return true;
}

std::int32_t TPOP3Send::ReadReply(bool MultiLine) {
  fullResult_.clear();
  resultString_ = sock_.RecvLine(Timeout);
  bool positive = sock_.LastError() == 0 && IsPositive(resultString_);
  if (positive && MultiLine) {
    std::size_t charged = 0;
    std::string line;
    while (ReadDataLine(line, charged)) {
      if (fullResult_.size() >= MaxReplyLines) {
        sock_.Abort(kErrTooLong);
        break;
      }
      fullResult_.push_back(std::move(line));
    }
    // A broken-off reply ends with one empty line for the failed read.
    if (sock_.LastError() != 0) fullResult_.emplace_back();
  } else if (positive) {
    const std::size_t space = resultString_.find(' ');
    fullResult_.push_back(space == std::string::npos ? resultString_ : resultString_.substr(space + 1));
  }
  if (sock_.LastError() != 0) {
    positive = false;
    // Whatever is left of this reply must never be read as the next one.
    if (sock_.Connected()) sock_.Abort(sock_.LastError());
  }
  resultCode_ = positive ? 1 : 0;
  return resultCode_;
}

bool TPOP3Send::WriteCommand(std::string_view Command) {
  if (Command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    resultCode_ = 0;
    resultString_.clear();
    fullResult_.clear();
    return false;
  }
  std::string text;
  text.reserve(Command.size() + 2);
  text.append(Command).append("\r\n");
  return WriteText(text);
}

// Sends command lines as they are; a failure closes the connection.
bool TPOP3Send::WriteText(std::string_view text) {
  sock_.Timeout = Timeout;
  sock_.SendString(text);
  if (sock_.LastError() != 0) {
    resultCode_ = 0;
    resultString_.clear();
    fullResult_.clear();
    if (sock_.Connected()) sock_.Abort(sock_.LastError());
    return false;
  }
  return true;
}

bool TPOP3Send::SendCommand(std::string_view Command, bool MultiLine) {
  if (!WriteCommand(Command)) return false;
  return ReadReply(MultiLine) == 1;
}

bool TPOP3Send::ConnectServer() {
  statCount_ = 0;
  statSize_ = 0;
  sock_.CloseSocket();
  sock_.Purge();
  sock_.Bind(IPInterface, "0");
  if (sock_.LastError() == 0) sock_.Connect(TargetHost, TargetPort);
  if (sock_.LastError() == 0 && FullSSL) {
    sock_.Timeout = Timeout;
    sock_.TlsHandshake(TargetHost);
  }
  return sock_.LastError() == 0;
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

bool TPOP3Send::QueryCapabilities() {
  capabilityList_.clear();
  const bool ok = SendCommand("CAPA", true);
  if (ok) capabilityList_ = fullResult_;
  return ok;
}

bool TPOP3Send::UpgradeToTls() {
  if (!SendCommand("STLS", false)) return false;
  // Bytes that came behind the STLS reply did not come through TLS.
  sock_.Purge();
  sock_.Timeout = Timeout;
  sock_.TlsHandshake(TargetHost);
  return sock_.LastError() == 0;
}

bool TPOP3Send::AuthenticateApop() {
  const std::string digest = LowerHex(Md5Digest(timeStamp_ + Password));
  return SendCommand("APOP " + UserName + " " + digest, false);
}

bool TPOP3Send::AuthenticateUserPass() {
  if (!SendCommand("USER " + UserName, false)) return false;
  return SendCommand("PASS " + Password, false);
}

// The capability query of a fresh connection and, when asked for and
// offered, the STLS upgrade with a second query. False only when the upgrade
// failed.
bool TPOP3Send::SecureIfOffered() {
  if (QueryCapabilities() && AutoTLS && !LookupCapability("STLS").empty()) {
    if (!UpgradeToTls()) return false;
    QueryCapabilities();
  }
  return true;
}

bool TPOP3Send::OpenSession() {
  bool result = false;
  timeStamp_.clear();
  if (!ConnectServer()) return false;
  if (ReadReply(false) != 1) return false;
  TakeTimeStamp();
  if (!SecureIfOffered()) return false;
  if (AuthType == TPOP3AuthType::POP3AuthBearer) return AuthenticateBearer();
  if (!timeStamp_.empty() && AuthType != TPOP3AuthType::POP3AuthLogin) {
    result = AuthenticateApop();
    if (!result) {
      if (!ConnectServer()) return false;
      if (ReadReply(false) != 1) return false;
      if (AutoTLS && !SecureIfOffered()) return false;
    }
  }
  if (!result && AuthType != TPOP3AuthType::POP3AuthAPOP) result = AuthenticateUserPass();
  return result;
}

bool TPOP3Send::CloseSession() {
  const bool ok = SendCommand("QUIT", false);
  sock_.CloseSocket();
  return ok;
}

bool TPOP3Send::QueryStatus() {
  if (!SendCommand("STAT", false)) return false;
  const std::string_view s = After(resultString_, "+OK ");
  const std::size_t space = s.find(' ');
  const std::string_view count = space == std::string_view::npos ? s : s.substr(0, space);
  const std::string_view size = space == std::string_view::npos ? s : s.substr(space + 1);
  statCount_ = ReadNumber(TrimView(count));
  statSize_ = ReadNumber(TrimView(size));
  return true;
}

bool TPOP3Send::ListSizes(std::int32_t MessageNumber) {
  const bool ok = MessageNumber == 0 ? SendCommand("LIST", true)
                                     : SendCommand("LIST " + std::to_string(MessageNumber), false);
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
  return SendCommand("RETR " + std::to_string(MessageNumber), true);
}

bool TPOP3Send::FetchMessageToStream(std::int32_t MessageNumber, TByteStream& Stream) {
  fullResult_.clear();
  Stream.Clear();
  if (!WriteCommand("RETR " + std::to_string(MessageNumber))) return false;
  resultString_ = sock_.RecvLine(Timeout);
  bool positive = sock_.LastError() == 0 && IsPositive(resultString_);
  if (positive) {
    std::size_t charged = 0;
    std::string line;
    while (ReadDataLine(line, charged)) {
      Stream.Write(line);
      Stream.Write("\r\n");
    }
    // The failed read stands as one empty line; the transfer is not whole.
    if (sock_.LastError() != 0) Stream.Write("\r\n");
  }
  if (sock_.LastError() != 0) {
    positive = false;
    if (sock_.Connected()) sock_.Abort(sock_.LastError());
  }
  resultCode_ = positive ? 1 : 0;
  return positive;
}

bool TPOP3Send::DeleteMessage(std::int32_t MessageNumber) {
  return SendCommand("DELE " + std::to_string(MessageNumber), false);
}

bool TPOP3Send::FetchTop(std::int32_t MessageNumber, std::int32_t LineCount) {
  return SendTop(MessageNumber, LineCount) && ReadTopReply();
}

bool TPOP3Send::SendTop(std::int32_t MessageNumber, std::int32_t LineCount) {
  return WriteCommand("TOP " + std::to_string(MessageNumber) + " " + std::to_string(LineCount));
}

bool TPOP3Send::SendTops(const std::vector<std::int32_t>& MessageNumbers, std::int32_t LineCount) {
  const std::string tail = " " + std::to_string(LineCount) + "\r\n";
  std::string text;
  text.reserve(MessageNumbers.size() * (tail.size() + 16));
  for (const std::int32_t number : MessageNumbers) text.append("TOP ").append(std::to_string(number)).append(tail);
  return WriteText(text);
}

bool TPOP3Send::ReadTopReply() { return ReadReply(true) == 1; }

bool TPOP3Send::ListUniqueIds(std::int32_t MessageNumber) {
  return MessageNumber == 0 ? SendCommand("UIDL", true)
                            : SendCommand("UIDL " + std::to_string(MessageNumber), false);
}

bool TPOP3Send::ResetDeletions() { return SendCommand("RSET", false); }

bool TPOP3Send::KeepAlive() { return SendCommand("NOOP", false); }

namespace {

// RFC 2449: a command line holds at most 255 octets, CR LF included.
constexpr std::size_t kMaxCommandOctets = 255;

// A server challenge ("+" and base64), as opposed to "+OK".
bool IsContinuation(std::string_view line) { return !line.empty() && line.front() == '+' && !IsPositive(line); }

// `text` with every occurrence of `secret` masked.
std::string Masked(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "********");
  return text;
}

bool HoldsControlByte(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

bool TPOP3Send::FailBearer(std::string text) {
  bearerFailure_ = Masked(std::move(text), Password);
  return false;
}

bool TPOP3Send::AuthenticateBearer() {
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
    if (sock_.LastError() != 0)
      return FailBearer(name + " login" + detail + ": connection failed (error " + std::to_string(sock_.LastError()) +
                        ")");
    return FailBearer(name + " login refused" + detail + ": " + resultString_);
  };
  const std::string response = Base64Encode(mech == TSaslMechanism::SM_OAUTHBEARER
                                                ? OAuthBearerMessage(UserName, Password, TargetHost, TargetPort)
                                                : XOAuth2Message(UserName, Password));
  const std::string auth = "AUTH " + name;
  if (auth.size() + 1 + response.size() + 2 <= kMaxCommandOctets) {
    if (!WriteCommand(auth + " " + response)) return refused("");
  } else {
    if (!WriteCommand(auth)) return refused("");
    ReadReply(false);
    if (!IsContinuation(resultString_)) return refused("");
    if (!WriteCommand(response)) return refused("");
  }
  if (ReadReply(false) == 1) return true;
  if (!IsContinuation(resultString_)) return refused("");

  // The server's error, then its final reply to our answer.
  const TSaslError error = ReadSaslError(resultString_);
  std::string fields;
  if (!error.status.empty()) fields += "status " + error.status;
  if (!error.scope.empty()) fields += (fields.empty() ? "" : ", ") + std::string("scope ") + error.scope;
  const std::string detail = fields.empty() ? std::string() : " (" + fields + ")";
  if (!WriteCommand(SaslErrorAnswer(mech))) return refused(detail);
  if (ReadReply(false) == 1) return true;
  const bool result = refused(detail);
  // Anything but a status line here would leave the exchange open.
  if (IsContinuation(resultString_)) sock_.Abort(EPROTO);
  return result;
}

}  // namespace trawlbox
