#include "net/net_error.h"

#include <cerrno>

namespace trawlbox {

std::string_view FailureName(TNetFailure kind) {
  switch (kind) {
    case TNetFailure::none: return "none";
    case TNetFailure::timedOut: return "timed out";
    case TNetFailure::closedByPeer: return "closed by peer";
    case TNetFailure::reset: return "reset";
    case TNetFailure::refused: return "refused";
    case TNetFailure::unreachable: return "unreachable";
    case TNetFailure::nameNotResolved: return "name not resolved";
    case TNetFailure::tlsHandshake: return "TLS handshake";
    case TNetFailure::tlsVerify: return "TLS verify";
    case TNetFailure::lineTooLong: return "line too long";
    case TNetFailure::replyTooLarge: return "reply too large";
    case TNetFailure::system: return "system";
  }
  return "unknown";
}

std::string WaitText(std::int32_t milliseconds) {
  if (milliseconds >= 1000 && milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

TNetFailure FailureOfErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return TNetFailure::refused;
    case EHOSTUNREACH:
    case ENETUNREACH: return TNetFailure::unreachable;
    case ETIMEDOUT: return TNetFailure::timedOut;
    case ECONNRESET:
    case EPIPE: return TNetFailure::reset;
    default: return TNetFailure::system;
  }
}

}  // namespace trawlbox
