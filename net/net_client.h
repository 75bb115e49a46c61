// Connection settings shared by network clients.
#pragma once

#include <cstdint>
#include <string>

namespace trawlbox {

class TNetClient {
 public:
  // Server host name or address.
  std::string TargetHost = "127.0.0.1";
  // Server port as decimal text.
  std::string TargetPort = "0";
  // Local address bound before connecting; "0.0.0.0" means any.
  std::string IPInterface = "0.0.0.0";
  // Longest wait, in milliseconds, for each arrival of incoming data.
  std::int32_t Timeout = 5000;
  std::string UserName;
  std::string Password;

 protected:
  TNetClient() = default;
  ~TNetClient() = default;
};

}  // namespace trawlbox
