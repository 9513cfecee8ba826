// The connection of a Wi-Fi adapter in station mode, asked over nl80211 (generic
// netlink, libnl-genl-3): the SSID of the network it is associated with and the signal
// of the access point. One WifiLink holds one socket; it lives on the thread that made it
// and is not shared. Parsers of single nl80211 answers are public so that recorded
// answers can be read without a Wi-Fi adapter.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct nl_sock;

namespace platform {

// What an associated station interface reports.
struct WifiConnection {
  std::string ssid;              // raw SSID bytes (0 to 32 of them)
  std::optional<int> signalDbm;  // the access point's signal, when the kernel has one
};

// Signal quality in percent from a signal in dBm: 2 × (dBm + 100), kept in 0..100.
uint32_t signalQualityFromDbm(int dbm);

// From an NL80211_CMD_NEW_INTERFACE answer: true with `ssid` when the interface is a
// station that is associated (the answer carries NL80211_ATTR_SSID).
bool parseConnectedSsid(const nlmsghdr* message, std::string& ssid);

// From an NL80211_CMD_NEW_STATION answer: true with `dbm` when it carries the station's
// signal (NL80211_STA_INFO_SIGNAL).
bool parseStationSignal(const nlmsghdr* message, int& dbm);

class WifiLink {
 public:
  WifiLink();
  WifiLink(const WifiLink&) = delete;
  WifiLink& operator=(const WifiLink&) = delete;
  ~WifiLink();

  // Connects the socket and resolves the nl80211 family. False with `error` set to a
  // libnl error code (positive) when there is no socket or no nl80211 in the kernel.
  bool open(int& error);

  // The connection of interface `index`; nothing when it is not an associated station or
  // the kernel does not answer. Blocks for the kernel's answers only. Needs open().
  std::optional<WifiConnection> connection(int index);

 private:
  struct SocketDeleter {
    void operator()(nl_sock* socket) const;
  };
  std::unique_ptr<nl_sock, SocketDeleter> socket_;
  int family_ = -1;
};

}  // namespace platform
