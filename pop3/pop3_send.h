// The POP3 client (RFC 1939, CAPA of RFC 2449, STLS of RFC 2595).
//
// One object holds one connection. Every operation returns its outcome as a
// Boolean (and ResultCode); nothing throws or prints. ResultString is the
// last status line as received, FullResult the data of the last reply.
//
// Why an operation failed is kept until the next one: LastFailure() for a
// failure of the connection (its kind, errno and a text naming the command
// whose reply it broke, "TOP 17 125", or the connect / TLS step), and
// FailureReason() for any failure in plain words, a refusal included (the
// command, the server's line as received, and a few words on the response
// codes of RFC 2449 / RFC 3206). No text ever holds the password or the
// APOP digest: PASS and APOP are named by their keyword alone, and the
// login registers the password and the SASL client response with the mask
// of text/secret_mask.h, which every reason line and trace passes.
//
// Usage: set TargetHost, TargetPort, UserName, Password, AuthType and AutoTLS
// or FullSSL; OpenSession(); QueryCapabilities(); mailbox commands;
// CloseSession().
//
// Safety rules of this client:
// - A command holding CR, LF or NUL is refused (nothing is sent).
// - Bytes buffered behind the STLS reply are dropped before the handshake.
// - A reply fails when a line passes the socket's MaxLineBytes or its data
//   pass MaxReplyBytes / MaxReplyLines (defaults in text/limits.h); a TOP
//   reply keeps only what TOP asked for, and one that passes a limit is
//   read to its end and dropped, so the session goes on (ReadTopReply).
// - Any failure inside a reply (time-out, closed connection, a limit)
//   closes the socket, so no later command can read the rest of that reply
//   as its own; every later operation on it fails with that same failure
//   until ConnectServer starts anew. A reply that passed a limit of this
//   client ends the connection as TNetFailure::aborted, its text naming the
//   limit.
//
// Replies are read by ReadReply alone and commands written by WriteCommand
// alone, so that commands can be sent ahead of reading their replies. With a
// server that announces PIPELINING, SendTop (or SendTops) and ReadTopReply
// split FetchTop in two: TOP commands go out ahead, their replies are read
// back in order. The
// caller keeps the count of commands in flight; a failed send closes the
// connection (as any failure inside a reply does), so every reply still in
// flight then reads as a failure (ConnectionLost()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_client.h"
#include "net/net_error.h"
#include "net/tcp_socket.h"
#include "text/byte_stream.h"
#include "text/limits.h"
#include "text/string_list.h"

namespace trawlbox {

enum class TPOP3AuthType : std::uint8_t {
  // APOP when the greeting has a time stamp, else (or when refused) USER/PASS;
  // not after a refusal whose response code is IN-USE, LOGIN-DELAY, SYS/TEMP
  // or SYS/PERM, which no other method can overcome
  POP3AuthAll,
  POP3AuthLogin,  // USER/PASS only
  POP3AuthAPOP,   // APOP only
  // SASL (AUTH) with Password as an OAuth 2.0 bearer token: OAUTHBEARER, or
  // XOAUTH2 when only that is offered; never APOP or USER/PASS
  POP3AuthBearer,
};

// One line of a LIST listing (RFC 1939 "scan listing"): the message number
// and its size in octets.
struct TScanListing {
  std::int32_t number = 0;
  std::int64_t size = 0;
};

// Reads "number size", where more text may follow the size after a space;
// nullopt when the line is not of that form (a number out of range too).
std::optional<TScanListing> ReadScanListing(std::string_view line);

// What ListMailbox read: UIDL's data lines and, when asked for, LIST's.
struct TMailboxListing {
  TStringList uidLines;
  TStringList sizeLines;
  bool sizesRead = false;   // LIST was asked for and accepted
  std::string sizeFailure;  // why LIST failed (FailureReason), when it did
};

// RFC 6856 UTF8 mode of the connection.
enum class TUtf8Mode : std::uint8_t {
  not_offered,  // not sent: no CAPA reply so far listed UTF8
  enabled,      // sent and accepted
  refused,      // sent and refused (Utf8Refusal says how); the session goes on
};

class TPOP3Send : public TNetClient {
 public:
  TPOP3Send();
  ~TPOP3Send();
  TPOP3Send(const TPOP3Send&) = delete;
  TPOP3Send& operator=(const TPOP3Send&) = delete;

  TTcpSocket& Sock() { return sock_; }
  const TTcpSocket& Sock() const { return sock_; }
  // 1 when the last reply was positive and read without a socket error.
  std::int32_t ResultCode() const { return resultCode_; }
  const std::string& ResultString() const { return resultString_; }
  const TStringList& FullResult() const { return fullResult_; }
  // Moves the data of the last reply into `Lines` (its old lines dropped),
  // leaving FullResult empty: a reply read in order to be kept elsewhere
  // is then held once, not twice.
  void TakeFullResult(TStringList& Lines) {
    Lines = std::move(fullResult_);
    fullResult_.clear();
  }
  std::int32_t StatCount() const { return statCount_; }
  std::int32_t StatSize() const { return statSize_; }
  std::int32_t ListSize() const { return listSize_; }
  // The APOP time stamp of the last greeting, brackets included, or empty.
  const std::string& TimeStamp() const { return timeStamp_; }
  // Lines of the last successful CAPA reply.
  const TStringList& CapabilityList() const { return capabilityList_; }

  // The connection failure of the last operation; kind none after success
  // and after a refusal by the server.
  const TNetError& LastFailure() const { return failure_; }
  // True when the last operation failed because the connection failed or
  // was already lost (rather than by the server's refusal).
  bool ConnectionLost() const { return failure_.Failed(); }
  // Why the last operation failed, in plain words; empty after success.
  std::string FailureReason() const;
  // Ends the connection (when open) as broken with `text` as the reason of
  // the last and of every later operation, until the next connect; the kind
  // of an earlier connection failure is kept (else it is system).
  void RewordFailure(std::string text);

  TPOP3AuthType AuthType = TPOP3AuthType::POP3AuthAll;
  // Upgrade a plain connection with STLS when the server offers it.
  bool AutoTLS = false;
  // TLS from the first byte (implicit TLS).
  bool FullSSL = false;
  // Most data bytes (with their line ends) and lines of one multi-line
  // reply; past either the reply fails and the connection is closed. The
  // longest line is Sock().MaxLineBytes.
  std::size_t MaxReplyBytes = limits::kMaxReplyBytes;
  std::size_t MaxReplyLines = limits::kMaxReplyLines;
  // Most bytes read of one TOP reply in all, kept or dropped (see
  // ReadTopReply); past it the reply fails as broken.
  std::size_t MaxTopReplyBytes = limits::kMaxTopReplyBytes;
  // True when the last reply, a TOP's, passed MaxReplyBytes, MaxReplyLines
  // or the socket's MaxLineBytes and was read to its end and dropped: the
  // operation failed (FailureReason names the limit), the connection goes on.
  bool ReplyOverLimit() const { return overLimit_; }

  // Session (connect, greeting, CAPA, STLS, UTF8, login; QUIT).
  // OpenSession: connect, greeting, CAPA (on AutoTLS: STLS and CAPA again),
  // UTF8 when listed, then the login of AuthType. When USER/PASS fails after
  // a refused APOP, FailureReason leads with what ended the login and adds
  // the APOP refusal as a remark ("; after APOP was refused: ..."), or names
  // both once when the server refused them with the same line. The commands
  // of BehindLogin may ride in the USER/PASS flight.
  bool OpenSession();
  bool CloseSession();
  // QUIT written and the connection closed without awaiting its reply (a
  // session that changed nothing loses nothing by that: one round trip
  // less). False when the command could not be written.
  bool CloseSessionUnanswered();
  // CAPA; the commands of `then` are written in the same flight, right
  // behind it (one write), and their replies are the next ones to read. Only
  // for a server that announced PIPELINING.
  bool QueryCapabilities(const std::vector<std::string_view>& then = {});
  // Reads the next reply as the reply to a CAPA sent ahead (BehindLogin):
  // QueryCapabilities without the sending.
  bool ReadCapabilities();
  // True when the capabilities asked before login (after STLS, where it
  // was used) listed PIPELINING: the login and the commands after it may
  // then go out in flights of several commands. USER and PASS do.
  bool PipeliningBeforeLogin() const { return pipeliningBeforeLogin_; }
  // Asked by the USER/PASS login of OpenSession when PipeliningBeforeLogin
  // holds, the CAPA before login listed UIDL and TOP, the login is not a
  // retry after APOP, and neither user nor password holds a line break: the
  // commands to write behind USER and PASS in their flight, in one write
  // ("CAPA", "UIDL"), or none. After a successful login their replies are
  // the next to read; after a refused one they are read and dropped. Unset:
  // USER and PASS go alone.
  std::function<std::vector<std::string>()> BehindLogin;
  // Whether the CAPA before login of this connection allows the whole login
  // flight: it lists PIPELINING, UIDL and TOP, and not UTF8 (which goes
  // before USER, alone).
  bool LoginFlightFits() const;
  // Asked once a connection of OpenSession speaks TLS (from the first byte,
  // or after STLS), before the CAPA that precedes the login: whether that
  // CAPA, in an earlier session with this server (the same name and port,
  // the same proven key), allowed the login flight. Then, for a USER/PASS
  // login without line breaks, the CAPA goes in the flight itself, ahead of
  // USER and PASS and in one write with them and BehindLogin: the round trip
  // of the CAPA is saved, the order of the commands is the same. Its reply is
  // read first, and decides what comes after as a CAPA read alone would.
  // Unset or false: the CAPA goes alone.
  std::function<bool()> FlightRemembered;
  // Told, on a TLS connection of OpenSession, what its CAPA before login
  // says of the flight (LoginFlightFits), once it is read.
  std::function<void(bool)> FlightLearned;
  // Whether the CAPA before login went in the login flight (FlightRemembered).
  bool CapaInFlight() const { return capaInFlight_; }
  // The commands that went out behind USER and PASS on this connection.
  const std::vector<std::string>& SentBehindLogin() const { return sentBehindLogin_; }
  bool UpgradeToTls();
  bool ConnectServer();
  // `withBehind`: the commands of BehindLogin may go in the flight.
  bool AuthenticateUserPass(bool withBehind = false);
  bool AuthenticateApop();
  // Sends UTF8 (RFC 6856) when CapabilityList lists it ("UTF8", "UTF8 USER")
  // and it was not sent on this connection yet. A refusal is kept
  // (Utf8Mode refused, Utf8Refusal the server's line) and is no failure:
  // false only when the connection failed.
  bool EnableUtf8IfOffered();
  TUtf8Mode Utf8Mode() const { return utf8Mode_; }
  const std::string& Utf8Refusal() const { return utf8Refusal_; }
  // AUTH with the mechanism that ChooseBearerMechanism (pop3_sasl.h) takes
  // from the SASL line of CapabilityList, and UserName and Password as user
  // and token. The client response goes with the AUTH command when the
  // command fits into 255 octets, else as its own line after the server's
  // "+". A "+" continuation after the response is the server's error: it is
  // answered as the mechanism asks, and the final reply read. False, with
  // BearerFailure() saying why, when no mechanism fits or the server refused;
  // the token is never part of that text.
  bool AuthenticateBearer();
  const std::string& BearerFailure() const { return bearerFailure_; }
  std::string LookupCapability(std::string_view Keyword) const;
  // True when a line of CapabilityList equals Keyword, ASCII letter case
  // folded ("pipelining" counts, "PIPELINING 5" does not).
  bool HasCapability(std::string_view Keyword) const;

  // Reads the next reply, with data lines when its command's reply carries
  // them (pop3/pop3_commands.h; the greeting and a reply to nothing sent:
  // a status line alone): 1 positive, 0 otherwise (also sets ResultCode).
  std::int32_t ReadReply();
  // As ReadReply, with data lines or not as `MultiLine` says, whatever was
  // sent (a reader of replies alone, as the tests and fuzz targets use it).
  std::int32_t ReadReply(bool MultiLine);
  // WriteCommand, then ReadReply; true when the reply was positive.
  bool SendCommand(std::string_view Command);
  // Sends Command + CR LF without reading a reply. Refuses (false, nothing
  // sent, ResultCode 0, ResultString and FullResult cleared) a command
  // holding CR, LF or NUL; false as well when sending failed.
  bool WriteCommand(std::string_view Command);

  // Mailbox commands. A message number 0 means all messages for ListSizes
  // and ListUniqueIds.
  bool QueryStatus();
  bool ListSizes(std::int32_t MessageNumber);
  bool FetchMessage(std::int32_t MessageNumber);
  // Writes the message to Stream (emptied first), CR LF after every line.
  // False when the reply was negative or the transfer broke off.
  bool FetchMessageToStream(std::int32_t MessageNumber, TByteStream& Stream);
  bool DeleteMessage(std::int32_t MessageNumber);
  // SendTop, then ReadTopReply.
  bool FetchTop(std::int32_t MessageNumber, std::int32_t LineCount);
  // Sends "TOP number count" without reading the reply (WriteCommand rules).
  bool SendTop(std::int32_t MessageNumber, std::int32_t LineCount);
  // Sends one such TOP command per number, all in one write.
  bool SendTops(const std::vector<std::int32_t>& MessageNumbers, std::int32_t LineCount);
  // Reads the next reply as the reply of a TOP: the result, ResultCode,
  // ResultString and FullResult exactly as FetchTop leaves them. FullResult
  // keeps at most what TOP asks for, whatever the server sends: the header
  // (up to and with its empty line) and the command's line count of body
  // lines (none for a count below 1); the rest is read and dropped. A reply
  // whose kept part passes a limit is read to its end and dropped whole
  // (ReplyOverLimit), within MaxTopReplyBytes.
  bool ReadTopReply();
  bool ListUniqueIds(std::int32_t MessageNumber);
  // UIDL of every message and, with `WithSizes`, LIST of every message:
  // both in one write when `Pipelined`, else LIST after UIDL's reply. True
  // when UIDL was accepted (a failed LIST only leaves sizesRead false, with
  // its reason); false with FailureReason() about UIDL otherwise, LIST's
  // reply then read too, so that nothing stays in flight. `SentAhead`: the
  // commands went out already (QueryCapabilities' `then` or BehindLogin,
  // with LIST when `WithSizes`); only their replies are read. `TakeUids`,
  // when set, gets UIDL's lines (Listing.uidLines, to take or change) once
  // they are read and before LIST's reply is: the caller's work on them
  // then goes on while the sizes come.
  bool ListMailbox(bool WithSizes, bool Pipelined, TMailboxListing& Listing, bool SentAhead = false,
                   const std::function<void(TStringList& uidLines)>& TakeUids = {});
  bool ResetDeletions();
  bool KeepAlive();

  // What became of a refused or failed APOP, for the reason of the login.
  struct TApopOutcome {
    bool refused = false;  // by the server (else the connection failed)
    std::string status;    // the refused status line
    std::string reason;    // FailureReason() then
    std::string text;      // "was refused: ..." / "failed: ..."
  };

  // A reply owed: how failure texts name its command, and its shape.
  struct TPending {
    std::string label;       // CommandLabel of the command
    bool multiLine = false;  // data lines follow a positive status
    bool greeting = false;   // the greeting of a fresh connection
  };

 private:
  bool ReadDataLine(std::string& line, std::size_t& charged);
  bool WriteText(std::string_view text, std::vector<TPending> pending);
  static TPending Pending(std::string_view command);
  std::int32_t ReadReply(std::optional<bool> multiLine);
  // Reads a status line into ResultString for the next reply in flight;
  // false when the connection failed (the reply is then ended already).
  bool ReadStatusLine();
  // The one end of a reply or send that broke: the failure in words about
  // the command, the socket closed, ResultCode 0.
  void EndBrokenReply(const TNetError& cause, bool sending = false);
  void Refused();
  void StartOperation();
  void TakeTimeStamp();
  bool SecureIfOffered(bool inFlight, bool askAfterUpgrade);
  // Whether the login of OpenSession is USER/PASS and may go in one flight
  // (no line break in user or password).
  bool UserPassInFlight() const;
  // PipeliningBeforeLogin from the CAPA just read, told to FlightLearned.
  void TakeCapabilitiesBeforeLogin();
  bool ListsUtf8() const;
  bool FailBearer(std::string text);
  // After a refused login: reads the replies owed for `count` commands sent
  // behind it and keeps the refusal as the outcome; false.
  bool DropRepliesOwed(std::size_t count);
  // Adds the APOP outcome to the failure or refusal that ended the login.
  void BlameAfterApop(const TApopOutcome& apop);

  TTcpSocket sock_;
  std::int32_t resultCode_ = 0;
  std::string resultString_;
  TStringList fullResult_;
  std::int32_t statCount_ = 0;
  std::int32_t statSize_ = 0;
  std::int32_t listSize_ = 0;
  std::string timeStamp_;
  TStringList capabilityList_;
  std::string bearerFailure_;
  TUtf8Mode utf8Mode_ = TUtf8Mode::not_offered;
  std::string utf8Refusal_;
  bool overLimit_ = false;  // of the last operation
  TNetError failure_;       // of the last operation
  TNetError broken_;        // what broke the connection, until the next connect
  std::string refusal_;     // the last refusal in words
  // The replies owed for the commands sent (the first is the greeting after
  // a connect), and the reply being read.
  std::deque<TPending> inFlight_;
  TPending current_;
  bool pipeliningBeforeLogin_ = false;
  // The CAPA before login is to go, or went, in the login flight.
  bool capaInFlight_ = false;
  std::vector<std::string> sentBehindLogin_;
};

}  // namespace trawlbox
