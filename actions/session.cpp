// The mailbox session: login by the port rule, the capability check, the
// UID list, and the end of the session.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "actions/run_cache.h"
#include "actions/top_window.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"
#include "text/secret_mask.h"

namespace trawlbox {

std::unique_ptr<TPOP3Send> PopClient;

bool Pipelining() {
#ifdef TRAWLBOX_NO_PIPELINING
  return false;
#else
  return PopClient && PopClient->HasCapability("PIPELINING");
#endif
}

bool MayProbePipelining() {
#ifdef TRAWLBOX_NO_PIPELINING
  return false;
#else
  const char* value = std::getenv(kPipeliningVariable);
  return value == nullptr || std::string_view(value) != kPipeliningAnnounced;
#endif
}

bool ReopenMailbox() {
  TPOP3Send& pop = *PopClient;
  const std::string why = "the server did not answer the second of two TOP commands sent together; then ";
  // The opening of the first connection, UTF8 mode included.
  if (!pop.OpenSession() || !pop.QueryCapabilities() ||
      (pop.Utf8Mode() == TUtf8Mode::not_offered && !pop.EnableUtf8IfOffered()) || !pop.ListUniqueIds(0)) {
    pop.RewordFailure(why + "a new connection failed: " + pop.FailureReason());
    return false;
  }
  const TStringList& lines = pop.FullResult();
  bool same = lines.size() == MessageNumbers.size();
  for (std::size_t i = 0; same && i < lines.size(); ++i) same = lines[i] == MessageNumbers[i] + " " + MessageUids[i];
  if (!same) {
    pop.RewordFailure(why + "the UIDL listing of a new connection differs from the first");
    return false;
  }
  return true;
}

namespace {

// MessageSizes from LIST's lines: the size of each number of
// MessageNumbers, unknown where LIST names it not once or not well.
void TakeSizes(const TStringList& lines) {
  MessageSizes.assign(MessageNumbers.size(), kSizeUnknown);
  // The usual listing: LIST names the messages of UIDL in the same order.
  // Its numbers then rise, so each is named once.
  bool inOrder = lines.size() == MessageNumbers.size();
  std::int32_t last = 0;
  for (std::size_t i = 0; inOrder && i < lines.size(); ++i) {
    const auto scan = ReadScanListing(lines[i]);
    inOrder = scan && scan->number > last && scan->number == str_to_int(MessageNumbers[i]);
    if (inOrder) {
      MessageSizes[i] = scan->size;
      last = scan->number;
    }
  }
  if (inOrder) return;
  MessageSizes.assign(MessageNumbers.size(), kSizeUnknown);
  std::unordered_map<std::int32_t, std::int64_t> sizeOf;
  sizeOf.reserve(lines.size());
  for (const std::string& line : lines) {
    const auto scan = ReadScanListing(line);
    if (!scan) continue;
    const auto [it, added] = sizeOf.emplace(scan->number, scan->size);
    if (!added) it->second = kSizeUnknown;
  }
  for (std::size_t i = 0; i < MessageNumbers.size(); ++i) {
    const auto it = sizeOf.find(str_to_int(MessageNumbers[i]));
    if (it != sizeOf.end()) MessageSizes[i] = it->second;
  }
}

// UIDL (and LIST) went out with the CAPA after login; their replies are the
// next to read.
bool listingSentAhead = false;

// The reason for a capability that the CAPA reply lacks: its first lines,
// as far as they fit one reason line.
std::string MissingCapability(std::string_view name) {
  const TStringList& lines = PopClient->CapabilityList();
  std::string text = "CAPA lists no " + std::string(name) + " line; it lists ";
  if (lines.empty()) return text + "nothing";
  for (std::size_t i = 0; i < lines.size() && text.size() < kMaxReasonLine; ++i) {
    if (i > 0) text += ", ";
    text += "\"" + lines[i] + "\"";
  }
  return text;
}

// Why the login failed; for a TLS handshake that met plain text, also why
// TLS was spoken there.
std::string LoginFailure() {
  std::string reason = PopClient->FailureReason();
  const TNetError& f = PopClient->LastFailure();
  if (PopClient->FullSSL && f.Kind == TNetFailure::tls_handshake &&
      f.Text.find("wrong version number") != std::string::npos)
    reason +=
        "; the server seems to answer in plain text (trawlbox speaks TLS from the first byte on every port but 110)";
  // An earlier session's CAPA announced what this one's does not.
  if (PopClient->CapaInFlight() && PopClient->ConnectionLost() && !PopClient->LoginFlightFits())
    reason +=
        "; CAPA, USER and PASS went in one write, as this server announced PIPELINING before login in an "
        "earlier session (" +
        std::string(kPipeliningVariable) + "=" + kPipeliningAnnounced + " waits for the announcement)";
  return reason;
}

// When verbose, says that the server refused UTF8 mode: mail whose header
// holds 8-bit bytes may then reach us as a notice of the server's.
void TraceUtf8Refusal() {
  if (!RunSettings.verbose || PopClient->Utf8Mode() != TUtf8Mode::refused) return;
  TraceLine("UTF8 mode refused by the server (" + PopClient->Utf8Refusal() +
            "); going on without it: mail with 8-bit header bytes may come as the server's notice");
}

// A server may list UTF8 only once the user is known: then it is sent
// after the CAPA of the logged-in session, before any message is read.
void EnableUtf8AfterLogin() {
  if (PopClient->Utf8Mode() != TUtf8Mode::not_offered) return;
  if (!PopClient->EnableUtf8IfOffered()) QuitWithReason(TExitCode::connection_lost, PopClient->FailureReason());
  TraceUtf8Refusal();
}

}  // namespace

void OpenMailbox() {
  if (RunSettings.verbose) TraceLine("Opening mailbox...");
  PopClient = std::make_unique<TPOP3Send>();
  TPOP3Send& pop = *PopClient;
  pop.TargetHost = RunSettings.host;
  pop.UserName = RunSettings.user;
  pop.Password = RunSettings.pass;
  // From here on no reason line or trace can show it, nor a core file hold it.
  RegisterSecret(pop.Password);
  pop.TargetPort = str_from_int(RunSettings.port);
  // With a bearer token the login is SASL only: no APOP, no USER/PASS.
  pop.AuthType = RunSettings.bearer ? TPOP3AuthType::POP3AuthBearer : TPOP3AuthType::POP3AuthAll;
  // Port 110 starts plain and is upgraded by STLS when offered; every other
  // port speaks TLS from the first byte.
  pop.AutoTLS = RunSettings.port == 110;
  pop.FullSSL = !pop.AutoTLS;

  // A server that announced PIPELINING (and UIDL and TOP) before login gets
  // the CAPA after login and the listing commands in the login's flight,
  // behind USER and PASS: one flight for them all, the commands in the same
  // order. After APOP (or with a line break in user or password) the CAPA
  // and the listing go in a flight of their own, after the login's reply.
  const auto listing = [] {
    std::vector<std::string> commands = {"UIDL"};
    if (SizesNeeded()) commands.emplace_back("LIST");
    return commands;
  };
  pop.BehindLogin = [&listing] {
    std::vector<std::string> behind = listing();
    behind.insert(behind.begin(), "CAPA");
    return behind;
  };
  // A find with the head cache asks it whether the server's CAPA before
  // login allowed the whole flight in an earlier session: then that CAPA
  // goes in the flight too, a round trip less. What this session's CAPA
  // says is kept for the next. TRAWLBOX_PIPELINING=announced waits for
  // that CAPA's reply whatever was kept.
  if (RunSettings.action == RunAction::find_action && CacheRequested()) {
    // Opened before login, the cache reads its index and judges its
    // readings meanwhile.
    const bool mayFly = MayProbePipelining();
    pop.FlightRemembered = [&pop, mayFly] {
      TRunCache& cache = FindCache(pop.Sock().PeerKeyDigest());
      cache.ScanAhead();
      return mayFly && cache.LoginFlight();
    };
    pop.FlightLearned = [&pop](bool fits) { FindCache(pop.Sock().PeerKeyDigest()).NoteLoginFlight(fits); };
  }
  const bool loggedIn = pop.OpenSession();
  // A connection opened again later goes as after APOP.
  pop.BehindLogin = nullptr;
  pop.FlightRemembered = nullptr;
  pop.FlightLearned = nullptr;
  TraceUtf8Refusal();
  if (!loggedIn) QuitWithReason(TExitCode::login_failed, LoginFailure());
  bool capabilities = false;
  if (!pop.SentBehindLogin().empty()) {
    listingSentAhead = true;
    capabilities = pop.ReadCapabilities();
  } else {
    std::vector<std::string> ahead;
    if (pop.PipeliningBeforeLogin() && pop.HasCapability("UIDL") && pop.HasCapability("TOP")) ahead = listing();
    listingSentAhead = !ahead.empty();
    capabilities = pop.QueryCapabilities(std::vector<std::string_view>(ahead.begin(), ahead.end()));
  }
  if (!capabilities) QuitWithReason(TExitCode::capa_failed, pop.FailureReason());
  // A capability counts when a line of the CAPA reply equals it, letter
  // case folded (the same rule as for PIPELINING).
  if (!pop.HasCapability("UIDL")) QuitWithReason(TExitCode::capa_failed, MissingCapability("UIDL"));
  if (!pop.HasCapability("TOP")) QuitWithReason(TExitCode::top_missing, MissingCapability("TOP"));
  // With the listing in flight, UTF8 waits until its replies are read.
  if (!listingSentAhead) EnableUtf8AfterLogin();
}

// Splits UIDL's lines into MessageNumbers and MessageUids, each line's
// bytes moved into its UID.
void TakeUidLines(TStringList& lines) {
  CreateMessageLists();
  MessageNumbers.reserve(lines.size());
  MessageUids.reserve(lines.size());
  std::size_t lineNumber = 0;
  for (std::string& line : lines) {
    ++lineNumber;
    // Every single space separates two fields: a line is a number and a UID
    // when it holds exactly one.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) {
      TStringList fields;
      str_delimit_TSL(line, " ", "", fields);
      QuitWithReason(TExitCode::uidl_unexpected,
                     "line " + std::to_string(lineNumber) + " of the UIDL listing has " +
                         std::to_string(fields.size()) + " space-separated fields, not a message number and a UID",
                     ForStandardError(line));
    }
    MessageNumbers.emplace_back(line, 0, space);
    line.erase(0, space + 1);
    MessageUids.push_back(std::move(line));
  }
  lines.clear();
}

void LoadUidList() {
  if (RunSettings.verbose) TraceLine("Getting list of messages on server...");
  const bool withSizes = SizesNeeded();
  TMailboxListing listing;
  const bool sentAhead = std::exchange(listingSentAhead, false);
  // The UIDs are taken apart while LIST's reply comes.
  if (!PopClient->ListMailbox(withSizes, sentAhead || Pipelining(), listing, sentAhead, TakeUidLines))
    QuitWithReason(TExitCode::uidl_failed, PopClient->FailureReason());
  if (sentAhead) EnableUtf8AfterLogin();
  if (listing.sizesRead) TakeSizes(listing.sizeLines);
  else if (withSizes) SizeListFailure = listing.sizeFailure;
}

void CloseMailbox() {
  if (!PopClient) return;
  // The server carries out a DELE only when it accepted the QUIT, so only a
  // delete waits for the reply; a find or view changed nothing.
  if (RunSettings.action != RunAction::delete_action) {
    PopClient->CloseSessionUnanswered();
    PopClient.reset();
    return;
  }
  const bool quitAccepted = PopClient->CloseSession();
  const std::string reason = quitAccepted ? std::string() : PopClient->FailureReason();
  PopClient.reset();
  if (!quitAccepted) QuitWithReason(TExitCode::delete_failed, reason);
}

}  // namespace trawlbox
