// BrowserImpl: the browser-process object of one browser, a WebKitWebView in the
// engine's web context. It keeps the frame table that its web process reports, hands
// that process's messages to the client, runs the host operations (closing, zoom, keys)
// and, through BrowserEvents, turns the view's signals into the client's handler calls.
// Used on TID_UI; the identifier and client may be read from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/browser/browser_frame.h"
#include "engine/browser/cef_browser_settings.h"
#include "engine/browser/cef_client.h"
#include "engine/cef_browser.h"
#include "engine/cef_browser_host.h"

namespace engine {

class BrowserEvents;

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  // A new browser on a new view in the engine's context with `settings` (a popup's view
  // is related to `opener`'s; a browser with `extraInfo` lives in the web context of
  // that info, see EngineContext::webContextFor). Signals are connected, the browser is
  // in the engine's table; nothing loads until start. Null without a running engine or
  // off TID_UI.
  static CefRefPtr<BrowserImpl> create(CefRefPtr<CefClient> client,
                                       const CefBrowserSettings& settings,
                                       WebKitWebView* opener = nullptr,
                                       CefRefPtr<CefDictionaryValue> extraInfo = nullptr);
  ~BrowserImpl() override;
  // Loads `uri` into the main frame; while the blank first document loads, the last such
  // load waits for its end. On TID_UI.
  void loadUri(const std::string& uri);
  // For the view's load events: true while the blank first document loads (the event is
  // not the page's); `ended` at its end or failure lets the waiting load go. On TID_UI.
  bool blankLoadEvent(bool ended);
  // A new web view (owned reference) in `context`, related to `opener`'s when given, with
  // the settings, website policies and an empty user content manager of every browser.
  // On TID_UI with the engine running.
  static WebKitWebView* newView(WebKitWebContext* context, WebKitWebView* opener = nullptr);
  // The settings of every new view of `context` (owned reference).
  static WebKitSettings* newSettings(WebKitWebContext* context);

  // CefBrowser methods:
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool IsLoading() override;
  void Reload() override;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  void CloseBrowser(bool forceClose) override;
  bool TryCloseBrowser() override;
  void SetZoomLevel(double zoomLevel) override;
  double GetZoomLevel() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  void SendKeyEvent(const CefKeyEvent& event) override;

  // Loads `url` (when not empty) and tells the client OnAfterCreated. Once.
  void start(const std::string& url);
  bool started() const { return started_; }
  // The view, null once it is destroyed.
  WebKitWebView* view() const { return view_; }
  // Sends an engine user message to the page; false when the view is gone.
  bool sendToPage(const char* name, GVariant* parameters);
  // Who closes the browser's host after DoClose (a browser view: its window); by
  // default the view is destroyed.
  void setHostCloser(std::function<void()> closer) { hostCloser_ = std::move(closer); }
  // The page agreed to close (or the close was forced): DoClose, then the host closes.
  void closeApproved();
  // Ends the browser as the destruction of its view would. A view of outside content
  // whose process no popup shares is not destroyed: its web process ends now and the
  // engine keeps the view for a later browser of its context (a new view costs memory
  // that WebKit never gives back). On TID_UI.
  void destroyView();
  // True when destroyView keeps the view for another browser.
  bool recyclable() const { return recyclable_ && view_; }
  // A popup shares this browser's web process: its view is destroyed with it.
  void keepProcessOnClose() { recyclable_ = false; }
  // Adds a script that runs at the start of every later document of the main frame (of
  // every frame when `allFrames`), before the page's own scripts, in whichever web
  // process the document lands.
  void addUserScript(const std::string& code, bool allFrames);
  // True when the web process asks the request filter before each request (a browser of
  // a guest context): navigations are then not held for OnBeforeResourceLoad here.
  bool filteredInWebProcess() const { return filteredInWebProcess_; }
  // The sub-frame whose document `url` failed to load: the sub-frame that shows `url`,
  // else (a frame that never got a document) a frame object of its own that stands for
  // it in the report, named `name` and no longer valid.
  CefRefPtr<CefFrame> subFrameForFailedLoad(const std::string& url, const std::string& name);
  // True while synthesized key events are delivered (they skip OnPreKeyEvent).
  bool sendingKeys() const { return sendingKeys_; }

 private:
  BrowserImpl(CefRefPtr<CefClient> client, WebKitWebView* view);

  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
  static void onProcessTerminated(WebKitWebView* view,
                                  WebKitWebProcessTerminationReason reason,
                                  gpointer data);
  static void onDestroy(GtkWidget* widget, gpointer data);
  static gboolean onProcessExit(gint fd, GIOCondition condition, gpointer data);
  static gboolean onUnreportedExit(gpointer data);

  void open();
  // `process` is the web process that committed the document.
  void frameCommitted(int64_t identifier,
                      bool main,
                      const std::string& name,
                      const std::string& url,
                      pid_t process);
  // Watches `process`, the web process of the main frame's document; 0 stops watching.
  // WebKit says nothing when it ends a process itself to start another (its process
  // limit): an end without "web-process-terminated" soon after is reported as a kill.
  void watchProcess(pid_t process);
  // The web process is gone: frames dropped, OnRenderProcessTerminated.
  void processGone(TerminationStatus status);
  void frameDetached(int64_t identifier);
  // A sub-frame's document loaded: OnLoadEnd for it (HTTP status 0: not known here).
  void frameLoaded(int64_t identifier);
  void processMessage(int64_t frameIdentifier, const std::string& name, GVariant* arguments);
  void close();

  CefRefPtr<CefClient> client_;
  WebKitWebView* view_;  // owned reference, null after close
  const int identifier_;
  CefRefPtr<BrowserFrame> mainFrame_;
  // Guards the replacement of mainFrame_ against GetMainFrame on TID_IO (request filter,
  // internal origins).
  mutable std::mutex mainFrameMutex_;
  std::map<int64_t, CefRefPtr<BrowserFrame>> frames_;  // by identifier, main frame included
  std::unique_ptr<BrowserEvents> events_;
  WebKitUserContentManager* content_ = nullptr;  // owned reference
  std::function<void()> hostCloser_;
  bool started_ = false;
  bool closing_ = false;     // a close was asked for
  bool closeReady_ = false;  // DoClose has let the close go on
  bool sendingKeys_ = false;
  bool filteredInWebProcess_ = false;
  bool recyclable_ = false;
  gulong messageHandler_ = 0;
  gulong terminatedHandler_ = 0;
  gulong destroyHandler_ = 0;
  bool blankPending_ = false;   // the blank first document is loading
  std::string pendingUri_;      // to load once it has
  pid_t process_ = 0;           // the watched web process
  int processFd_ = -1;          // readable once it ended
  guint processSource_ = 0;     // watches processFd_
  guint unreportedSource_ = 0;  // after its end: WebKit's report is still awaited

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace engine
