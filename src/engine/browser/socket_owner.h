// Who owns the other end of a loopback TCP connection: the kernel's socket table
// (/proc/net/tcp) lists each IPv4 TCP socket with its addresses and its owner's uid.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace engine {

// The uid of the TCP socket whose own address is `local` and whose peer is `remote`,
// as listed in `table` (the /proc/net/tcp format); nullopt when no such socket is
// listed or the table cannot be read. Blocking file read; any thread.
std::optional<uid_t> tcpSocketOwner(const sockaddr_in& local,
                                    const sockaddr_in& remote,
                                    const std::filesystem::path& table = "/proc/net/tcp");

}  // namespace engine
