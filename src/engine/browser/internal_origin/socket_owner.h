// Who owns the other end of a loopback TCP connection: the kernel's socket diagnostics
// (sock_diag netlink, INET_DIAG) look up the one socket with the given addresses and
// report its owner's uid.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace engine {

// The uid of the IPv4 TCP socket whose own address is `local` and whose peer is
// `remote`; nullopt when there is no such socket or the kernel cannot be asked. One
// netlink round trip for that socket alone (no walk over the socket table); any thread.
std::optional<uid_t> tcpSocketOwner(const sockaddr_in& local, const sockaddr_in& remote);

}  // namespace engine
