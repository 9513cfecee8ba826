// EngineContext: the browser-process engine state between CefInitialize and
// CefShutdown: the application object, the one WebKit web context with the
// internal-origin proxy, and the table of open browsers. Created and destroyed on TID_UI; the
// browser table is guarded by a mutex because the internal origins look browsers up from TID_IO.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/browser/engine_switches.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"
#include "engine/browser/request_filter_server.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_ref.h"
#include "engine/cef_values.h"

namespace engine {

class BrowserImpl;

class EngineContext {
 public:
  // The running engine, or null before CefInitialize and after CefShutdown.
  static EngineContext* get();

  // Creates the engine state (web context on `cacheFolder`, empty: ephemeral) with the
  // browser process's processed command line; false when it already exists. On TID_UI,
  // with TID_IO running.
  static bool create(CefRefPtr<CefApp> app,
                     CefRefPtr<CefCommandLine> commandLine,
                     const std::string& cacheFolder);
  // Closes the open browsers, stops the proxy and destroys the state. On TID_UI, before
  // the IO thread stops.
  static void destroy();

  WebKitWebContext* webContext() const { return webContext_; }
  // The web context of browsers created with `extraInfo`: the shared one for null;
  // otherwise one of its own per distinct extra info (by its JSON), made on first use,
  // with the same website data, proxy and modules, whose web processes hold only such
  // browsers (their popups included) and report the extra info to every page.
  WebKitWebContext* webContextFor(CefRefPtr<CefDictionaryValue> extraInfo);
  // True for a context made by webContextFor for extra info: its web processes ask the
  // request filter before each request.
  bool isGuestContext(WebKitWebContext* context) const { return guestInfo_.count(context) != 0; }
  // The spare view of `context` (owned reference, the caller's), null when there is none;
  // `loading` says whether its blank document is still on its way (its web process may
  // still be starting), and then its load events from now on are the caller's. On TID_UI.
  WebKitWebView* takeSpareView(WebKitWebContext* context, bool* loading);
  // Makes the next spare views of `context` once the main loop is idle, unless it has
  // enough. On TID_UI.
  void prepareSpareView(WebKitWebContext* context);
  // Takes `view` (a reference of its own), whose browser has closed, for a later spare of
  // its context: out of its window, its web process ended now, its history, content
  // scripts, settings, zoom and background back to a new view's. Destroyed instead when
  // none of the context's spares has loaded yet or enough views wait. On TID_UI.
  void recycleView(WebKitWebView* view);
  CefRefPtr<CefApp> app() const { return app_; }
  CefRefPtr<CefBrowserProcessHandler> browserProcessHandler() const { return handler_; }
  // The command line after the application's OnBeforeCommandLineProcessing.
  CefRefPtr<CefCommandLine> commandLine() const { return commandLine_; }
  // What that command line does to this engine.
  const EngineSwitches& switches() const { return switches_; }

  // Browser table: a browser is in it from creation until its view is destroyed.
  void addBrowser(CefRefPtr<BrowserImpl> browser);
  void removeBrowser(int identifier);
  // The open browser with `identifier`, or null. Any thread.
  CefRefPtr<BrowserImpl> browser(int identifier);
  std::vector<CefRefPtr<BrowserImpl>> browsers();

 private:
  EngineContext(CefRefPtr<CefApp> app,
                CefRefPtr<CefCommandLine> commandLine,
                const std::string& cacheFolder);
  ~EngineContext();

  static void onInitializeWebExtensions(WebKitWebContext* context, gpointer data);
  // Loads the modules into `context`'s web processes and gives them the internal origins.
  void prepareContext(WebKitWebContext* context);

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefBrowserProcessHandler> handler_;
  CefRefPtr<CefCommandLine> commandLine_;
  EngineSwitches switches_;  // before the web context: it sets the inspector's environment
  WebKitWebContext* webContext_ = nullptr;  // owned
  // Contexts of browsers with extra info, by the info's JSON (owned), and the info.
  std::map<std::string, WebKitWebContext*> guestContexts_;
  std::map<WebKitWebContext*, CefRefPtr<CefDictionaryValue>> guestInfo_;
  // A view loaded with a blank document, ready for the next browser of its context.
  struct SpareView {
    WebKitWebView* view = nullptr;  // owned
    bool loaded = false;            // the blank document finished loading
    pid_t process = 0;              // its web process, once the document committed
  };
  // The spare views of one context, and the idle source that makes the next one.
  struct Spares {
    std::vector<SpareView> views;
    guint idleSource = 0;
  };
  static gboolean onPrepareSpare(gpointer data);
  static void onSpareLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onSpareMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
  static void onSpareGone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  // The spare that is `view`, null when it is none.
  SpareView* findSpare(WebKitWebView* view);
  void dropSpares(WebKitWebContext* context);
  std::map<WebKitWebContext*, Spares> spares_;
  // Views of closed browsers without a web process (owned), by context, and the
  // history of a spare on its blank document, which they take back.
  std::map<WebKitWebContext*, std::vector<WebKitWebView*>> retired_;
  std::map<WebKitWebContext*, WebKitWebViewSessionState*> blankStates_;  // owned
  // Serves the internal origins for this context's pages (TID_IO).
  std::unique_ptr<InternalOriginProxy> proxy_;
  // Answers the request questions of the web processes of guest contexts (TID_IO).
  std::unique_ptr<RequestFilterServer> requestFilter_;
  std::mutex mutex_;
  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
};

}  // namespace engine
