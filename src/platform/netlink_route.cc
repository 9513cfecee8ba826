// rtnetlink requests: one dump or one get per socket, answers read until the kernel's
// NLMSG_DONE (dumps) or the single answer or error (gets).
#include "platform/netlink_route.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace platform {
namespace {

class RouteSocket {
 public:
  RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ >= 0) {
      // The kernel answers at once; the time-out only guards against one that never does.
      timeval timeout{2, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;
  ~RouteSocket() {
    if (fd_ >= 0)
      close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends `request` (its header's length set) and hands every answer message of its
// sequence number to `onMessage`. Returns 0, or the errno of the failure or of the
// kernel's NLMSG_ERROR.
int exchange(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage) {
  RouteSocket socket;
  if (socket.fd() < 0)
    return errno;
  request->nlmsg_seq = 1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(socket.fd(), request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0)
    return errno;
  const bool dump = (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  alignas(nlmsghdr) static thread_local char buffer[64 * 1024];
  for (;;) {
    ssize_t got;
    do {
      got = recv(socket.fd(), buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
      return errno;
    if (got == 0)
      return EIO;
    auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
    int left = static_cast<int>(got);
    // NLMSG_OK compares the header's unsigned length with the signed count left, which must
    // stay signed so that NLMSG_NEXT cannot wrap it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (; NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
#pragma GCC diagnostic pop
      if (reply->nlmsg_seq != request->nlmsg_seq)
        continue;
      if (reply->nlmsg_type == NLMSG_DONE)
        return 0;
      if (reply->nlmsg_type == NLMSG_ERROR) {
        if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
          return EIO;
        int code = static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
        return code == 0 ? 0 : -code;
      }
      onMessage(reply);
      if (!dump)
        return 0;
    }
  }
}

// Calls `onAttribute` for each attribute after the family header of `message`.
template <typename Header>
void forEachAttribute(const nlmsghdr* message,
                      const std::function<void(const rtattr*)>& onAttribute) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(Header)))
    return;
  const auto* header = static_cast<const Header*>(NLMSG_DATA(message));
  const auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(header) +
                                                          NLMSG_ALIGN(sizeof(Header)));
  int left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(Header)));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
#pragma GCC diagnostic pop
    onAttribute(attribute);
}

bool parseLink(const nlmsghdr* message, NetworkLink& link) {
  if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
    return false;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
  link = NetworkLink();
  link.index = info->ifi_index;
  link.ethernet = info->ifi_type == ARPHRD_ETHER;
  forEachAttribute<ifinfomsg>(message, [&link](const rtattr* attribute) {
    const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
    const size_t size = RTA_PAYLOAD(attribute);
    switch (attribute->rta_type) {
      case IFLA_IFNAME:
        link.name.assign(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
        break;
      case IFLA_ADDRESS:
        link.hardware.assign(data, data + size);
        break;
      case IFLA_OPERSTATE:
        link.up = size >= 1 && data[0] == IF_OPER_UP;
        break;
      case IFLA_STATS64:
        if (size >= sizeof(rtnl_link_stats64)) {
          rtnl_link_stats64 stats;
          memcpy(&stats, data, sizeof stats);
          link.receivedOctets = stats.rx_bytes;
          link.sentOctets = stats.tx_bytes;
          link.hasCounters = true;
        }
        break;
      default:
        break;
    }
  });
  return true;
}

struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
};

}  // namespace

bool listNetworkLinks(std::vector<NetworkLink>& out, int& error) {
  out.clear();
  LinkRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.info.ifi_family = AF_UNSPEC;
  error = exchange(&request.header, [&out](const nlmsghdr* message) {
    NetworkLink link;
    if (parseLink(message, link))
      out.push_back(std::move(link));
  });
  if (error != 0)
    return false;
  std::stable_sort(out.begin(), out.end(),
                   [](const NetworkLink& a, const NetworkLink& b) { return a.index < b.index; });
  return true;
}

bool listNetworkAddresses(std::vector<NetworkAddress>& out, int& error) {
  out.clear();
  struct {
    nlmsghdr header;
    ifaddrmsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.info.ifa_family = AF_UNSPEC;
  error = exchange(&request.header, [&out](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
      return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)
      return;
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on
    // point-to-point links and the same otherwise (IPv6 sends only IFA_ADDRESS).
    const rtattr* local = nullptr;
    const rtattr* address = nullptr;
    forEachAttribute<ifaddrmsg>(message, [&](const rtattr* attribute) {
      if (attribute->rta_type == IFA_LOCAL)
        local = attribute;
      else if (attribute->rta_type == IFA_ADDRESS)
        address = attribute;
    });
    const rtattr* chosen = local != nullptr ? local : address;
    const size_t size = info->ifa_family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
    if (chosen == nullptr || RTA_PAYLOAD(chosen) < size)
      return;
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(info->ifa_family, RTA_DATA(chosen), text, sizeof text) == nullptr)
      return;
    out.push_back({static_cast<int>(info->ifa_index), info->ifa_family, text});
  });
  return error == 0;
}

bool readNetworkLink(int index, NetworkLink& out, int& error) {
  LinkRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = index;
  bool found = false;
  error =
      exchange(&request.header, [&](const nlmsghdr* message) { found = parseLink(message, out); });
  if (error == 0 && !found)
    error = ENODEV;
  return error == 0;
}

bool routeInterfaceIndex(const in_addr& destination, int& index, int& error) {
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(in_addr))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(in_addr));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  auto* attribute = reinterpret_cast<rtattr*>(request.attributes);
  attribute->rta_type = RTA_DST;
  attribute->rta_len = RTA_LENGTH(sizeof(in_addr));
  memcpy(RTA_DATA(attribute), &destination, sizeof destination);
  bool found = false;
  error = exchange(&request.header, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWROUTE)
      return;
    forEachAttribute<rtmsg>(message, [&](const rtattr* answer) {
      if (answer->rta_type == RTA_OIF && RTA_PAYLOAD(answer) >= sizeof(int)) {
        memcpy(&index, RTA_DATA(answer), sizeof index);
        found = true;
      }
    });
  });
  if (error == 0 && !found)
    error = ENETUNREACH;
  return error == 0;
}

bool isWirelessInterface(const std::string& name) {
  std::error_code ignored;
  return !name.empty() && name.find('/') == std::string::npos &&
         std::filesystem::exists("/sys/class/net/" + name + "/wireless", ignored);
}

HostLookup lookupIPv4Address(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
    return HostLookup::kFailed;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> answer(found, freeaddrinfo);
  if (answer == nullptr || answer->ai_family != AF_INET || answer->ai_addr == nullptr ||
      answer->ai_addrlen < sizeof(sockaddr_in))
    return HostLookup::kNoAddress;
  address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr;
  return HostLookup::kFound;
}

}  // namespace platform
