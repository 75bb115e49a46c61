/*
 * Turns failure kinds, wait lengths and errno values into the words and categories that connection
 * errors are reported with. The functions keep no state, so they can be called in any order.
 */
#include "net/net_error.h"

#include <cerrno>

namespace trawlbox {

// The switch has no default, so a compiler can warn about a kind without a name; "unknown" answers
// a value outside the enumeration.
std::string_view FailureName(TNetFailure kind) {
  switch (kind) {
    case TNetFailure::none: return "none";
    case TNetFailure::timed_out: return "timed out";
    case TNetFailure::closed_by_peer: return "closed by peer";
    case TNetFailure::reset: return "reset";
    case TNetFailure::refused: return "refused";
    case TNetFailure::unreachable: return "unreachable";
    case TNetFailure::name_not_resolved: return "name not resolved";
    case TNetFailure::tls_handshake: return "TLS handshake";
    case TNetFailure::tls_verify: return "TLS verify";
    case TNetFailure::line_too_long: return "line too long";
    case TNetFailure::aborted: return "aborted";
    case TNetFailure::system: return "system";
  }
  return "unknown";
}

// 60000 gives "60 s" and 1500 gives "1500 ms"; 0 fails the first test and gives "0 ms".
std::string WaitText(std::int32_t milliseconds) {
  if (milliseconds >= 1000 && milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

TNetFailure FailureOfErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return TNetFailure::refused;
    case EHOSTUNREACH:
    case ENETUNREACH: return TNetFailure::unreachable;
    case ETIMEDOUT: return TNetFailure::timed_out;
    case ECONNRESET:
    case EPIPE: return TNetFailure::reset;
    default: return TNetFailure::system;
  }
}

}  // namespace trawlbox
