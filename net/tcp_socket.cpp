/*
 * Runs one TCP connection, with or without TLS, for callers that read lines and queue bytes to
 * send. Connect opens a non-blocking handle, and TlsHandshake may then lay an SSL object over it.
 * From then on WriteSome and ReadSome take single steps, which Pump repeats around poll until data
 * has arrived or the queue is empty. Received bytes collect in lines_, where RecvLine and SkipLine
 * look for a line before they touch the network. The outcome of an operation stays in failure_,
 * which also decides whether CloseSocket ends the connection politely or just closes it.
 */
#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/limits.h"

namespace trawlbox {

namespace {

// Sizes both OpenSSL's read buffer and the stack buffer of ReadSome, so raising it also raises the
// stack that each read needs.
constexpr std::size_t kRecvChunk = 64 * 1024;

// Declared early because ClientContext installs it, while its body needs the certificate helpers
// further down.
int NoteRefusedCertificate(int ok, X509_STORE_CTX* store);

// The one client context of the process, made on first use.
SSL_CTX* ClientContext() {
  // The static initialiser runs once, even with several threads. A null result is kept as well, so
  // after a failed set-up every later handshake in the process reports that failure.
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    if (SSL_CTX_set_cipher_list(c, "DEFAULT") != 1 || SSL_CTX_set_default_verify_paths(c) != 1) {
      SSL_CTX_free(c);
      return static_cast<SSL_CTX*>(nullptr);
    }
    // With SSL_VERIFY_PEER a client handshake fails when the callback returns 0, so a refused
    // certificate ends the connection attempt inside SSL_connect.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, NoteRefusedCertificate);
    // Read whole bursts of records per receive call, not header and body
    // of each record separately.
    SSL_CTX_set_read_ahead(c, 1);
    // Writes go out as far as the socket takes them, and the rest is written
    // later from the same queue, which may have grown (and moved) meanwhile.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_read_buffer_len(c, kRecvChunk);
    return c;
  }();
  return ctx;
}

// A BIO over our socket handle: recv/send with MSG_NOSIGNAL (no SIGPIPE on a
// peer that went away), counting receive calls on the owning socket.
struct TBioState {
  // The handle is borrowed: BioDestroy frees this struct but leaves the handle open. It is a copy
  // taken at the handshake, so the SSL object has to go whenever the socket's own handle is closed
  // or replaced.
  int fd;
  // Points at the counter inside the owning TTcpSocket, which therefore has to outlive the BIO.
  std::uint64_t* recvCalls;
};

// The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE; without it a full send
// buffer would look like a broken connection. An interrupted call is treated the same way and
// simply tried again later.
int BioWrite(BIO* b, const char* data, int len) {
  auto* st = static_cast<TBioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const ssize_t n = send(st->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

// A result of 0, the end of the stream, counts as a receive call and carries no retry flag, so
// OpenSSL takes it as an end and not as a reason to wait. Calls that found nothing to read are not
// counted.
int BioRead(BIO* b, char* data, int len) {
  auto* st = static_cast<TBioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const ssize_t n = recv(st->fd, data, static_cast<std::size_t>(len), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
    return -1;
  }
  ++*st->recvCalls;
  return static_cast<int>(n);
}

// OpenSSL flushes its write BIO during the handshake and stops if that does not succeed. Nothing
// is buffered here, so flush has no work and just answers 1; other commands get 0, meaning
// unsupported.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write a BIO whose init flag is not set. The TBioState is attached
// afterwards by TlsHandshake.
int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// Reached through SSL_free once the SSL object owns the BIO. Deleting a null pointer does nothing,
// so a BIO that was never given its state can be destroyed too.
int BioDestroy(BIO* b) {
  delete static_cast<TBioState*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

// One method table serves all sockets, since what differs between them sits in each BIO's
// TBioState. It is kept for the life of the process.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "trawlbox socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

// The buffer has the 16 bytes of an IPv6 address, which also hold the 4 of an IPv4 one. The answer
// decides whether TlsHandshake matches the certificate's IP entries or its host names.
bool IsNumericAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// `port` is written only on success. The upper bound passed is 65535, so the cast to 16 bits loses
// nothing; 0 is within the bounds, and for Bind it lets the system choose the port.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  const std::optional<std::int64_t> value = ReadDecimal(text, 0, 65535, {.maxDigits = 5});
  if (!value) return false;
  port = static_cast<std::uint16_t>(*value);
  return true;
}

// The storage has room for either family; `len` is the size of the address really held, which
// connect and bind expect.
struct TAddress {
  sockaddr_storage sa;
  socklen_t len;
};

// Numeric IPv4 or IPv6 alone; "localhost" as 127.0.0.1; other names by the
// resolver: every IPv4 address, then every IPv6 address, each once, at most
// kMaxAddresses. False with the resolver's text when there is none.
bool Resolve(const std::string& host, std::uint16_t port, std::vector<TAddress>& out, std::string& failText) {
  out.clear();
  TAddress a{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.sa);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len = sizeof *v4;
    out.push_back(a);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.len = sizeof *v6;
    out.push_back(a);
    return true;
  }
  if (EqualsIgnoreAsciiCase(host, "localhost")) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.len = sizeof *v4;
    out.push_back(a);
    return true;
  }
  if (host.empty()) {
    failText = "empty name";
    return false;
  }
  // One query per family keeps IPv4 ahead of IPv6 whatever order the resolver prefers. A family
  // that fails is only skipped: a host with IPv6 addresses alone still succeeds, and the text
  // noted for IPv4 then goes unused.
  for (int family : {AF_INET, AF_INET6}) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      // The IPv4 answer names the cause; "no address of this family" for
      // IPv6 after it says less.
      if (family == AF_INET || failText.empty())
        failText = rc == EAI_SYSTEM ? std::strerror(errno) : rc != 0 ? gai_strerror(rc) : "no address";
      if (res != nullptr) freeaddrinfo(res);
      continue;
    }
    // The limit counts both families together, so a long list of IPv4 addresses can leave no room
    // for IPv6 ones.
    for (const addrinfo* r = res; r != nullptr && out.size() < kMaxAddresses; r = r->ai_next) {
      if (r->ai_family != family || r->ai_addr == nullptr || r->ai_addrlen > sizeof a.sa) continue;
      TAddress found{};
      std::memcpy(&found.sa, r->ai_addr, r->ai_addrlen);
      found.len = static_cast<socklen_t>(r->ai_addrlen);
      if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&found.sa)->sin_port = htons(port);
      else reinterpret_cast<sockaddr_in6*>(&found.sa)->sin6_port = htons(port);
      // Compares raw bytes, which works because `found` was zeroed before the copy and already has
      // its port: equal addresses then have equal bytes throughout.
      const bool seen = std::any_of(out.begin(), out.end(), [&](const TAddress& o) {
        return o.len == found.len && std::memcmp(&o.sa, &found.sa, found.len) == 0;
      });
      if (!seen) out.push_back(found);
    }
    freeaddrinfo(res);
  }
  if (out.empty() && failText.empty()) failText = "no address";
  return !out.empty();
}

// The address in text ("127.0.0.1", "::1").
std::string AddressText(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = "";
  const void* addr = sa.ss_family == AF_INET6
                         ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr)
                         : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr);
  return inet_ntop(sa.ss_family, addr, buf, sizeof buf) != nullptr ? std::string(buf) : std::string("?");
}

void SetNonBlocking(int fd);

// One connect of the non-blocking `fd`, waiting at most `timeout` ms: 0,
// the errno of the failure, or ETIMEDOUT with `ownWait` set when the wait
// ran out.
int ConnectOne(int fd, const TAddress& a, std::int32_t timeout, bool& ownWait) {
  ownWait = false;
  SetNonBlocking(fd);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len) == 0) return 0;
  // After EINTR the connect goes on in the background just as after EINPROGRESS, so the code waits
  // for its result instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  // A fixed end time keeps signals from stretching the wait: each new poll gets only what is left.
  // With nothing left, poll is called with 0 and still notices a connect that has just finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) {
      ownWait = true;
      return ETIMEDOUT;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // poll reports the handle as writable for a failed connect as well as for a finished one; only
    // SO_ERROR tells them apart, with 0 meaning connected.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace

// The first address of `host`:`port` in `sa`/`len` and, when `fd` is not
// open yet, a new handle of that
// address's family in `fd`. False with the failure set otherwise; `local`
// words the texts for the local end (Bind).
bool TTcpSocket::OpenEndpoint(std::string_view host, std::string_view port, bool local, sockaddr_storage& sa,
                              socklen_t& len) {
  std::uint16_t portNumber = 0;
  if (!ParsePort(port, portNumber)) {
    Fail(TNetFailure::system, EINVAL,
         std::string(local ? "bad local port \"" : "bad port \"") + std::string(port) + "\"");
    return false;
  }
  std::string resolverText;
  std::vector<TAddress> addresses;
  if (!Resolve(std::string(host), portNumber, addresses, resolverText)) {
    Fail(TNetFailure::name_not_resolved, 0,
         std::string(local ? "local address \"" : "host name \"") + std::string(host) +
             "\" not resolved: " + resolverText);
    return false;
  }
  sa = addresses.front().sa;
  len = addresses.front().len;
  if (fd_ < 0) {
    // SOCK_CLOEXEC keeps the handle from being inherited by programs the process starts. It is
    // still blocking here; ConnectOne changes that.
    fd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      FailErrno(errno, "socket");
      return false;
    }
  }
  return true;
}

namespace {

// OpenSSL's queued reasons, "; "-separated (its full error string when a
// code has no reason text), and the queue emptied.
std::string TlsReasons() {
  // ERR_get_error takes out the oldest entry on each call, so the loop both lists the reasons in
  // the order they arose and leaves the queue empty for the next TLS call.
  std::string text;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    if (!text.empty()) text += "; ";
    if (const char* reason = ERR_reason_error_string(e)) {
      text += reason;
    } else {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      text += buf;
    }
  }
  return text;
}

// Verify results that mean the issuer of the chain is not trusted here.
// SHA-256 of the peer certificate's SubjectPublicKeyInfo (DER); empty when
// there is no certificate.
std::string PublicKeyDigest(SSL* ssl) {
  // This call adds a reference, which X509_free gives back below. Because `der` starts as null,
  // i2d_X509_PUBKEY allocates the buffer itself, and OPENSSL_free has to release it. The digest
  // returned is 32 raw bytes, not hex text.
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return {};
  std::string digest;
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (n > 0 && EVP_Digest(der, static_cast<std::size_t>(n), md, &mdLen, EVP_sha256(), nullptr) == 1)
    digest.assign(reinterpret_cast<const char*>(md), mdLen);
  OPENSSL_free(der);
  X509_free(cert);
  return digest;
}

// TlsHandshake adds its hint about SSL_CERT_FILE only for these results, since another CA file
// would not help with an expired certificate or a wrong name.
bool IssuerUnknown(long verify) {
  return verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || verify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

// A certificate time as "2026-12-21 07:52:29 UTC", or "" when unreadable.
std::string TimeText(const ASN1_TIME* t) {
  // The finished text has 23 characters, which fit the buffer of 32 with their closing NUL.
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  char buf[32];
  return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) > 0 ? std::string(buf) : std::string();
}

// Most names of a certificate that a name mismatch lists, and the longest
// of each shown: the names come from the server.
constexpr std::size_t kListedNames = 3;
constexpr std::size_t kMaxNameBytes = 80;

// The names a certificate holds: its DNS names and IP addresses, or its
// common name when it has none of those.
std::vector<std::string> CertificateNames(X509* cert) {
  std::vector<std::string> names;
  // Returns a decoded copy that has to be freed, or null when the certificate has no such
  // extension; the loop is then skipped and GENERAL_NAMES_free accepts the null.
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
    if (g->type == GEN_DNS) {
      const ASN1_STRING* dns = g->d.dNSName;
      // The length is taken from the ASN.1 string, not from a closing NUL, so a NUL inside the
      // name does not cut it short.
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (g->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = g->d.iPAddress;
      const int len = ASN1_STRING_length(ip);
      char buf[INET6_ADDRSTRLEN] = "";
      // 4 bytes are an IPv4 address and 16 an IPv6 one; an entry of another length is left out.
      if ((len == 4 || len == 16) &&
          inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), buf, sizeof buf) != nullptr)
        names.emplace_back(buf);
    }
  }
  GENERAL_NAMES_free(alt);
  // Entries of other types, such as mail addresses, add nothing to the list, so a certificate that
  // has only those also falls back to its common name.
  if (names.empty()) {
    char cn[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
      names.emplace_back(cn);
  }
  // A name of 100 bytes is shown as its first 80 and "...", 83 bytes in all; one of exactly 80
  // stays whole.
  for (std::string& n : names)
    if (n.size() > kMaxNameBytes) n = n.substr(0, kMaxNameBytes) + "...";
  return names;
}

// What a refused certificate says beyond the verify result: on a name
// mismatch the names it holds (up to kListedNames), on a time failure the
// date it is valid from or until. Empty when there is nothing to add.
// `depth` 0 is the server's own certificate.
std::string CertificateDetail(X509* cert, int verify, int depth) {
  if (cert == nullptr) return {};
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    const std::vector<std::string> names = CertificateNames(cert);
    if (names.empty()) return "; the certificate names nothing";
    std::string text = "; the certificate names ";
    // With five names the text lists the first three and ends in " and 2 more"; with three or
    // fewer it has no such ending.
    for (std::size_t i = 0; i < names.size() && i < kListedNames; ++i) text += (i > 0 ? ", " : "") + names[i];
    if (names.size() > kListedNames) text += " and " + std::to_string(names.size() - kListedNames) + " more";
    return text;
  }
  const bool expired = verify == X509_V_ERR_CERT_HAS_EXPIRED;
  if (!expired && verify != X509_V_ERR_CERT_NOT_YET_VALID) return {};
  const std::string when = TimeText(expired ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert));
  if (when.empty()) return {};
  return std::string(depth == 0 ? "; it is" : "; a certificate of its chain is") +
         (expired ? " valid until " : " valid from ") + when;
}

// Where a handshake keeps the CertificateDetail of its first refused
// certificate (a std::string of the socket).
int DetailIndex() {
  // An index is reserved for the whole process, so it is requested once. TlsHandshake stores under
  // it and NoteRefusedCertificate reads under it.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The verify decision stays OpenSSL's; a refusal notes its detail first,
// while the refused certificate is still at hand.
int NoteRefusedCertificate(int ok, X509_STORE_CTX* store) {
  // OpenSSL also calls back for certificates that passed. `ok` is handed back unchanged on every
  // path, so noting a detail can't turn a refusal into an acceptance.
  if (ok == 1) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* detail = ssl != nullptr ? static_cast<std::string*>(SSL_get_ex_data(ssl, DetailIndex())) : nullptr;
  if (detail != nullptr && detail->empty()) {
    *detail = CertificateDetail(X509_STORE_CTX_get_current_cert(store), X509_STORE_CTX_get_error(store),
                                X509_STORE_CTX_get_error_depth(store));
  }
  return ok;
}

// Adds the flag to those already set. BioRead and BioWrite pass no MSG_DONTWAIT, so under TLS this
// flag alone keeps a call from blocking past the timeouts that poll enforces.
void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

TTcpSocket::TTcpSocket() = default;

// Destroying a healthy connection goes through the polite close, including its short pause and the
// close notify.
TTcpSocket::~TTcpSocket() { CloseSocket(); }

void TTcpSocket::Fail(TNetFailure kind, int err, std::string text) {
  failure_.Kind = kind;
  failure_.Errno = err;
  failure_.Text = std::move(text);
}

// An ECONNRESET from poll reads "poll: connection reset by the server". EPIPE gets the same words,
// as both map to the kind reset; other errors use the system's own text.
void TTcpSocket::FailErrno(int err, std::string_view context) {
  const TNetFailure kind = FailureOfErrno(err);
  std::string text = context.empty() ? std::string() : std::string(context) + ": ";
  if (kind == TNetFailure::reset) text += "connection reset by the server";
  else text += std::strerror(err);
  Fail(kind, err, std::move(text));
}

std::int32_t TTcpSocket::LastError() const {
  // The last group passes on the system's error number, so a bad port answers EINVAL; EIO stands
  // in when there is none, so that a failure can't be mistaken for 0.
  switch (failure_.Kind) {
    case TNetFailure::none: return 0;
    case TNetFailure::timed_out: return kErrTimeout;
    case TNetFailure::closed_by_peer:
    case TNetFailure::reset: return kErrClosed;
    case TNetFailure::tls_handshake:
    case TNetFailure::tls_verify: return kErrTls;
    case TNetFailure::line_too_long:
    case TNetFailure::aborted: return kErrTooLong;
    case TNetFailure::name_not_resolved: return kErrNoHost;
    case TNetFailure::refused:
    case TNetFailure::unreachable:
    case TNetFailure::system: return failure_.Errno != 0 ? failure_.Errno : EIO;
  }
  return EIO;
}

void TTcpSocket::ResetLastError() { failure_ = TNetError(); }

// SSL_free also frees the BIO handed over by SSL_set_bio, and with it the TBioState, but not the
// handle. A second call finds null and does nothing.
void TTcpSocket::FreeTls() {
  peerKey_.clear();
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
}

void TTcpSocket::CloseSocket() {
  if (fd_ >= 0) {
    // Read before anything is torn down. After a failure neither the close notify nor the draining
    // is attempted, as OpenSSL does not allow SSL_shutdown after a fatal error.
    const bool healthy = !failure_.Failed();
    if (ssl_ != nullptr && healthy) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // one close notify; the peer's answer is not awaited
      ERR_clear_error();
    }
    FreeTls();
    if (healthy) {
      // Ends the sending side only, then reads off what has arrived. Closing with unread bytes can
      // make TCP send a reset, which may cost the peer the last bytes sent to it. At most 64 reads
      // of 4096 bytes, 256 KiB, are made, and none of them waits.
      shutdown(fd_, SHUT_WR);
      usleep(1000);
      char buf[4096];
      for (int i = 0; i < 64; ++i) {
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
      }
    }
    close(fd_);
    fd_ = -1;
  }
  // Runs without an open handle too, so leftovers go in every case. Bytes still queued are
  // dropped, not sent: a caller who needs them delivered has to call Flush first. failure_ is
  // kept.
  FreeTls();
  DropQueue();
  lines_.Clear();
}

// Closes at once, with no close notify and no draining, and leaves failure_ as it was.
void TTcpSocket::Abort() {
  DropQueue();
  FreeTls();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  lines_.Clear();
}

// The failure is taken by value, so it may be built from failure_ itself.
void TTcpSocket::Abort(TNetError failure) {
  Abort();
  failure_ = std::move(failure);
}

// Only received data is dropped; bytes queued for sending and the connection stay.
void TTcpSocket::Purge() { lines_.Clear(); }

void TTcpSocket::Adopt(int fd) {
  // Closes the old connection before the error is reset, because CloseSocket goes by failure_. The
  // new handle belongs to this object from here on and is closed by it.
  CloseSocket();
  ResetLastError();
  fd_ = fd;
  if (fd_ >= 0) SetNonBlocking(fd_);
}

void TTcpSocket::Bind(std::string_view address, std::string_view port) {
  ResetLastError();
  if (fd_ < 0 && address == "0.0.0.0" && port == "0") return;
  sockaddr_storage sa;
  socklen_t len = 0;
  if (!OpenEndpoint(address, port, true, sa, len)) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0)
    FailErrno(errno, "bind to " + std::string(address) + " port " + std::string(port));
}

void TTcpSocket::Connect(std::string_view host, std::string_view port) {
  ResetLastError();
  lines_.Clear();
  std::uint16_t portNumber = 0;
  if (!ParsePort(port, portNumber)) {
    Fail(TNetFailure::system, EINVAL, "bad port \"" + std::string(port) + "\"");
    return;
  }
  std::string resolverText;
  std::vector<TAddress> addresses;
  if (!Resolve(std::string(host), portNumber, addresses, resolverText)) {
    Fail(TNetFailure::name_not_resolved, 0, "host name \"" + std::string(host) + "\" not resolved: " + resolverText);
    return;
  }
  // A handle bound by Bind has its family: only the first address of that
  // family can use it.
  int boundFamily = AF_UNSPEC;
  if (fd_ >= 0) {
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &localLen) == 0) boundFamily = local.ss_family;
  }
  std::size_t tried = 0;
  // Stands when no address could be tried; FailureOfErrno then gives the kind system.
  int lastErr = EAFNOSUPPORT;
  bool lastOwnWait = false;
  std::string lastAddress;
  for (const TAddress& a : addresses) {
    // An unbound socket gets a new handle for each address. A bound one has a single handle, which
    // is closed after a failed try, so a second try would go out without the local address asked
    // for.
    if (boundFamily != AF_UNSPEC && (a.sa.ss_family != boundFamily || tried > 0)) continue;
    if (fd_ < 0) fd_ = socket(a.sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ++tried;
    lastAddress = AddressText(a.sa);
    if (fd_ < 0) {
      lastErr = errno;
      lastOwnWait = false;
      continue;
    }
    // The timeout holds for each address separately: three silent addresses at 5000 ms take about
    // 15 s.
    lastErr = ConnectOne(fd_, a, Timeout, lastOwnWait);
    if (lastErr == 0) {
      const int one = 1;
      // Turns off Nagle's algorithm, so a short command leaves at once instead of waiting for
      // earlier bytes to be acknowledged.
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return;
    }
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {  // bound, but no address of its family
    close(fd_);
    fd_ = -1;
  }
  const std::string why = lastOwnWait ? "no answer within " + WaitText(Timeout) : std::string(std::strerror(lastErr));
  std::string text = "connect to " + std::string(host) + " port " + std::string(port);
  if (tried == 0) {
    text += " failed: no address of the bound family";
  } else if (tried == 1) {
    // The address is named only if it differs from the host given, so a numeric host is not
    // repeated.
    if (lastAddress != host) text += " (address " + lastAddress + ")";
    text += " failed: " + why;
  } else {
    text += " failed on all " + std::to_string(tried) + " addresses; the last, " + lastAddress + ": " + why;
  }
  Fail(lastOwnWait ? TNetFailure::timed_out : FailureOfErrno(lastErr), lastErr, std::move(text));
}

// Errors and hang-ups on the handle also make poll return above 0, so true means only that the
// next OpenSSL call is worth making; that call finds out what happened.
bool TTcpSocket::WaitFor(short events, std::int32_t timeout) {
  pollfd p{fd_, events, 0};
  for (;;) {
    const int rc = poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc == 0) {
      Fail(TNetFailure::timed_out, ETIMEDOUT, "no data within " + WaitText(timeout));
      return false;
    }
    if (errno != EINTR) {
      FailErrno(errno, "poll");
      return false;
    }
  }
}

void TTcpSocket::TlsHandshake(std::string_view expectedHost) {
  ResetLastError();
  const std::string host(expectedHost);
  const std::string with = "TLS handshake with " + host + " failed: ";
  if (fd_ < 0) {
    // This failure and the next only record an error and leave the socket as it was. The later
    // ones go through Abort, so the connection is closed when they return.
    Fail(TNetFailure::tls_handshake, ENOTCONN, with + "not connected");
    return;
  }
  if (ssl_ != nullptr) {
    Fail(TNetFailure::tls_handshake, 0, with + "TLS is already active");
    return;
  }
  // Whatever arrived before the handshake did not come through TLS, and
  // nothing queued before it may go out through it.
  lines_.Clear();
  DropQueue();
  // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work would
  // distort the result of this handshake.
  ERR_clear_error();
  SSL_CTX* ctx = ClientContext();
  BIO_METHOD* method = SocketBioMethod();
  if (ctx == nullptr || method == nullptr || host.empty()) {
    const std::string reasons = TlsReasons();
    Abort({TNetFailure::tls_handshake, 0,
           with + (host.empty() ? "no host name to check"
                                : "TLS set-up failed" + (reasons.empty() ? "" : ": " + reasons))});
    return;
  }
  ssl_ = SSL_new(ctx);
  BIO* bio = ssl_ != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    const std::string reasons = TlsReasons();
    Abort({TNetFailure::tls_handshake, 0, with + "TLS set-up failed" + (reasons.empty() ? "" : ": " + reasons)});
    return;
  }
  certDetail_.clear();
  // The SSL object keeps a bare pointer to the member string, which NoteRefusedCertificate fills
  // during SSL_connect. It was cleared just before because only an empty string is filled.
  SSL_set_ex_data(ssl_, DetailIndex(), &certDetail_);
  BIO_set_data(bio, new TBioState{fd_, &recvCalls_});
  // One BIO serves both directions. The SSL object owns it from here on, so it must not be freed
  // separately.
  SSL_set_bio(ssl_, bio, bio);
  bool ok;
  if (IsNumericAddress(host)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
  } else {
    // A wildcard has to stand for a whole label: "*" matches, "w*" does not. The name is then set
    // twice, once for the certificate check and once as the server name sent in the handshake; an
    // address goes through the other branch and sends none.
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(ssl_, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
  }
  std::string cause = ok ? "" : "the name cannot be checked";
  // `ok` drops to false after each unfinished SSL_connect and returns to true only when the wait
  // succeeded, so the loop ends on success, on a timeout or on an error. Timeout limits each
  // single wait, not the handshake as a whole.
  while (ok) {
    errno = 0;
    const int rc = SSL_connect(ssl_);
    if (rc == 1) break;
    const int err = SSL_get_error(ssl_, rc);
    ok = false;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, Timeout)) {
        ok = true;
      } else {
        cause = failure_.Kind == TNetFailure::timed_out ? "no answer within " + WaitText(Timeout) : failure_.Text;
      }
      continue;
    }
    cause = TlsReasons();
    if (cause.empty()) {
      if (err == SSL_ERROR_SYSCALL && errno != 0) cause = std::strerror(errno);
      else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) cause = "the server closed the connection";
      else cause = "TLS error " + std::to_string(err);
    }
  }
  // Looked at after a finished handshake as well as a failed one, and before `ok`, so a
  // certificate problem is reported as tls_verify and not as a general handshake failure.
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    // A certificate refused by us: the verify result says why, better than
    // the handshake's "certificate verify failed".
    std::string text = "certificate of " + host + " not accepted: " + X509_verify_cert_error_string(verify) +
                       " (name checked: " + host + ")" + certDetail_;
    if (IssuerUnknown(verify)) text += "; SSL_CERT_FILE can name a file of trusted CA certificates";
    ERR_clear_error();
    Abort({TNetFailure::tls_verify, 0, std::move(text)});
    return;
  }
  if (!ok) {
    ERR_clear_error();
    Abort({TNetFailure::tls_handshake, 0, with + cause});
    return;
  }
  // Set only once everything has passed; FreeTls clears it, so the digest never outlasts its TLS
  // session.
  peerKey_ = PublicKeyDigest(ssl_);
}

void TTcpSocket::QueueSend(std::string_view bytes) {
  ResetLastError();
  if (fd_ < 0) {
    Fail(TNetFailure::system, ENOTCONN, "not connected");
    return;
  }
  out_.append(bytes);
  if (writeWantsRead_) return;  // the reading that TLS waits for comes first
  // Bytes the socket does not take now are no failure: they stay queued until Flush or the next
  // Pump.
  if (WriteSome() == TStep::failed) DropQueue();
}

void TTcpSocket::SendString(std::string_view bytes) {
  QueueSend(bytes);
  // Flush starts by resetting failure_, so calling it after a failed QueueSend would wipe out the
  // error.
  if (!failure_.Failed()) Flush();
}

void TTcpSocket::Flush() {
  ResetLastError();
  // An empty queue counts as success even without a connection.
  if (Queued() == 0) return;
  if (fd_ < 0) {
    Fail(TNetFailure::system, ENOTCONN, "not connected");
    return;
  }
  // On a timeout the unsent rest is dropped, though part of it may already have gone out.
  if (!Pump(false, Timeout)) DropQueue();
}

void TTcpSocket::DropQueue() {
  out_.clear();
  outStart_ = 0;
  writeWantsRead_ = false;
}

TTcpSocket::TStep TTcpSocket::WriteSome() {
  writeWantsRead_ = false;
  while (outStart_ < out_.size()) {
    const char* data = out_.data() + outStart_;
    const std::size_t size = out_.size() - outStart_;
    std::size_t written = 0;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      errno = 0;
      // SSL_write takes an int, so one call is limited to 1 GiB and the loop sends the rest. After
      // a WANT result the same bytes have to be offered again; they are, since outStart_ has not
      // moved and new bytes are only appended behind them.
      const int n = SSL_write(ssl_, data, size > (1u << 30) ? (1 << 30) : static_cast<int>(size));
      if (n <= 0) {
        const int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ) {
          // TLS has to read before it can go on writing. While this is set, QueueSend only
          // appends, and Pump does the reading.
          writeWantsRead_ = true;
          return TStep::want_read;
        }
        if (err == SSL_ERROR_WANT_WRITE) return TStep::want_write;
        if (err == SSL_ERROR_SYSCALL && errno != 0) {
          FailErrno(errno);
        } else {
          const std::string reasons = TlsReasons();
          Fail(TNetFailure::tls_handshake, 0, "TLS write failed" + (reasons.empty() ? "" : ": " + reasons));
        }
        return TStep::failed;
      }
      written = static_cast<std::size_t>(n);
    } else {
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return TStep::want_write;
        FailErrno(errno);
        return TStep::failed;
      }
      written = static_cast<std::size_t>(n);
    }
    outStart_ += written;
  }
  // The storage is reset only once the whole queue is out; until then sent bytes stay in front of
  // outStart_.
  out_.clear();
  outStart_ = 0;
  return TStep::done;
}

TTcpSocket::TStep TTcpSocket::ReadSome() {
  char buf[kRecvChunk];
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // Cleared so that a value left by an earlier call is not taken for the cause; the tests
      // below tell an end of the stream from a system error by whether errno is still 0.
      errno = 0;
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        bytesReceived_ += static_cast<std::uint64_t>(n);
        lines_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        return TStep::done;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ) return TStep::want_read;
      if (err == SSL_ERROR_WANT_WRITE) return TStep::want_write;
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)) {
        Fail(TNetFailure::closed_by_peer, 0, "connection closed by the server");
      } else if (err == SSL_ERROR_SYSCALL && errno != 0) {
        FailErrno(errno);
      } else {
        const std::string reasons = TlsReasons();
        Fail(TNetFailure::tls_handshake, 0, "TLS read failed" + (reasons.empty() ? "" : ": " + reasons));
      }
      return TStep::failed;
    }
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // Counts receive calls for a plain connection; under TLS BioRead does it, so this branch is
      // not reached.
      ++recvCalls_;
      bytesReceived_ += static_cast<std::uint64_t>(n);
      lines_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      return TStep::done;
    }
    if (n == 0) {
      ++recvCalls_;
      Fail(TNetFailure::closed_by_peer, 0, "connection closed by the server");
      return TStep::failed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TStep::want_read;
    FailErrno(errno);
    return TStep::failed;
  }
}

bool TTcpSocket::Pump(bool forData, std::int32_t timeout) {
  // One end time covers all writes, reads and polls of this call, so data trickling through can't
  // extend it. Even with a timeout of 0 one write and one read are tried.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    short events = 0;
    // Queued bytes go first, since the data waited for may be the answer to a command still in the
    // queue.
    if (Queued() > 0) {
      switch (WriteSome()) {
        case TStep::done: break;
        case TStep::want_read: events |= POLLIN; break;
        case TStep::want_write: events |= POLLOUT; break;
        case TStep::failed:
          // A peer that stopped reading may still have said why (its last
          // lines before it closed): without TLS they can still be read,
          // and reading then meets the close itself.
          if (!forData || ssl_ != nullptr) return false;
          // Both the unsendable bytes and the write error are given up, so that the result of the
          // reading below is what the caller sees.
          DropQueue();
          ResetLastError();
          break;
      }
    }
    if (!forData && Queued() == 0) return true;
    // A call that only sends reads just when TLS asks for it. What then arrives is kept in lines_
    // for a later RecvLine, and `continue` retries the write at once.
    if (forData || (events & POLLIN) != 0) {
      switch (ReadSome()) {
        case TStep::done:
          if (forData) return true;
          continue;
        case TStep::want_read: events |= POLLIN; break;
        case TStep::want_write: events |= POLLOUT; break;
        case TStep::failed: return false;
      }
    }
    // Reading comes before poll because OpenSSL reads ahead: bytes may already sit inside the SSL
    // object, where poll can't see them.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, events, 0};
    const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (rc == 0) {
      Fail(TNetFailure::timed_out, ETIMEDOUT,
           (forData ? "no data within " : "no bytes taken within ") + WaitText(timeout));
      return false;
    }
    if (rc < 0 && errno != EINTR) {
      FailErrno(errno, "poll");
      return false;
    }
  }
}

std::string TTcpSocket::RecvLine(std::int32_t timeout) {
  ResetLastError();
  // Copied on each call, so a changed setting applies from the next line on.
  lines_.ConvertLineEnd = ConvertLineEnd;
  std::string line;
  while (!lines_.TakeLine(line)) {
    // Checked only after TakeLine found nothing, so complete lines already held can still be read
    // once the handle is gone.
    if (fd_ < 0) {
      Fail(TNetFailure::system, ENOTCONN, "not connected");
      return std::string();
    }
    // Holding exactly MaxLineBytes is still accepted. The bytes stay in the buffer on failure, so
    // SkipLine can go on to drop the rest of that line.
    if (lines_.Pending() > MaxLineBytes) {
      Fail(TNetFailure::line_too_long, 0,
           "a line passed the line length limit of " + std::to_string(MaxLineBytes) + " bytes");
      return std::string();
    }
    // On a timeout the partial line stays in lines_, and the next call goes on with it.
    if (!Pump(true, timeout)) return std::string();
  }
  return line;
}

bool TTcpSocket::SkipLine(std::int32_t timeout, std::size_t& skipped, std::size_t maxBytes) {
  ResetLastError();
  lines_.ConvertLineEnd = ConvertLineEnd;
  // DropLine adds to `skipped` and never resets it, so the caller sets the starting value. As each
  // round empties the buffer, a line of any length is passed over without being collected;
  // `maxBytes` is compared only while its end is still missing.
  while (!lines_.DropLine(skipped)) {
    if (fd_ < 0) {
      Fail(TNetFailure::system, ENOTCONN, "not connected");
      return false;
    }
    if (skipped > maxBytes) {
      Fail(TNetFailure::line_too_long, 0, "a line passed " + std::to_string(maxBytes) + " bytes");
      return false;
    }
    if (!Pump(true, timeout)) return false;
  }
  return true;
}

}  // namespace trawlbox
