// Arbitrary server bytes, through a socket pair, into the reply reader and
// every mailbox command of an adopted connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pop3/pop3_send.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 150000) return 0;  // all of it must fit into the socket buffer
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  const int buf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  {
    trawlbox::TPOP3Send pop;
    pop.Timeout = 1000;
    pop.Sock().Adopt(sv[0]);
    pop.ReadReply(false);
    pop.QueryCapabilities();
    pop.LookupCapability("STLS");
    pop.QueryStatus();
    pop.ListSizes(0);
    pop.ListSizes(1);
    pop.ListUniqueIds(0);
    pop.ListUniqueIds(2);
    trawlbox::TMailboxListing listing;
    pop.ListMailbox(true, true, listing);
    for (const std::string& line : listing.sizeLines) trawlbox::ReadScanListing(line);
    pop.ListMailbox(true, false, listing);
    pop.FetchTop(1, 125);
    pop.FetchMessage(1);
    trawlbox::TByteStream stream;
    pop.FetchMessageToStream(1, stream);
    pop.DeleteMessage(1);
    pop.ResetDeletions();
    pop.KeepAlive();
    pop.CloseSession();
  }
  close(sv[1]);
  return 0;
}
