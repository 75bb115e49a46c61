// The TOP commands of a search: the heads of a list of messages read in
// order, with commands sent ahead of their replies to a server that takes
// them (PIPELINING).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "actions/message_head.h"
#include "mime/mime_mess.h"
#include "pop3/pop3_send.h"

namespace trawlbox {

// The TOP commands of a search as the source of readings drives them: the
// heads of a planned list of messages, read in the order of the list. How
// many commands are in flight, and when more are sent, is the window's own
// affair; it never ends the process.
class THeadWindow {
 public:
  virtual ~THeadWindow() = default;
  // Before reading the next head: sends what the window has room for.
  virtual void Fill() = 0;
  // The head of the next message of the list, parsed into `mess` by the
  // rules of TakeMessageHead.
  virtual THeadResult Read(TMimeMess& mess) = 0;
  // Reads and drops the replies still in flight, so that the next command
  // (QUIT, or the TOP of a new plan) gets its own reply. A connection lost
  // now loses nothing of the search.
  virtual void Drain() = 0;
};

// Makes the window for the heads of `numbers`, in their order: the source
// plans one at the start of a search and one after a cache failure.
using THeadWindowPlan = std::function<std::unique_ptr<THeadWindow>(std::vector<std::int32_t> numbers)>;

// What the search keeps in flight with a server that announces PIPELINING
// is bounded by bytes, not by a count of commands: by the bytes of the TOP
// commands sent and not answered yet, and by the bytes their replies are
// estimated to hold (the mean of the replies read so far, kFirstTopReplyGuess
// before the first). Sending never waits on reading (the socket's write
// queue goes out while replies are read), so a server that writes its
// replies before it reads on cannot stall the search, and a link of any
// round trip carries as many heads per second as the server serves: at
// 200 ms and 25,000 heads a second some 5,000 commands (75 KB) must be in
// flight. bench/pipeline measures the window against a client without one.
inline constexpr std::size_t kMaxTopCommandBytes = 256 * 1024;
inline constexpr std::size_t kMaxTopReplyBytesOwed = 64 * 1024 * 1024;
inline constexpr std::size_t kFirstTopReplyGuess = 4096;
// The first window of a search that reads every head: as wide as the bytes
// allow.
inline constexpr std::size_t kWholeWindow = std::numeric_limits<std::size_t>::max();

// Reads the heads of `numbers`, in their order, through `client`.
// Pipelined, the commands go out in a window that starts at `initialWindow`
// commands and doubles with each reply read, as far as the bytes above
// allow. Replies come back in the order of the commands, so message i's
// reply is the next one to read once the replies of 0..i-1 are read. The
// window is filled in one write once a quarter of it is free (while it grows
// that is after every reply), so a long search costs one send per quarter
// window, not one per message. Not pipelined, each Read sends one TOP and
// waits for it. A search that stops at its first match starts at one
// command, so that a match in the first message costs no TOP more; one that
// reads every head anyway (--range all) starts at kWholeWindow.
//
// A server that did not announce PIPELINING may still take TOP commands
// sent ahead (TOP changes nothing, so trying is safe): with the probe, the
// first two commands go out together, and the second reply is read before
// the first is handed on. Both came: the server answers pipelined commands
// in order, and the window goes on pipelined. The second never came within
// the time-out (a server that drops what it reads ahead): the connection is
// given up, `reopen` makes a new one, and the search goes on one command at
// a time from the first of the two, so no reply of the old connection can
// ever be taken for another's. The server closed the connection after
// commands sent ahead: the reason says so and names TRAWLBOX_PIPELINING.
// What the probe found holds for every later window of the search.
struct TPipelineProbe {
  enum class TState : std::uint8_t { sequential, announced, untried, proven };
  TState state = TState::sequential;
  // A new connection with the same listing; false with the client's
  // failure saying why.
  std::function<bool()> reopen;
};

// The variable that keeps a search from sending TOP commands ahead to a
// server that did not announce PIPELINING, and its value that does.
inline constexpr const char* kPipeliningVariable = "TRAWLBOX_PIPELINING";
inline constexpr const char* kPipeliningAnnounced = "announced";

class TTopWindow final : public THeadWindow {
 public:
  TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount, TPipelineProbe& pipelining,
             std::size_t initialWindow = 1);

  // Sends the commands of the following messages that the window has room
  // for (nothing when not pipelined).
  void Fill() override;
  THeadResult Read(TMimeMess& mess) override;
  void Drain() override;

  // The bounds of the window in bytes (see above).
  std::size_t MaxCommandBytes = kMaxTopCommandBytes;
  std::size_t MaxReplyBytesOwed = kMaxTopReplyBytesOwed;

 private:
  // Commands the window may hold now: its ramp, within the byte bounds.
  std::size_t Allowed() const;
  bool Ahead() const;
  // The two replies of the probe; the first goes into `mess`.
  THeadResult ReadProbe(TMimeMess& mess);
  // The next reply of commands sent ahead; on a server that did not
  // announce PIPELINING a closed connection gets the remark that names the
  // way to turn that off.
  bool ReadAhead();

  TPOP3Send& client_;
  std::vector<std::int32_t> numbers_;
  std::int32_t lineCount_;
  TPipelineProbe& pipelining_;
  // The second reply of the probe, read before its turn.
  std::optional<THeadResult> held_;
  TMimeMess heldMess_;
  std::vector<std::int32_t> batch_;
  std::size_t window_;
  std::size_t sent_ = 0;
  std::size_t read_ = 0;      // replies read from the server
  std::uint64_t startBytes_;  // bytes the connection had received before the first reply
};

}  // namespace trawlbox
