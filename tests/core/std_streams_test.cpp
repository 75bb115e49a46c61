#include "core/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace trawlbox {
namespace {

// A pipe holds 64 KiB: a non-blocking writer meets EAGAIN and short writes
// many times over, and every byte must still arrive once, in order.
TEST(WriteAll, WritesEverythingThroughANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string data;
  for (int i = 0; data.size() < (1u << 20); ++i) data += std::to_string(i) + ',';
  std::string got;
  std::thread reader([&] {
    char buf[1000];  // small reads: the writer fills the pipe again and again
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(WriteAll(fds[1], data), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, data);
}

TEST(WriteAll, ReturnsTheErrnoOfAFailedWrite) {
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteAll(fds[1], "x"), EPIPE);
  signal(SIGPIPE, SIG_DFL);
  close(fds[1]);
}

}  // namespace
}  // namespace trawlbox
