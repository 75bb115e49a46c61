// A 10 MiB multi-line reply over loopback, plain and through TLS: the POP3
// client's FetchMessage (line reading, dot-unstuffing, the line list) next to
// a bare receive loop that only counts bytes (what an `openssl s_client`
// style reader achieves). Counters: bytes per receive call, MiB/s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pop3/pop3_send.h"
#include "tests/support/test_ca.h"

namespace {

using trawlbox::test::TCertKind;
using trawlbox::test::TTestCa;

constexpr std::size_t kReplyBytes = 10u << 20;

// Built on the first call, then shared read-only by the server threads and both benchmarks. The
// +OK line takes 21 bytes, 134,432 lines of 78 follow and the terminator adds 3: 10,485,720 bytes,
// 40 short of the limit because one more line would pass it.
const std::string& Reply() {
  static const std::string reply = [] {
    std::string r = "+OK message follows\r\n";
    const std::string line = std::string(76, 'x') + "\r\n";
    while (r.size() + line.size() + 3 <= kReplyBytes) r += line;
    r += ".\r\n";
    return r;
  }();
  return reply;
}

SSL_CTX* ServerContext() {
  static SSL_CTX* const ctx =
      trawlbox::test::MakeServerContext(TTestCa::Instance().ServerCert(TCertKind::Good, "127.0.0.1"));
  return ctx;
}

// Serves one connection: every line received is answered with the reply.
void ServeConnection(int fd, bool tls) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(ServerContext());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  std::string in;
  char buf[4096];
  for (;;) {
    const int n = tls ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(recv(fd, buf, sizeof buf, 0));
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    std::size_t lf;
    bool quit = false;
    // The command itself is never looked at: each LF brings one full reply, and a line cut by the
    // buffer's end stays in `in` until the rest arrives.
    while ((lf = in.find('\n')) != std::string::npos) {
      in.erase(0, lf + 1);
      const std::string& r = Reply();
      std::size_t done = 0;
      while (done < r.size()) {
        // A send may take only part of the data, so the loop goes on from `done`. On the plain
        // path MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const int w = tls ? SSL_write(ssl, r.data() + done, static_cast<int>(r.size() - done))
                          : static_cast<int>(send(fd, r.data() + done, r.size() - done, MSG_NOSIGNAL));
        if (w <= 0) {
          // The break leaves only the write loop; the flag ends the receive loop once the buffered
          // lines are used up.
          quit = true;
          break;
        }
        done += static_cast<std::size_t>(w);
      }
    }
    if (quit) break;
  }
  // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it and close is
  // still needed.
  if (ssl != nullptr) SSL_free(ssl);
  close(fd);
}

// A listener on 127.0.0.1; returns its port.
std::uint16_t StartServer(bool tls) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `sa` is still 0, so the kernel picks a free one; getsockname below reads it back
  // for the caller.
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 8);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  std::thread([fd, tls] {
    for (;;) {
      const int c = accept(fd, nullptr, nullptr);
      if (c >= 0) std::thread(ServeConnection, c, tls).detach();
    }
  }).detach();
  return ntohs(sa.sin_port);
}

// Both listeners start on the first call, whichever is asked for, and keep their ports for later
// calls, since the library may run a benchmark function several times.
std::uint16_t Port(bool tls) {
  static const std::uint16_t plain = StartServer(false);
  static const std::uint16_t secure = StartServer(true);
  return tls ? secure : plain;
}

void BM_FetchMessage(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  TTestCa::Instance().TrustInProcess();
  trawlbox::TPOP3Send pop;
  pop.TargetHost = "127.0.0.1";
  pop.TargetPort = std::to_string(Port(tls));
  pop.FullSSL = tls;
  if (!pop.ConnectServer()) {
    state.SkipWithError("connect failed");
    return;
  }
  // Read after the connection is up, so that its receive calls and bytes stay out of the counters.
  const auto calls0 = pop.Sock().RecvCalls();
  const auto bytes0 = pop.Sock().BytesReceived();
  for (auto _ : state) {
    if (!pop.FetchMessage(1)) {
      state.SkipWithError("fetch failed");
      return;
    }
    benchmark::DoNotOptimize(pop.FullResult().size());
  }
  const double calls = static_cast<double>(pop.Sock().RecvCalls() - calls0);
  const double bytes = static_cast<double>(pop.Sock().BytesReceived() - bytes0);
  state.counters["bytes_per_recv"] = calls > 0 ? bytes / calls : 0;
  state.counters["recv_per_reply"] = calls / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Reply().size()));
}
// Real time, because the client waits for server threads whose work its own CPU time leaves out.
BENCHMARK(BM_FetchMessage)->Arg(0)->Arg(1)->ArgName("tls")->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare reader: send one line, receive the known number of bytes.
void BM_RawReceive(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(Port(tls));
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (tls) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, TTestCa::Instance().CaFile().c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
  // Room for 65,536 bytes per call, so a plain reply needs at least 160 calls. SSL_read returns at
  // most one record, 16,384 bytes, so a TLS reply needs at least 640.
  std::string buf(64 * 1024, '\0');
  std::uint64_t calls = 0;
  for (auto _ : state) {
    if (tls) {
      SSL_write(ssl, "RETR 1\r\n", 8);
    } else {
      send(fd, "RETR 1\r\n", 8, MSG_NOSIGNAL);
    }
    std::size_t got = 0;
    // The end is found by count, not by the final dot. This works because the request has exactly
    // one LF and so brings one reply; bytes left over would be counted in the next iteration.
    while (got < Reply().size()) {
      const int n = tls ? SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))
                        : static_cast<int>(recv(fd, buf.data(), buf.size(), 0));
      if (n <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      ++calls;
      got += static_cast<std::size_t>(n);
    }
  }
  state.counters["bytes_per_recv"] =
      static_cast<double>(state.iterations() * Reply().size()) / static_cast<double>(calls);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Reply().size()));
  if (ssl != nullptr) SSL_free(ssl);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  close(fd);
}
BENCHMARK(BM_RawReceive)->Arg(0)->Arg(1)->ArgName("tls")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
