// The kernel's network interfaces, their addresses, counters and routes, asked over
// rtnetlink (NETLINK_ROUTE) in the caller's network namespace. Each call opens its own
// socket and closes it before returning; calls block only for the kernel's answer.
// Stateless; callable from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One network interface (RTM_NEWLINK).
struct NetworkLink {
  int index = 0;
  std::string name;
  bool ethernet = false;                // an Ethernet-framed device (ARPHRD_ETHER)
  bool up = false;                      // operational state up (IF_OPER_UP)
  std::vector<unsigned char> hardware;  // IFLA_ADDRESS; empty when it has none
  uint64_t receivedOctets = 0;          // IFLA_STATS64
  uint64_t sentOctets = 0;
  bool hasCounters = false;
};

// One address of an interface (RTM_NEWADDR), as text (inet_ntop).
struct NetworkAddress {
  int index = 0;
  int family = 0;  // AF_INET or AF_INET6
  std::string text;
};

// Every interface, in ascending index order. False with `error` set to the errno on
// failure.
bool listNetworkLinks(std::vector<NetworkLink>& out, int& error);

// Every IPv4 and IPv6 address of every interface, in the kernel's order. False with
// `error` set to the errno on failure.
bool listNetworkAddresses(std::vector<NetworkAddress>& out, int& error);

// The interface `index`. False with `error` set (ENODEV when there is none) on failure.
bool readNetworkLink(int index, NetworkLink& out, int& error);

// The output interface of the route the kernel would take to `destination`
// (RTM_GETROUTE). False with `error` set (ENETUNREACH when nothing routes there).
bool routeInterfaceIndex(const in_addr& destination, int& index, int& error);

// True when /sys/class/net/NAME/wireless exists: the interface is a Wi-Fi adapter.
bool isWirelessInterface(const std::string& name);

// How a host name lookup ended.
enum class HostLookup { kFound, kFailed, kNoAddress };

// The first IPv4 address of `host` for a TCP connection (getaddrinfo). May block for as
// long as the name service takes.
HostLookup lookupIPv4Address(const std::string& host, in_addr& address);

}  // namespace platform
