/*
 * Plays a mail server that follows a script, or serves a small mailbox, so that a client can be
 * tested over real sockets and TLS. TScript collects steps for each connection; TScriptServer
 * binds a loopback address and runs them on one thread, one connection after the other, in script
 * order. What the client sent and where it strayed is kept in lists that the test reads under a
 * mutex. Sockets are non-blocking and waits are cut into short ticks, so that Finish can stop the
 * thread at nearly any point.
 */
#include "tests/support/script_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace trawlbox::test {

// ---- script -------------------------------------------------------------

TScript& TScript::Connection() {
  // Opens the step list of a new connection. The other builder calls append to the last list, so
  // this one must come before the first of them.
  conns_.emplace_back();
  return *this;
}

TScript& TScript::Send(std::string bytes) {
  conns_.back().push_back({TStep::Kind::Send, std::move(bytes), 0});
  return *this;
}

TScript& TScript::Line(std::string_view text) {
  std::string bytes(text);
  bytes += "\r\n";
  return Send(std::move(bytes));
}

TScript& TScript::Data(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& l : lines) {
    // A line that starts with a dot gets a second one, so that it is not taken for the end mark:
    // ".x" goes out as "..x".
    if (!l.empty() && l.front() == '.') bytes += '.';
    bytes += l;
    bytes += "\r\n";
  }
  bytes += ".\r\n";
  return Send(std::move(bytes));
}

TScript& TScript::Expect(std::string line) {
  conns_.back().push_back({TStep::Kind::Expect, std::move(line), 0});
  return *this;
}

TScript& TScript::Receive() {
  conns_.back().push_back({TStep::Kind::Receive, std::string(), 0});
  return *this;
}

TScript& TScript::Tls(TCertKind kind) {
  // The step's number field carries the certificate kind, which Serve casts back; for Stall and
  // Quiet the same field holds milliseconds.
  conns_.back().push_back({TStep::Kind::Tls, std::string(), static_cast<int>(kind)});
  return *this;
}

TScript& TScript::Stall(int milliseconds) {
  conns_.back().push_back({TStep::Kind::Stall, std::string(), milliseconds});
  return *this;
}

TScript& TScript::Reset() {
  conns_.back().push_back({TStep::Kind::Reset, std::string(), 0});
  return *this;
}

TScript& TScript::Close() {
  conns_.back().push_back({TStep::Kind::Close, std::string(), 0});
  return *this;
}

TScript& TScript::Quiet(int milliseconds) {
  conns_.back().push_back({TStep::Kind::Quiet, std::string(), milliseconds});
  return *this;
}

TScript& TScript::Mailbox(TMailbox box) {
  // The box is kept in a list of its own and the step holds its index, which is 0 for the first
  // box. ServeMailbox runs until the connection ends, so steps scripted after it on the same
  // connection are not reached.
  mailboxes_.push_back(std::move(box));
  conns_.back().push_back({TStep::Kind::Mailbox, std::string(), static_cast<int>(mailboxes_.size() - 1)});
  return *this;
}

// ---- server -------------------------------------------------------------

namespace {

// The longest single poll or sleep, and so about how long the thread takes to notice `stop`.
constexpr int kTickMs = 20;
constexpr int kIdleLimitMs = 30000;  // a client silent this long is gone

// What a server that waits for UTF8 sends in place of a message with 8-bit
// header bytes.
const std::vector<std::string> kUnicodeNotice = {
    "From: Mail Delivery Subsystem <postmaster>",
    "Subject: Cannot display Unicode content",
    "Mime-Version: 1.0",
    "Content-Type: text/plain; charset=us-ascii",
    "",
    "This message holds Unicode header text, which your mail program has not",
    "asked for. A POP3 client that supports UTF-8 (RFC 6856) shows it.",
};

bool EightBitHeader(const std::vector<std::string>& message) {
  for (const std::string& line : message) {
    // The first empty line ends the header, so 8-bit bytes in the body do not count.
    if (line.empty()) return false;
    for (const char c : line)
      if (static_cast<unsigned char>(c) > 0x7F) return true;
  }
  return false;
}

// The message number of a command's argument, or 0 when there is none.
std::size_t MessageNumber(const std::vector<std::string>& words, std::size_t index, std::size_t count) {
  if (words.size() <= index) return 0;
  const long n = std::strtol(words[index].c_str(), nullptr, 10);
  // The lower bound is tested before the cast, since a negative number would become a huge size.
  // With 3 messages, "2" gives 2, while "0", "4" and "abc" give 0.
  return n >= 1 && static_cast<std::size_t>(n) <= count ? static_cast<std::size_t>(n) : 0;
}

// Multi-line data as it goes on the wire: dot-stuffed, then ".".
std::string DataReply(const std::vector<std::string>& lines) {
  std::string bytes = "+OK\r\n";
  for (const std::string& l : lines) {
    if (!l.empty() && l.front() == '.') bytes += '.';
    bytes += l + "\r\n";
  }
  return bytes + ".\r\n";
}

}  // namespace

// State shared between the server thread and the test. `mu` guards log, errors, serverNames and
// connections. The open connection and the TLS contexts belong to the server thread alone while it
// runs; host and port are set before it starts. The listening socket is the thread's until it is
// joined, after which Finish may close it.
struct TScriptServer::Impl {
  TScript script;
  std::string host;
  std::uint16_t port = 0;
  int listenFd = -1;
  std::thread thread;
  // `finishing` ends the wait for further connections but lets the current one play on; `stop`
  // breaks off waits and writes as well. `done` says that the thread has left its loop.
  std::atomic<bool> finishing{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::mutex mu;
  std::condition_variable doneCv;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<std::string> serverNames;
  int connections = 0;
  std::map<int, SSL_CTX*> contexts;

  // The open connection.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string in;

  ~Impl() {
    for (auto& [kind, ctx] : contexts) SSL_CTX_free(ctx);
  }

  void Error(std::string text) {
    // The lock is taken here and is not recursive, so a caller must not hold `mu`.
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back("connection " + std::to_string(connections) + ": " + std::move(text));
  }

  // Waits for `events` on the connection; false on stop or idle limit.
  bool Wait(short events) {
    // The idle limit is counted in ticks, 1500 of 20 ms each. An interrupted poll counts as a full
    // tick.
    for (int waited = 0; waited < kIdleLimitMs; waited += kTickMs) {
      if (stop) return false;
      pollfd p{fd, events, 0};
      const int rc = poll(&p, 1, kTickMs);
      // An error or hang-up also counts as ready; the read or write that follows reports it.
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Appends received bytes to `in`; false at end of stream or failure.
  bool Receive() {
    char buf[16384];
    for (;;) {
      if (ssl != nullptr) {
        // Reading comes before waiting, because OpenSSL may already hold decrypted bytes that poll
        // on the socket would not show.
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          in.append(buf, static_cast<std::size_t>(n));
          return true;
        }
        const int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          // TLS may need to write in order to read, so the wait follows what OpenSSL asks for and
          // not the direction of the call.
          if (!Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
          continue;
        }
        return false;
      }
      if (!Wait(POLLIN)) return false;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return false;
    }
  }

  // Takes what the client sends within `milliseconds` (one read at most,
  // nothing waited for beyond the time).
  void ReceiveFor(int milliseconds) {
    char buf[16384];
    for (int waited = 0; waited < milliseconds && !stop; waited += kTickMs) {
      // Bytes pending inside OpenSSL are invisible to poll, so the wait is skipped when there are
      // some.
      if (ssl != nullptr && SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kTickMs) <= 0) continue;
      } else if (ssl == nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kTickMs) <= 0) continue;
      }
      const int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(recv(fd, buf, sizeof buf, 0));
      if (n > 0) {
        in.append(buf, static_cast<std::size_t>(n));
        return;
      }
      if (ssl != nullptr) {
        const int err = SSL_get_error(ssl, n);
        // The socket had data but no complete application data, for instance part of a record or a
        // handshake message, so the waiting goes on.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
        // SSL_get_error looks at the thread's error queue, so an entry left there could distort
        // the verdict on a later call.
        ERR_clear_error();
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      return;  // hung up or failed: the next step finds out
    }
  }

  // Takes one line out of `in` and receives more only when no LF is there yet. Lines that arrived
  // together stay in the buffer for the next call. An unfinished line at a hang-up is not
  // returned.
  bool ReadLine(std::string& line) {
    for (;;) {
      const std::size_t lf = in.find('\n');
      if (lf != std::string::npos) {
        line = in.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        in.erase(0, lf + 1);
        return true;
      }
      if (!Receive()) return false;
    }
  }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stop) return false;
      if (ssl != nullptr) {
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n > 0) {
          // A partial write drops what was sent and goes round again. After a wait `bytes` is
          // unchanged, so SSL_write is repeated with the same arguments, as OpenSSL requires.
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        const int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (!Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
          continue;
        }
        return false;
      }
      // MSG_NOSIGNAL covers plain sockets only; for the writes made by OpenSSL, Start ignores
      // SIGPIPE.
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!Wait(POLLOUT)) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  bool StartTls(TCertKind kind) {
    // A reference into the map: a kind seen for the first time yields a null slot, which is filled
    // and then reused by later connections.
    SSL_CTX*& ctx = contexts[static_cast<int>(kind)];
    if (ctx == nullptr) ctx = MakeServerContext(TTestCa::Instance().ServerCert(kind, host));
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    for (;;) {
      // The socket is non-blocking, so the handshake is called again after each wait until it
      // succeeds or fails.
      const int rc = SSL_accept(ssl);
      if (rc == 1) {
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> lock(mu);
        // A client that sends no server name leaves an empty entry, so the list keeps one entry
        // for each completed handshake.
        serverNames.push_back(sni != nullptr ? sni : "");
        return true;
      }
      const int err = SSL_get_error(ssl, rc);
      if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) &&
          Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
        continue;
      }
      ERR_clear_error();
      Error("TLS handshake failed");
      return false;
    }
  }

  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(line);
  }

  void CloseConnection() {
    if (ssl != nullptr) {
      // Sends no TLS closing alert, and leaves the socket open because SSL_set_fd does not hand
      // over its ownership; hence the separate close below.
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
    // Leftover input must not be read as the first line of the next connection.
    in.clear();
  }

  // Serves `box` until QUIT or a hang-up.
  void ServeMailbox(const TMailbox& box) {
    bool loggedIn = false;
    bool utf8 = false;
    std::string line;
    while (ReadLine(line)) {
      Log(line);
      std::vector<std::string> words;
      // Splits at each single space: "TOP 1 0" gives three words, two spaces in a row give an
      // empty word between them, and a space at the end adds none.
      for (std::size_t at = 0; at < line.size();) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string::npos ? line.size() : space;
        words.push_back(line.substr(at, end - at));
        at = end + 1;
      }
      std::string keyword = words.empty() ? std::string() : words[0];
      for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::size_t count = box.messages.size();
      // The message as this session may see it.
      const auto shown = [&](std::size_t n) -> const std::vector<std::string>& {
        // `n` must lie in 1 to count, which the callers ensure through MessageNumber. The result
        // is a reference, so the message is not copied.
        const std::vector<std::string>& m = box.messages[n - 1];
        return box.hidesEightBitHeaders && !utf8 && EightBitHeader(m) ? kUnicodeNotice : m;
      };
      std::string reply;
      if (keyword == "CAPA") {
        reply = DataReply(loggedIn ? box.capaAfter : box.capaBefore);
      } else if (keyword == "STLS" && !loggedIn && ssl == nullptr &&
                 std::find(box.capaBefore.begin(), box.capaBefore.end(), "STLS") != box.capaBefore.end()) {
        // The reply goes out in plain text before the handshake starts. The `continue` below then
        // skips the common write at the end of the loop.
        if (!Write("+OK Begin TLS negotiation now.\r\n") || !StartTls(TCertKind::Good)) return;
        continue;
      } else if (keyword == "UTF8") {
        reply = box.utf8Reply + "\r\n";
        // Once accepted, UTF8 stays on for the session, even across a later refusal; rfind at
        // position 0 is a test for the prefix "+OK".
        utf8 = utf8 || box.utf8Reply.rfind("+OK", 0) == 0;
      } else if (keyword == "USER" && !loggedIn) {
        reply = "+OK Password required.\r\n";
      } else if (keyword == "PASS" && !loggedIn) {
        // Any password will do, with or without a USER before it.
        loggedIn = true;
        reply = "+OK logged in.\r\n";
      } else if (keyword == "QUIT") {
        Write("+OK Bye-bye.\r\n");
        return;
      } else if (keyword == "NOOP" && loggedIn) {
        reply = "+OK\r\n";
      } else if ((keyword == "UIDL" || keyword == "LIST") && loggedIn && words.size() == 1) {
        std::vector<std::string> lines;
        for (std::size_t n = 1; n <= count; ++n) {
          std::size_t size = 0;
          // Each line counts with its CRLF: "A: b", "" and "hi" make 6 + 2 + 4 = 12. The size is
          // that of the stored message, even where the session would be shown the notice instead.
          for (const std::string& l : box.messages[n - 1]) size += l.size() + 2;
          lines.push_back(std::to_string(n) + " " +
                          (keyword == "UIDL" ? "uid-" + std::to_string(n) : std::to_string(size)));
        }
        reply = DataReply(lines);
      } else if (keyword == "TOP" && loggedIn && MessageNumber(words, 1, count) != 0 && words.size() == 3) {
        const std::vector<std::string>& m = shown(MessageNumber(words, 1, count));
        const long bodyLines = std::strtol(words[2].c_str(), nullptr, 10);
        std::vector<std::string> lines;
        std::size_t i = 0;
        for (; i < m.size() && !m[i].empty(); ++i) lines.push_back(m[i]);
        // `i` stands on the empty line after the header, which takes k = 0, so `<=` yields that
        // line plus `bodyLines` lines of body. TOP 1 0 gives the header and the empty line.
        for (long k = 0; i < m.size() && k <= bodyLines; ++i, ++k) lines.push_back(m[i]);
        reply = DataReply(lines);
      } else if (keyword == "RETR" && loggedIn && MessageNumber(words, 1, count) != 0) {
        reply = DataReply(shown(MessageNumber(words, 1, count)));
      } else {
        reply = "-ERR Invalid command.\r\n";
      }
      if (!Write(reply)) return;
    }
  }

  // Runs one connection's script, then answers whatever else comes.
  void Serve(const std::vector<TScript::TStep>& steps) {
    // Turns false at the first line that differs from the script. The steps left are then dropped,
    // since they would answer a conversation that no longer takes place.
    bool scripted = true;
    for (const TScript::TStep& step : steps) {
      switch (step.kind) {
        case TScript::TStep::Kind::Send:
          if (!Write(step.text)) return;
          break;
        case TScript::TStep::Kind::Expect: {
          std::string line;
          if (!ReadLine(line)) {
            Error("expected \"" + step.text + "\", the client hung up");
            return;
          }
          Log(line);
          // The match is exact, letter case and spaces included; ReadLine has already taken off
          // the line end.
          if (line != step.text) {
            Error("expected \"" + step.text + "\", got \"" + line + "\"");
            if (!Write("-ERR unexpected\r\n")) return;
            scripted = false;
          }
          break;
        }
        case TScript::TStep::Kind::Receive: {
          std::string line;
          if (!ReadLine(line)) {
            Error("expected a line, the client hung up");
            return;
          }
          Log(line);
          break;
        }
        case TScript::TStep::Kind::Tls:
          // StartTls has recorded the failure itself, so the connection is just given up.
          if (!StartTls(static_cast<TCertKind>(step.value))) return;
          break;
        case TScript::TStep::Kind::Stall:
          for (int waited = 0; waited < step.value && !stop; waited += kTickMs) {
            // The last slice is shortened to what is left: a stall of 50 ms sleeps 20, 20 and 10.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kTickMs, step.value - waited)));
          }
          break;
        case TScript::TStep::Kind::Close: return;
        case TScript::TStep::Kind::Reset: {
          // Unread input or a zero linger time makes close() send RST.
          const linger hard{1, 0};
          // This only prepares the reset; CloseConnection, called by Run after the return, sends
          // it by closing the socket.
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          return;
        }
        case TScript::TStep::Kind::Mailbox:
          ServeMailbox(script.Mailboxes()[static_cast<std::size_t>(step.value)]);
          return;
        case TScript::TStep::Kind::Quiet:
          // Input may already be here, read together with an earlier line. In that case there is
          // no need to wait.
          if (in.empty()) ReceiveFor(step.value);
          if (!in.empty()) {
            const std::string early = in.substr(0, in.find('\n'));
            // The script goes on after this error, and the early bytes stay in `in` for the next
            // step that reads a line.
            Error("expected nothing yet, got \"" + early + "\"");
          }
          break;
      }
      // The `break` in the cases above leaves just the switch, so the loop has to be left here.
      if (!scripted) break;
    }
    std::string line;
    // Also reached when the whole script was played: further lines are logged and refused until
    // the client hangs up.
    while (ReadLine(line)) {
      Log(line);
      if (!Write("-ERR unscripted\r\n")) return;
    }
  }

  void Run() {
    const auto& conns = script.Connections();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      int accepted = -1;
      // A failed accept leaves -1 and is tried again at the next tick.
      while (accepted < 0 && !finishing && !stop) {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, kTickMs) > 0) accepted = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      }
      if (accepted < 0) break;
      {
        std::lock_guard<std::mutex> lock(mu);
        ++connections;
      }
      if (i + 1 == conns.size()) {
        close(listenFd);  // later connection attempts are refused at once
        listenFd = -1;
      }
      fd = accepted;
      Serve(conns[i]);
      CloseConnection();
    }
    // `done` is set under the mutex, so it cannot change between the check and the wait in Finish,
    // where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    doneCv.notify_all();
  }
};

TScriptServer::TScriptServer(TScript script) : impl_(new Impl) { impl_->script = std::move(script); }

// The thread uses `impl_`, so it must be joined before the members go away.
TScriptServer::~TScriptServer() { Finish(); }

bool TScriptServer::Start(const std::string& address, std::uint16_t port) {
  // This holds for the whole process and is not undone.
  signal(SIGPIPE, SIG_IGN);  // the server writes to clients that may be gone
  std::vector<std::string> candidates;
  if (!address.empty()) {
    candidates.push_back(address);
  } else {
    std::random_device rd;
    std::mt19937 rng(rd());
    std::uniform_int_distribution<int> octet(2, 254);
    for (int i = 0; i < 64; ++i) {
      candidates.push_back("127.0." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)));
    }
  }
  for (const std::string& candidate : candidates) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, candidate.c_str(), &sa.sin_addr) != 1) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 8) == 0) {
      socklen_t len = sizeof sa;
      // With port 0 the system picks a free one, so the real number has to be read back.
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      impl_->listenFd = fd;
      impl_->host = candidate;
      impl_->port = ntohs(sa.sin_port);
      // Started last, because the thread reads the socket and the host set just above.
      impl_->thread = std::thread([this] { impl_->Run(); });
      return true;
    }
    close(fd);
  }
  return false;
}

// Host and port need no lock: they are written before the thread starts and not changed
// afterwards.
const std::string& TScriptServer::Host() const { return impl_->host; }
std::uint16_t TScriptServer::Port() const { return impl_->port; }
std::string TScriptServer::PortText() const { return std::to_string(impl_->port); }

std::vector<std::string> TScriptServer::Log() const {
  // A copy is returned under the lock, so the caller's list does not grow while the server goes
  // on.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

std::vector<std::string> TScriptServer::Errors() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->errors;
}

std::vector<std::string> TScriptServer::TlsServerNames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->serverNames;
}

int TScriptServer::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connections;
}

// Gives the running connection up to `graceMs` to play out, then stops and joins the thread. A
// second call, such as the destructor's, finds no joinable thread and skips this.
void TScriptServer::Finish(int graceMs) {
  if (impl_->thread.joinable()) {
    impl_->finishing = true;
    {
      std::unique_lock<std::mutex> lock(impl_->mu);
      impl_->doneCv.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return impl_->done.load(); });
    }
    impl_->stop = true;
    impl_->thread.join();
  }
  // Still open when the last scripted connection never came. The thread has ended by now, so
  // nobody else uses the socket.
  if (impl_->listenFd >= 0) {
    close(impl_->listenFd);
    impl_->listenFd = -1;
  }
}

}  // namespace trawlbox::test
