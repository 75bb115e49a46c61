// The TOP commands of a search: the heads of a list of messages read in
// order, with commands sent ahead of their replies to a server that takes
// them (PIPELINING).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mime/mime_mess.h"
#include "pop3/pop3_send.h"

namespace trawlbox {

// Most TOP commands the search keeps in flight with a server that announces
// PIPELINING. The window starts at one command and doubles with each reply
// up to this cap; at the cap it is refilled, in one write, whenever a quarter
// of it is free. A TOP command of a search is 14 to 16 bytes for mailboxes
// up to 100,000 messages (29 at the very most), so the cap holds the bytes
// in flight near 4 KiB: a quarter of Linux's default TCP send buffer of
// 16 KiB, so a send never has to wait while the replies before it lie
// unread, and a small input for any server that reads commands in turn.
// What the cap costs against no cap is measured by bench/pipeline (its
// README has the figures).
inline constexpr std::size_t kMaxTopsInFlight = 256;

// Reads the heads of `numbers`, in their order, through `client`.
// Pipelined, the commands go out in a window that starts at one command and
// doubles with each reply read, up to kMaxTopsInFlight. Replies come back in
// the order of the commands, so message i's reply is the next one to read
// once the replies of 0..i-1 are read. The window is filled in one write
// once a quarter of it is free (while it grows that is after every reply),
// so a long search costs one send per kMaxTopsInFlight / 4 messages, not one
// per message. Not pipelined, each Read sends one TOP and waits for it.
// A search that reads every head anyway (--range all) starts the window at
// its cap (`initialWindow`): the ramp only spares a search that stops at its
// first match the commands it will not need.
class TTopWindow {
 public:
  TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount, bool pipelined,
             std::size_t initialWindow = 1);

  // Before reading the next head: sends the commands of the following
  // messages that the window has room for (nothing when not pipelined).
  void Fill();
  // The head of the next message, parsed into `mess` by the rules of
  // FetchMessageHead (a broken connection ends the run with code 23).
  // False when the server refused the TOP (the message is then empty).
  bool Read(TMimeMess& mess);
  // Reads and drops the replies still in flight, so that QUIT gets its own
  // reply. A connection lost now loses nothing of the search.
  void Drain();

 private:
  TPOP3Send& client_;
  std::vector<std::int32_t> numbers_;
  std::int32_t lineCount_;
  bool pipelined_;
  std::vector<std::int32_t> batch_;
  std::size_t window_;
  std::size_t sent_ = 0;
  std::size_t read_ = 0;
};

}  // namespace trawlbox
