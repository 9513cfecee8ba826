// RequestFilterClient: the web-process end of the request filter (see
// engine/browser/request_filter_server.h). Asks the browser process, and waits for its
// answer, whether a request of a page may go and with which User-Agent. TID_RENDERER
// only; it blocks that thread for the round trip.
#pragma once

#include <gio/gio.h>

#include <string>

namespace engine {

class RequestFilterClient {
 public:
  // A client of the filter at the abstract socket `address` (connected on first use).
  explicit RequestFilterClient(std::string address);
  ~RequestFilterClient();
  RequestFilterClient(const RequestFilterClient&) = delete;
  RequestFilterClient& operator=(const RequestFilterClient&) = delete;

  // True when the request of browser `browserId` may go; `userAgent` then holds the
  // header to send. False (the request is refused) when the filter says no or cannot be
  // asked.
  bool allow(int browserId,
             const std::string& method,
             const std::string& url,
             std::string& userAgent);

 private:
  bool connect();

  const std::string address_;
  GSocket* socket_ = nullptr;  // owned
  std::string buffer_;
};

}  // namespace engine
