/* The limit of a search over a link: the fewest round trips and no window.

     limit_client --host H --port P --user U --password PW [--cafile CA]
                  [--maxsize KB] [--mode session|uidl|uidl-list]

   Connects over TLS (TLS from the first byte), reads the greeting, then
   sends USER, PASS and UIDL in one write. In mode "session" (the default) it
   then queues the TOP command of every listed message at once, with no
   window, and writes them whenever the socket takes bytes while it reads the
   replies as one stream, counting their terminating lines; nothing is
   parsed. In mode "uidl" it stops after the listing: what a search costs
   that needs no TOP (a warm cache). In mode "uidl-list" LIST goes in the
   same write behind UIDL and its reply is read too: the listing a warm
   search of trawlbox asks for, as it binds each stored reading to the
   message size. Either way QUIT is sent last and its reply not awaited.
   Exit status 0 when every reply came.

   Built by run.sh: cc -O2 limit_client.c -lssl -lcrypto */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("limit_client: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

typedef struct {
  char* data;
  size_t len, cap;
} buf_t;

static void buf_add(buf_t* b, const char* p, size_t n) {
  if (b->len + n > b->cap) {
    b->cap = (b->len + n) * 2 + 4096;
    b->data = realloc(b->data, b->cap);
    if (!b->data) die("out of memory");
  }
  memcpy(b->data + b->len, p, n);
  b->len += n;
}

static int fd = -1;
static SSL* ssl;
static buf_t in; /* received, not yet consumed (the login phase only) */
static size_t in_pos;

/* One SSL_read into `in`, waiting for the socket as needed. */
static void read_more(void) {
  char chunk[65536];
  for (;;) {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n > 0) {
      buf_add(&in, chunk, (size_t)n);
      return;
    }
    int err = SSL_get_error(ssl, n);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) die("connection closed or TLS error %d", err);
    struct pollfd p = {fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0};
    if (poll(&p, 1, 60000) <= 0) die("no data within 60 s");
  }
}

/* The next line (without CR LF), valid until the next call. */
static const char* next_line(size_t* len) {
  for (;;) {
    char* start = in.data + in_pos;
    char* end = in.len > in_pos ? memmem(start, in.len - in_pos, "\r\n", 2) : NULL;
    if (end) {
      *len = (size_t)(end - start);
      *end = 0;
      in_pos += *len + 2;
      return start;
    }
    read_more();
  }
}

static void expect_ok(const char* what) {
  size_t len;
  const char* line = next_line(&len);
  if (strncmp(line, "+OK", 3) != 0) die("%s refused: %s", what, line);
}

static void write_all(const char* p, size_t n) {
  while (n > 0) {
    int w = SSL_write(ssl, p, (int)n);
    if (w > 0) {
      p += w;
      n -= (size_t)w;
      continue;
    }
    int err = SSL_get_error(ssl, w);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) die("write failed (TLS error %d)", err);
    struct pollfd q = {fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0};
    poll(&q, 1, 60000);
  }
}

int main(int argc, char** argv) {
  const char *host = NULL, *port = "995", *user = NULL, *password = NULL, *cafile = NULL, *mode = "session";
  long maxsize = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--host")) host = argv[i + 1];
    else if (!strcmp(argv[i], "--port")) port = argv[i + 1];
    else if (!strcmp(argv[i], "--user")) user = argv[i + 1];
    else if (!strcmp(argv[i], "--password")) password = argv[i + 1];
    else if (!strcmp(argv[i], "--cafile")) cafile = argv[i + 1];
    else if (!strcmp(argv[i], "--maxsize")) maxsize = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--mode")) mode = argv[i + 1];
    else die("unknown option %s", argv[i]);
  }
  if (!host || !user || !password) die("--host, --user and --password are needed");
  const int withList = strcmp(mode, "uidl-list") == 0;
  const int session = strcmp(mode, "uidl") != 0 && !withList;
  const long lines = maxsize * 1000 / 80;

  struct addrinfo hints = {0}, *res;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, port, &hints, &res) != 0) die("cannot resolve %s", host);
  fd = socket(res->ai_family, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, res->ai_addr, res->ai_addrlen) != 0) die("connect: %s", strerror(errno));
  freeaddrinfo(res);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (cafile ? SSL_CTX_load_verify_locations(ctx, cafile, NULL) != 1 : SSL_CTX_set_default_verify_paths(ctx) != 1)
    die("cannot load the trusted certificates");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, host);
  SSL_set1_host(ssl, host);
  if (SSL_connect(ssl) != 1) die("TLS handshake failed");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  expect_ok("greeting");
  char login[1024];
  const int n = snprintf(login, sizeof login, "USER %s\r\nPASS %s\r\nUIDL\r\n%s", user, password,
                         withList ? "LIST\r\n" : "");
  if (n <= 0 || (size_t)n >= sizeof login) die("user or password too long");
  write_all(login, (size_t)n);
  expect_ok("USER");
  expect_ok("PASS");
  expect_ok("UIDL");

  buf_t tops = {0};
  size_t total = 0;
  for (;;) {
    size_t len;
    const char* line = next_line(&len);
    if (len == 1 && line[0] == '.') break;
    char cmd[64];
    const int c = snprintf(cmd, sizeof cmd, "TOP %ld %ld\r\n", strtol(line, NULL, 10), lines);
    buf_add(&tops, cmd, (size_t)c);
    ++total;
  }
  if (!session) {
    if (withList) {
      expect_ok("LIST");
      for (;;) {
        size_t len;
        const char* line = next_line(&len);
        if (len == 1 && line[0] == '.') break;
      }
    }
    write_all("QUIT\r\n", 6);
    fprintf(stderr, "listed %zu UIDs\n", total);
    return 0;
  }

  /* Every TOP at once: written while the socket takes bytes, the replies
     read as they come; a write that wants to read waits for the reading. */
  size_t sent = 0, done = 0, bytes = in.len - in_pos;
  char tail[8] = {0};
  size_t tail_len = 0;
  char chunk[1 << 16];
  int write_wants_read = 0;
  /* Replies already buffered behind the listing. */
  {
    buf_t first = {0};
    buf_add(&first, in.data + in_pos, in.len - in_pos);
    for (size_t i = 0; i + 5 <= first.len; ++i)
      if (!memcmp(first.data + i, "\r\n.\r\n", 5)) ++done;
    tail_len = first.len < 4 ? first.len : 4;
    memcpy(tail, first.data + first.len - tail_len, tail_len);
    free(first.data);
  }
  while (done < total) {
    struct pollfd p = {fd, POLLIN, 0};
    if (sent < tops.len && !write_wants_read) p.events |= POLLOUT;
    if (SSL_pending(ssl) == 0 && poll(&p, 1, 60000) <= 0) die("no data within 60 s");
    if (sent < tops.len && (p.revents & (POLLOUT | POLLIN))) {
      const int w = SSL_write(ssl, tops.data + sent, (int)(tops.len - sent));
      write_wants_read = 0;
      if (w > 0) {
        sent += (size_t)w;
      } else {
        const int err = SSL_get_error(ssl, w);
        if (err == SSL_ERROR_WANT_READ) write_wants_read = 1;
        else if (err != SSL_ERROR_WANT_WRITE) die("write failed (TLS error %d)", err);
      }
    }
    for (;;) {
      const int r = SSL_read(ssl, chunk, sizeof chunk);
      if (r <= 0) {
        const int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
        die("connection closed after %zu of %zu replies (TLS error %d)", done, total, err);
      }
      write_wants_read = 0;
      bytes += (size_t)r;
      /* Terminators, also one split between two reads. */
      char joined[sizeof tail + 4];
      memcpy(joined, tail, tail_len);
      const size_t head = (size_t)r < 4 ? (size_t)r : 4;
      memcpy(joined + tail_len, chunk, head);
      for (size_t i = 0; i + 5 <= tail_len + head; ++i)
        if (i < tail_len && !memcmp(joined + i, "\r\n.\r\n", 5)) ++done;
      const char* s = chunk;
      const char* end = chunk + r;
      while ((s = memmem(s, (size_t)(end - s), "\r\n.\r\n", 5)) != NULL) {
        ++done;
        s += 5;
      }
      if ((size_t)r >= 4) {
        memcpy(tail, end - 4, 4);
        tail_len = 4;
      } else {
        memcpy(joined, tail, tail_len);
        memcpy(joined + tail_len, chunk, (size_t)r);
        const size_t all = tail_len + (size_t)r;
        tail_len = all < 4 ? all : 4;
        memcpy(tail, joined + all - tail_len, tail_len);
      }
    }
  }
  write_all("QUIT\r\n", 6);
  fprintf(stderr, "streamed %zu TOP replies, %.1f MB\n", total, (double)bytes / 1e6);
  return 0;
}
