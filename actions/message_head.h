// The building blocks that the find, view and delete actions share: fetching
// and parsing the head of one message, finding its first text part, and
// printing dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/run_settings.h"
#include "mime/mime_mess.h"
#include "mime/mime_part.h"
#include "pop3/pop3_send.h"
#include "text/line_block.h"
#include "text/printable.h"
#include "text/string_list.h"

namespace trawlbox {

// TOP line count for a maxSize in kilobytes: maxSize * 1000 / 80, truncated
// toward zero (computed wide, clamped to the 32-bit range).
std::int32_t TopLineCount(std::int32_t maxSize);

// One message of the UIDL listing: entry `index` of MessageNumbers,
// MessageUids and MessageSizes, its number read once (as TOP and DELE take
// it).
struct TListedMessage {
  std::string_view listed;  // the message number as the server wrote it (traces)
  std::int32_t number = 0;
  std::string_view uid;
  std::int64_t size = kSizeUnknown;  // what LIST gave
};
TListedMessage ListedMessage(std::size_t index);

// What became of the head of one message.
enum class THeadStatus : std::uint8_t {
  read,             // the TOP reply was read and parsed
  refused,          // the server refused the TOP: the message reads as empty
  unreadable,       // the reply could not be used; the connection goes on
  connection_lost,  // the connection broke: nothing more can be read
};

// The status of a head, with the words for a person: the server's refusal,
// why the reply was unreadable or how the connection was lost.
struct THeadResult {
  THeadStatus status = THeadStatus::read;
  std::string detail;
};

// Parses the TOP reply that `client` has just read (`ok` its result) into
// `mess`. A refusal leaves an empty message; a broken connection leaves
// `mess` as it was and says so, with the client's reason.
THeadResult TakeMessageHead(TPOP3Send& client, bool ok, TMimeMess& mess);

// TOP of `message` with `lineCount` lines through `client`, then
// TakeMessageHead.
THeadResult FetchMessageHead(TPOP3Send& client, const TListedMessage& message, std::int32_t lineCount, TMimeMess& mess);

// Depth first, the first leaf of type text: decodes it (an HTML part too is
// converted, from its meta charset: HTMLCharsetFromMeta) and replaces `body`
// with its lines; the leaf's DecodedLines is left empty (its bytes became
// the lines). False (body untouched) when the tree has no text leaf.
bool FindTextPart(TMimePart& part, TLineBlock& body);

// The view's date form: D-M-YY, then " HH:MM:SS" unless the time, rounded
// to the nearest second, is midnight. `date` counts days since 1899-12-30.
std::string FormatViewDate(double date);

// Writes `line` and a line end to standard error (the verbose traces), on a
// terminal in the printable form `onTerminal`.
void TraceLine(std::string_view line, TPrintable onTerminal = TPrintable::terminal);

// Where a verbose trace goes, line by line (TraceLine's form); unset when
// the run is quiet.
using TTrace = std::function<void(std::string_view line, TPrintable onTerminal)>;

// The verbose trace of a message head: its from, first to and subject lines,
// to `trace` (standard error by default).
void TraceHead(std::string_view from, const TStringList& toList, std::string_view subject,
               const TTrace& trace = TraceLine);
void TraceHead(const TMessHeader& h);

}  // namespace trawlbox
