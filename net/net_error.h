// What went wrong on a connection, as a value: the kind of failure, the
// system's error number where there is one, and a text in plain words that
// carries the context the failing layer knows (host, port, address, the
// TLS library's reason, a limit and its value). Kept by the socket and by
// the POP3 client until their next operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trawlbox {

enum class TNetFailure : std::uint8_t {
  none,
  timed_out,          // a wait for the peer (connect, handshake, data) ran out
  closed_by_peer,     // the peer ended the connection in an orderly way
  reset,              // the peer (or the path) reset the connection
  refused,            // nothing listens at the address (ECONNREFUSED)
  unreachable,        // no route to the host or network (EHOSTUNREACH, ENETUNREACH)
  name_not_resolved,  // the host name has no address
  tls_handshake,      // the TLS handshake failed for another reason than the certificate
  tls_verify,         // the server's certificate was not accepted
  line_too_long,      // a received line passed the line length limit
  aborted,            // the caller ended the connection (what it read passed a limit of its own)
  system,             // any other failure of a system call
};

// The kind's name in plain words ("timed out", "closed by peer", ...).
std::string_view FailureName(TNetFailure kind);

struct TNetError {
  TNetFailure Kind = TNetFailure::none;
  int Errno = 0;     // errno of the failing call, 0 when none applies
  std::string Text;  // plain words; empty when Kind is none

  bool Failed() const { return Kind != TNetFailure::none; }
};

// A wait in words: "60 s", or "250 ms" when not a whole number of seconds.
std::string WaitText(std::int32_t milliseconds);

// The kind of a failed socket call's errno: ECONNREFUSED refused,
// EHOSTUNREACH / ENETUNREACH unreachable, ETIMEDOUT timed out, ECONNRESET /
// EPIPE reset, everything else system.
TNetFailure FailureOfErrno(int err);

}  // namespace trawlbox
