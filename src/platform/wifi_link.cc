// nl80211 requests through libnl: NL80211_CMD_GET_INTERFACE for the SSID, then a
// NL80211_CMD_GET_STATION dump of the interface, whose one entry in station mode is the
// access point.
#include "platform/wifi_link.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/socket.h>

#include <algorithm>
#include <functional>

namespace platform {
namespace {

struct MessageDeleter {
  void operator()(nl_msg* message) const { nlmsg_free(message); }
};
struct CallbackDeleter {
  void operator()(nl_cb* callback) const { nl_cb_put(callback); }
};

bool parseTop(const nlmsghdr* message,
              uint8_t command,
              nlattr* (&attributes)[NL80211_ATTR_MAX + 1]) {
  if (message->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN))
    return false;
  const auto* header = static_cast<const genlmsghdr*>(NLMSG_DATA(message));
  if (header->cmd != command)
    return false;
  return genlmsg_parse(const_cast<nlmsghdr*>(message), 0, attributes, NL80211_ATTR_MAX, nullptr) ==
         0;
}

struct Exchange {
  std::function<void(const nlmsghdr*)> onMessage;
  int status = 1;  // 1 while answers are due, then 0 or a negative errno
};

int onValid(nl_msg* message, void* arg) {
  static_cast<Exchange*>(arg)->onMessage(nlmsg_hdr(message));
  return NL_OK;
}
int onFinish(nl_msg*, void* arg) {
  static_cast<Exchange*>(arg)->status = 0;
  return NL_SKIP;
}
int onAck(nl_msg*, void* arg) {
  static_cast<Exchange*>(arg)->status = 0;
  return NL_STOP;
}
int onError(sockaddr_nl*, nlmsgerr* error, void* arg) {
  static_cast<Exchange*>(arg)->status = error->error != 0 ? error->error : -1;
  return NL_STOP;
}

// Sends one nl80211 command for interface `index` and hands each answer to `onMessage`.
// True when the kernel ended the exchange without an error.
bool request(nl_sock* socket,
             int family,
             uint8_t command,
             int flags,
             int index,
             const std::function<void(const nlmsghdr*)>& onMessage) {
  std::unique_ptr<nl_msg, MessageDeleter> message(nlmsg_alloc());
  std::unique_ptr<nl_cb, CallbackDeleter> callbacks(nl_cb_alloc(NL_CB_DEFAULT));
  if (!message || !callbacks ||
      genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0) ==
          nullptr ||
      nla_put_u32(message.get(), NL80211_ATTR_IFINDEX, static_cast<uint32_t>(index)) < 0)
    return false;
  Exchange exchange{onMessage};
  nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, onValid, &exchange);
  nl_cb_set(callbacks.get(), NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &exchange);
  nl_cb_set(callbacks.get(), NL_CB_ACK, NL_CB_CUSTOM, onAck, &exchange);
  nl_cb_err(callbacks.get(), NL_CB_CUSTOM, onError, &exchange);
  if (nl_send_auto(socket, message.get()) < 0)
    return false;
  while (exchange.status > 0) {
    if (nl_recvmsgs(socket, callbacks.get()) < 0)
      return false;
  }
  return exchange.status == 0;
}

}  // namespace

uint32_t signalQualityFromDbm(int dbm) {
  return static_cast<uint32_t>(std::clamp(2 * (dbm + 100), 0, 100));
}

bool parseConnectedSsid(const nlmsghdr* message, std::string& ssid) {
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  if (!parseTop(message, NL80211_CMD_NEW_INTERFACE, attributes))
    return false;
  if (attributes[NL80211_ATTR_IFTYPE] != nullptr) {
    uint32_t type = nla_get_u32(attributes[NL80211_ATTR_IFTYPE]);
    if (type != NL80211_IFTYPE_STATION && type != NL80211_IFTYPE_P2P_CLIENT)
      return false;
  }
  const nlattr* found = attributes[NL80211_ATTR_SSID];
  if (found == nullptr)
    return false;
  const int length = std::min(nla_len(found), 32);
  ssid.assign(static_cast<const char*>(nla_data(found)), static_cast<size_t>(std::max(length, 0)));
  return true;
}

bool parseStationSignal(const nlmsghdr* message, int& dbm) {
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  if (!parseTop(message, NL80211_CMD_NEW_STATION, attributes) ||
      attributes[NL80211_ATTR_STA_INFO] == nullptr)
    return false;
  nlattr* station[NL80211_STA_INFO_MAX + 1] = {};
  if (nla_parse_nested(station, NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO], nullptr) !=
          0 ||
      station[NL80211_STA_INFO_SIGNAL] == nullptr)
    return false;
  // The kernel sends the signal in dBm as a signed byte.
  const int raw = nla_get_u8(station[NL80211_STA_INFO_SIGNAL]);
  dbm = raw >= 128 ? raw - 256 : raw;
  return true;
}

void WifiLink::SocketDeleter::operator()(nl_sock* socket) const {
  nl_socket_free(socket);
}

WifiLink::WifiLink() = default;
WifiLink::~WifiLink() = default;

bool WifiLink::open(int& error) {
  socket_.reset(nl_socket_alloc());
  if (!socket_) {
    error = NLE_NOMEM;
    return false;
  }
  int result = genl_connect(socket_.get());
  if (result >= 0)
    result = genl_ctrl_resolve(socket_.get(), "nl80211");
  if (result < 0) {
    error = -result;
    socket_.reset();
    return false;
  }
  family_ = result;
  return true;
}

std::optional<WifiConnection> WifiLink::connection(int index) {
  if (!socket_)
    return std::nullopt;
  WifiConnection found;
  bool connected = false;
  if (!request(socket_.get(), family_, NL80211_CMD_GET_INTERFACE, 0, index,
               [&](const nlmsghdr* message) {
                 connected = connected || parseConnectedSsid(message, found.ssid);
               }) ||
      !connected)
    return std::nullopt;
  request(socket_.get(), family_, NL80211_CMD_GET_STATION, NLM_F_DUMP, index,
          [&](const nlmsghdr* message) {
            int dbm = 0;
            if (!found.signalDbm && parseStationSignal(message, dbm))
              found.signalDbm = dbm;
          });
  return found;
}

}  // namespace platform
