// The two actions on one message named by its UID: view and delete.
#include <cstdint>
#include <cstdio>
#include <string>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "actions/result_records.h"
#include "actions/run_cache.h"
#include "actions/search_match.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"

namespace trawlbox {

namespace {

// The first message of the listing whose UID is SearchStr; code 1 when
// there is none. Then fetches and parses its head (code 23 when the
// connection breaks or the reply passes a limit).
TListedMessage FindMessageByUid(TMimeMess& mess) {
  const TRunSettings& rs = RunSettings;
  if (rs.verbose) TraceLine("Searching messages for matching uid.");
  std::size_t index = 0;
  while (index < MessageUids.size() && MessageUids[index] != rs.SearchStr) ++index;
  if (index == MessageUids.size()) QuitProgram(TExitCode::no_match);
  const TListedMessage message = ListedMessage(index);
  const THeadResult head = FetchMessageHead(*PopClient, message, TopLineCount(rs.maxSize), mess);
  // A reply too large to keep ends the view as a broken connection would.
  if (head.status == THeadStatus::connection_lost || head.status == THeadStatus::unreadable)
    QuitWithReason(TExitCode::connection_lost, head.detail);
  if (rs.verbose) {
    TraceLine("  uid:        " + rs.SearchStr);
    TraceHead(mess.Header());
    TraceLine("");
  }
  return message;
}

void AddAddressLines(std::string& out, const char* label, const TStringList& list) {
  out += label;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += Printable(list[i], TPrintable::one_line);
    if (i + 1 < list.size()) out += ",\n";
  }
  out += '\n';
}

void AddField(std::string& out, const char* label, const std::string& value) {
  if (value.empty()) return;
  out += label;
  out += Printable(value, TPrintable::one_line);
  out += '\n';
}

// The view as one JSON object: the head fields and the text lines.
void ViewAsJson(TMimeMess& mess, const TListedMessage& message) {
  TMessageReading r;
  ReadHead(mess, r);
  ReadText(mess, r);
  if (!r.hasText && RunSettings.verbose) TraceLine("  This msg has no Mime message part.");
  WriteResult(JsonView({message.uid, message.number}, r), TPrintable::terminal_header);
}

}  // namespace

void ViewMessage() {
  TMimeMess mess;
  TLineBlock body;
  const TListedMessage message = FindMessageByUid(mess);
  if (RunSettings.out == RunOut::out_json) return ViewAsJson(mess, message);
  if (!FindTextPart(mess.MessagePart(), body)) {
    if (RunSettings.verbose) TraceLine("  This msg has no Mime message part.");
    return;
  }
  const TMessHeader& h = mess.Header();
  std::string out;
  out += "From: " + Printable(h.From, TPrintable::one_line) + "\n";
  AddAddressLines(out, "To: ", h.ToList());
  if (!h.CCList().empty()) AddAddressLines(out, "CC: ", h.CCList());
  AddField(out, "Subject: ", h.Subject);
  out += "Date: " + FormatViewDate(h.Date) + "\n";
  AddField(out, "ReplyTo: ", h.ReplyTo);
  AddField(out, "Xmailer: ", h.XMailer);
  AddField(out, "MessageID: ", h.MessageID);
  AddField(out, "Organization: ", h.Organization);
  out += '\n';
  // The header values are shown with their bidirectional controls visible
  // on a terminal; the body is the mail's own text.
  WriteResult(out, TPrintable::terminal_header);
  WriteResult(body.Block());
}

void DeleteMessageByUid() {
  TMimeMess mess;
  const TListedMessage message = FindMessageByUid(mess);
  if (!PopClient->DeleteMessage(message.number)) QuitWithReason(TExitCode::delete_failed, PopClient->FailureReason());
  // The server removes the message at QUIT; should that fail, the reading
  // forgotten now only costs a TOP later.
  const TRunSettings& rs = RunSettings;
  TTrace trace;
  if (rs.verbose) trace = TraceLine;
  TRunCache cache(rs.cacheDir, MailboxCacheKey(rs, PopClient->Sock().PeerKeyDigest(), TopLineCount(rs.maxSize)), trace,
                  /*onlyExisting=*/true);
  cache.ReportOpen();
  cache.Remove(rs.SearchStr);
}

}  // namespace trawlbox
