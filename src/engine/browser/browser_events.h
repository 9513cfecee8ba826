// BrowserEvents: the signals of one browser's web view (and its user-content manager)
// turned into the calls of the client's handlers: life span (popups, window.close),
// load, display (title, console), context menu, certificate errors, permissions, keys
// and focus, and navigations to http(s) sites through the resource request handler's
// OnBeforeResourceLoad. Owned by its BrowserImpl; TID_UI only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "engine/browser/cef_errorcode.h"

namespace engine {

class BrowserImpl;

class BrowserEvents {
 public:
  // Connects the signals of `browser`'s view and of `content` (the view's manager).
  BrowserEvents(BrowserImpl* browser, WebKitUserContentManager* content);
  ~BrowserEvents();
  BrowserEvents(const BrowserEvents&) = delete;
  BrowserEvents& operator=(const BrowserEvents&) = delete;

  // Disconnects every signal (the view is going away).
  void disconnect();
  // Empties `content` of what browsers put there (scripts, style sheets, message
  // handlers), for a view that will serve another browser. After disconnect.
  static void clearContent(WebKitUserContentManager* content);
  // The web process refused the main document `url`: the load fails with
  // ERR_BLOCKED_BY_CLIENT instead of ending with an empty page.
  void mainResourceRefused(const std::string& url);

 private:
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  static void onClose(WebKitWebView* view, gpointer data);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView* view,
                               WebKitLoadEvent event,
                               const char* uri,
                               GError* error,
                               gpointer data);
  static gboolean onTlsErrors(WebKitWebView* view,
                              const char* uri,
                              GTlsCertificate* certificate,
                              GTlsCertificateFlags errors,
                              gpointer data);
  // Sub-frame documents (requests whose destination is a frame) report their failures
  // through OnLoadError with the sub-frame: WebKit's load-failed covers the main frame only.
  static void onResourceLoadStarted(WebKitWebView* view,
                                    WebKitWebResource* resource,
                                    WebKitURIRequest* request,
                                    gpointer data);
  static void onSubFrameFailed(WebKitWebResource* resource, GError* error, gpointer view);
  static void onSubFrameTlsFailed(WebKitWebResource* resource,
                                  GTlsCertificate* certificate,
                                  GTlsCertificateFlags errors,
                                  gpointer view);
  static void onTitle(GObject* object, GParamSpec* pspec, gpointer data);
  static void onConsole(WebKitUserContentManager* manager,
                        WebKitJavascriptResult* result,
                        gpointer data);
  static gboolean onContextMenu(WebKitWebView* view,
                                WebKitContextMenu* menu,
                                GdkEvent* event,
                                WebKitHitTestResult* hit,
                                gpointer data);
  static gboolean onPermission(WebKitWebView* view,
                               WebKitPermissionRequest* request,
                               gpointer data);
  static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static gboolean onFocusIn(GtkWidget* widget, GdkEventFocus* event, gpointer data);
  static gboolean onDecidePolicy(WebKitWebView* view,
                                 WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type,
                                 gpointer data);

  BrowserImpl* browser_;  // owns this object
  WebKitWebView* view_;
  WebKitUserContentManager* content_;  // owned reference
  bool loadFailed_ = false;
  // The URI the main frame's current load asked for (at its start or last redirect).
  std::string requestedUri_;
  // The last key event seen: WebKit hands an event the page did not use back to GTK,
  // which delivers it to the view a second time.
  guint32 lastKeyTime_ = 0;
  guint16 lastKeyCode_ = 0;
  GdkEventType lastKeyType_ = GDK_NOTHING;
};

}  // namespace engine
