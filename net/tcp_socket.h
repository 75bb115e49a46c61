// A TCP client socket over POSIX sockets, with buffered line reading and
// TLS over OpenSSL.
//
// Nothing here throws or prints. Every operation leaves its outcome in
// LastFailure() (net_error.h): the kind, the errno and a text in plain words
// with the context the socket knows (host, port, address, the TLS library's
// reason, the limit passed). LastError() gives the same as a number: 0 on
// success, kErrTimeout (110) when a wait for the peer ran out of time,
// kErrClosed (104) when the peer closed or reset the connection, kErrTls
// (-2) for any TLS failure, kErrTooLong when a line passed MaxLineBytes (or
// the caller aborted the connection for a limit of its own),
// kErrNoHost when a name did not resolve, and the system's errno for other
// socket failures (ECONNREFUSED, EHOSTUNREACH, ...).
//
// Name resolution: a numeric IPv4 or IPv6 address is used as it is, alone;
// "localhost" is 127.0.0.1; any other name is resolved to every IPv4
// address and then every IPv6 address (in the resolver's order, duplicates
// dropped, at most kMaxAddresses), and Connect tries them in that order.
//
// TLS: one client context per process (TLS_client_method, cipher list
// "DEFAULT", the system trust store by SSL_CTX_set_default_verify_paths, so
// OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR apply), peer verification required,
// the certificate checked against the expected host (as an IP address when
// it is numeric, else as a DNS name, which is also sent as SNI).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/line_buffer.h"
#include "net/net_error.h"
#include "text/limits.h"

typedef struct ssl_st SSL;

namespace trawlbox {

inline constexpr std::int32_t kErrTimeout = 110;  // ETIMEDOUT
// Most addresses of one name that Connect tries: each may cost a full
// connect wait, so a name with hundreds of addresses must not hold the run
// for hours.
inline constexpr std::size_t kMaxAddresses = 16;
inline constexpr std::int32_t kErrClosed = 104;  // ECONNRESET
inline constexpr std::int32_t kErrTls = -2;
inline constexpr std::int32_t kErrTooLong = 90;  // EMSGSIZE
inline constexpr std::int32_t kErrNoHost = -3;   // not an errno: EHOSTUNREACH is "unreachable"

class TTcpSocket {
 public:
  TTcpSocket();
  ~TTcpSocket();
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Line ends as CR, LF, CR LF or LF CR (on) or LF / CR LF only (off).
  bool ConvertLineEnd = false;
  // Longest wait, in milliseconds, for the peer: for each address that
  // Connect tries, while sending and during the TLS handshake (line reading
  // takes its time-out as an argument).
  std::int32_t Timeout = 60000;
  // Longest line RecvLine buffers before it fails with line_too_long.
  std::size_t MaxLineBytes = limits::kMaxLineBytes;

  // Ends TLS (close notify), and when the connection is healthy shuts down
  // the sending side, waits 1 ms and discards what has arrived; closes the
  // handle. LastError() is left as it was. Afterwards Connect works anew.
  void CloseSocket();
  // Closes the handle at once, without any exchange (a reply broke off:
  // nothing more may be read from it). The first form keeps LastFailure(),
  // the second replaces it with `failure`.
  void Abort();
  void Abort(TNetError failure);
  // Drops received bytes held for the next line, and the line-end memory.
  void Purge();

  // Clears the error code; binds the local end. Does nothing more when no
  // handle exists and the address is "0.0.0.0" and the port "0".
  void Bind(std::string_view address, std::string_view port);
  // Resolves `host` and connects to its addresses in turn, each with a wait
  // of at most Timeout milliseconds, until one connects; the failure names
  // the last address's and how many were tried. A handle made by Bind is
  // used for the first address of its family only. Clears buffered input.
  void Connect(std::string_view host, std::string_view port);
  // TLS client handshake on the open connection; afterwards all traffic
  // goes through TLS. Failure leaves kErrTls (kind tls_verify when the
  // certificate was not accepted, with OpenSSL's verify result and the name
  // checked; tls_handshake otherwise, with OpenSSL's reason) and closes the
  // connection, so nothing can go on in plain text.
  void TlsHandshake(std::string_view expectedHost);

  // Sending never waits on reading: bytes go into a queue, which is written
  // as far as the connection takes it whenever the socket is used, and in
  // particular while RecvLine waits for data. So a peer that writes its
  // replies before it reads our next commands, and one that reads slower
  // than we write, can both take any number of commands sent ahead.
  //
  // Queues `bytes` after those still queued and writes what the connection
  // takes now, without waiting. A failure to write (LastFailure) drops the
  // queue.
  void QueueSend(std::string_view bytes);
  // Waits, at most Timeout milliseconds, until every queued byte is written
  // (through TLS, that may mean reading: what comes is kept for RecvLine).
  void Flush();
  // QueueSend, then Flush: every byte sent (through TLS when active).
  void SendString(std::string_view bytes);
  // Bytes queued and not yet written.
  std::size_t Queued() const { return out_.size() - outStart_; }
  // The next line without its line end; empty with a non-zero LastError()
  // on failure. Each wait for data lasts at most `timeout` milliseconds;
  // queued bytes are written meanwhile. Without TLS, a write that fails
  // because the peer went away drops the queue and reading goes on, so the
  // lines the peer sent before it closed can still be read.
  std::string RecvLine(std::int32_t timeout);
  // Drops the rest of the line being received (what RecvLine has buffered of
  // it included) up to and including its line end, adding the bytes dropped
  // to `skipped`; nothing of it is held. Fails (false, line_too_long) once
  // `skipped` passes `maxBytes`, and as RecvLine does on the connection.
  bool SkipLine(std::int32_t timeout, std::size_t& skipped, std::size_t maxBytes);

  // The failure of the last operation (kind none after success).
  const TNetError& LastFailure() const { return failure_; }
  // The same as a number (see above).
  std::int32_t LastError() const;
  // The failure's text (empty after success).
  const std::string& LastErrorText() const { return failure_.Text; }
  void ResetLastError();

  bool Connected() const { return fd_ >= 0; }
  bool TlsActive() const { return ssl_ != nullptr; }
  // While TLS is active: the SHA-256 (32 bytes) of the server certificate's
  // public key, its SubjectPublicKeyInfo in DER, which names the server by
  // what it proved rather than by the name it was reached at. Empty on a
  // plain connection.
  const std::string& PeerKeyDigest() const { return peerKey_; }
  int Handle() const { return fd_; }
  // Bytes received and held, not yet returned as lines.
  std::size_t Buffered() const { return lines_.Pending(); }

  // Takes over an already connected stream socket (socket pairs in tests and
  // fuzzing); any earlier connection is closed first.
  void Adopt(int fd);

  // Counters over the object's life: receive calls that returned data or
  // end of stream, and bytes received (after TLS decryption).
  std::uint64_t RecvCalls() const { return recvCalls_; }
  std::uint64_t BytesReceived() const { return bytesReceived_; }

 private:
  bool OpenEndpoint(std::string_view host, std::string_view port, bool local, sockaddr_storage& sa, socklen_t& len);
  void Fail(TNetFailure kind, int err, std::string text);
  void FailErrno(int err, std::string_view context = {});
  // What one non-blocking step of reading or writing came to.
  enum class TStep : std::uint8_t { done, want_read, want_write, failed };
  // Writes queued bytes until the queue is empty (done) or the connection
  // takes no more now.
  TStep WriteSome();
  // One read into the line buffer (done when bytes came).
  TStep ReadSome();
  // Writes the queue and reads, waiting for either, until bytes came
  // (`forData`) or the queue is empty; false with the failure set on
  // failure and when `timeout` ms passed without that.
  bool Pump(bool forData, std::int32_t timeout);
  void DropQueue();
  bool WaitFor(short events, std::int32_t timeout);
  void FreeTls();

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string peerKey_;
  TLineBuffer lines_;
  std::string out_;  // the write queue; bytes from outStart_ on are not written yet
  std::size_t outStart_ = 0;
  bool writeWantsRead_ = false;  // TLS can write on only after reading
  TNetError failure_;
  // What the handshake's refused certificate says beyond the verify result.
  std::string certDetail_;
  std::uint64_t recvCalls_ = 0;
  std::uint64_t bytesReceived_ = 0;
};

}  // namespace trawlbox
