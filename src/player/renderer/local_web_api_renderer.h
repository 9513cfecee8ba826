// cef.net.startLocalWebApi / stopLocalWebApi: lets the page answer HTTP requests. The
// page names host, port and a handler function; an HttpServer on its own listening
// thread hands each request to the renderer thread, where the handler's returned
// object becomes the response. At most one server per page context.
//
// Threads: everything here runs on the renderer thread except the listening thread it
// starts and joins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "player/renderer/http_server.h"

class LocalWebApiRenderer : public CefV8Handler {
 public:
  // `context` is the player page context whose handler functions are called.
  explicit LocalWebApiRenderer(CefRefPtr<CefV8Context> context);
  ~LocalWebApiRenderer() override;

  // Sets startLocalWebApi and stopLocalWebApi on `net` (the cef.net object).
  static void bindNet(CefRefPtr<LocalWebApiRenderer> handler, CefRefPtr<CefV8Value> net);

  // CefV8Handler methods:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Starts a server on host and port; the same host text and port keep the running
  // server (only the handler, already replaced by the caller, changes).
  void startLocalWebApi(const CefString& host, uint32_t port);
  // Stops the server and waits for its listening thread.
  void stopLocalWebApi();
  // Turns one request into the page handler's response.
  HttpResponse onRequest(const HttpRequest& request);
  // The page context went away: stops the server, drops context and handler.
  void onContextReleased();

 private:
  std::string host_;
  uint32_t port_ = 0;
  std::shared_ptr<HttpServer> server_;
  std::unique_ptr<std::thread> listenThread_;
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> handler_;

  IMPLEMENT_REFCOUNTING(LocalWebApiRenderer);
};
