// Lookup of a TCP socket's owner with one SOCK_DIAG_BY_FAMILY request for an exact
// socket id (addresses and ports in network order, no cookie).
#include "engine/browser/internal_origin/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine {

std::optional<uid_t> tcpSocketOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0)
    return std::nullopt;
  // The answer comes at once; the time-out only guards against a kernel that never
  // answers.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = local.sin_port;
  message.request.id.idiag_dport = remote.sin_port;
  message.request.id.idiag_src[0] = local.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do {
      got = recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
    int left = got > 0 ? static_cast<int>(got) : 0;
    // NLMSG_OK compares the header's unsigned length with the signed count left, which must stay
    // signed so that NLMSG_NEXT cannot wrap it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (; NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
#pragma GCC diagnostic pop
      if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      if (diag->id.idiag_sport == local.sin_port && diag->id.idiag_dport == remote.sin_port &&
          diag->id.idiag_src[0] == local.sin_addr.s_addr &&
          diag->id.idiag_dst[0] == remote.sin_addr.s_addr) {
        owner = static_cast<uid_t>(diag->idiag_uid);
        break;
      }
    }
  }
  close(fd);
  return owner;
}

}  // namespace engine
