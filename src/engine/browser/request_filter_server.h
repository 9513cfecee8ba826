// RequestFilterServer: the browser-process end of the web-process request filter. Web
// processes of browsers that have processes of their own (see
// EngineContext::webContextFor) ask it, for each request their pages send outside the
// internal origins, whether the request may go and with which User-Agent; it answers
// with the client's OnBeforeResourceLoad for the browser's main frame. A question is the
// line "<browser id>\t<method>\t<url>\t<user agent>\n"; the answer "C\t<user agent>\n"
// (go on, with that User-Agent) or "X\n" (cancel). A unix socket in
// the abstract namespace, served on TID_IO; connections of other users are refused.
//
// Threads: start and stop on any thread but TID_IO; everything else on TID_IO.
// Lifecycle: start after the IO thread runs, stop before it ends (the destructor stops).
#pragma once

#include <memory>
#include <string>

namespace engine {

class RequestFilterServer {
 public:
  RequestFilterServer();
  ~RequestFilterServer();
  RequestFilterServer(const RequestFilterServer&) = delete;
  RequestFilterServer& operator=(const RequestFilterServer&) = delete;

  // Starts listening; false (logged) when the socket cannot be made.
  bool start();
  // Closes the socket and every connection; returns once that is done on TID_IO.
  void stop();
  // The abstract socket name the web processes connect to; empty when not started.
  const std::string& address() const { return address_; }

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::string address_;
};

}  // namespace engine
