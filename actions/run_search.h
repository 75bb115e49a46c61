// The find as a function of values: the criteria, a source that yields each
// message's reading in the order of the listing, a sink that receives the
// matches, and an optional trace. RunSearch never prints on its own and
// never ends the process; FindMessages (search.cpp) builds these parts from
// the run's globals, runs it, finishes the cache and ends the run by the
// outcome.
//
// The parts meet only here, so each can change alone:
// - the criteria decide with Match (search_match.h), the head first and the
//   text only when asked for; the source reads the text only then (unless
//   it has it anyway), so a source may fetch heads without any body lines
//   when the criteria never need the text;
// - the source (reading_source.h: the cache first, then the TOP window)
//   says for each message whether its head was read, refused, unreadable
//   or lost with the connection;
// - a sink writes the matches in its own form (a UID a line today); it gets
//   the listed message (UID and number) and its reading.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/message_head.h"
#include "actions/search_match.h"
#include "core/quit.h"

namespace trawlbox {

// The readings of a search, one per listed message and in listing order.
class TReadingSource {
 public:
  virtual ~TReadingSource() = default;
  // The reading of the next message. For read and refused the head fields
  // are filled in (a refused head reads as an empty message), the text may
  // not be yet; unreadable and connection_lost leave `r` to be ignored.
  virtual THeadResult Next(TMessageReading& r) = 0;
  // Fills in the text of the message Next yielded last, when it is not in
  // `r` already.
  virtual void ReadText(TMessageReading& r) = 0;
  // The search is over (at its end or at its first match): what is still in
  // flight is read and dropped. Not called after a lost connection or a
  // failed output, where the run ends at once.
  virtual void Stop() = 0;
  // Whether the next Next yields its reading without waiting on the server
  // (a stored one).
  virtual bool NextAtHand() const { return false; }
  // The verdict of the criteria on the message Next yielded last (read),
  // when the source knows it already (judged on a stored reading): then
  // `r` was not filled in and is to be ignored. A match goes to the sink
  // with that `r`: a source knows one only when the sink reads nothing of
  // it but the listed message.
  virtual std::optional<TMatch> KnownVerdict() const { return std::nullopt; }
};

// Where the matches go.
class TResultSink {
 public:
  virtual ~TResultSink() = default;
  // A matching message, in listing order. Empty when written; else why it
  // could not be (the search then ends with output_failed).
  // A sink may hold matches back, to write several at once.
  virtual std::string Add(const TListedMessage& message, const TMessageReading& r) = 0;
  // Writes what Add held back: all of it when `waitComing` (the search may
  // now wait on the server, or ends), else what has waited long. Called
  // before each message and on every road out of the search, a lost
  // connection included; the same return as Add.
  virtual std::string Flush(bool /*waitComing*/) { return {}; }
  // After the last message of a search that was not cut short (by a lost
  // connection or a failed Add), after the last Flush; the same return as
  // Add.
  virtual std::string End() { return {}; }
};

// What the search tells a person as it goes; either may be unset.
struct TSearchWatch {
  TTrace trace;  // the verbose trace lines
  // After each message searched that did not end the search.
  std::function<void(std::size_t searched, std::size_t found)> progress;
};

// How a search ended.
struct TSearchOutcome {
  std::size_t matches = 0;
  std::size_t searched = 0;    // messages whose head the source yielded (any status)
  std::size_t unreadable = 0;  // of those, heads that could not be read (skipped)
  std::size_t refused = 0;     // of those, heads whose TOP the server refused
  // Why the first refused or unreadable head was not read: the server's
  // refusal or the limit its reply passed.
  std::string firstUnread;
  // no_error when the search ran to its end (or its first match); else
  // connection_lost or output_failed, with the words for the reason line.
  TExitCode failure = TExitCode::no_error;
  std::string reason;

  bool Failed() const { return failure != TExitCode::no_error; }
};

// Tests the messages of `listing`, in order, whose readings `source` yields,
// against `criteria`, and hands each match to `sink`; stops after the first
// match unless the criteria ask for all.
TSearchOutcome RunSearch(const TSearchCriteria& criteria, const std::vector<TListedMessage>& listing,
                         TReadingSource& source, TResultSink& sink, const TSearchWatch& watch = {});

}  // namespace trawlbox
