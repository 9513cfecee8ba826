// Lookup of a TCP socket's owner in the kernel's socket table. Addresses in the table
// are the raw 32-bit network-order values printed as host integers; ports are in host
// order.
#include "engine/browser/socket_owner.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace engine {

std::optional<uid_t> tcpSocketOwner(const sockaddr_in& local,
                                    const sockaddr_in& remote,
                                    const std::filesystem::path& table) {
  std::ifstream in(table);
  if (!in)
    return std::nullopt;
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    unsigned localAddr = 0, localPort = 0, remoteAddr = 0, remotePort = 0, state = 0, uid = 0;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u", &localAddr,
                    &localPort, &remoteAddr, &remotePort, &state, &uid) != 6)
      continue;
    if (localAddr == local.sin_addr.s_addr && localPort == ntohs(local.sin_port) &&
        remoteAddr == remote.sin_addr.s_addr && remotePort == ntohs(remote.sin_port))
      return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace engine
