// The web view's signals as handler calls. Console lines come from a user script that
// wraps the console methods in every frame and posts each line to a script message
// handler; popups get a browser of their own, related to the opener's view, and a
// browser view that the opener view's delegate (or a plain window) takes.
#include "engine/browser/browser_events.h"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/before_resource_load.h"
#include "engine/browser/browser_impl.h"
#include "engine/browser/cef_request.h"
#include "engine/browser/engine_context.h"
#include "engine/browser/key_event_gtk.h"
#include "engine/browser/media_stall_recovery.h"
#include "engine/browser/net/net_error.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/popup_window_delegate.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"
#include "engine/engine_messages.h"

namespace engine {

namespace {

constexpr char kConsoleHandler[] = "cefEngineConsole";

// Wraps console.debug/log/info/warn/error and reports uncaught errors. The source and
// line come from the caller's stack frame ("function@url:line:column").
constexpr char kConsoleScript[] = R"JS((function() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.cefEngineConsole;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const text = (value) => {
    if (typeof value === 'string') return value;
    try { return String(value); } catch (e) { return ''; }
  };
  const levels = {debug: 1, log: 2, info: 2, warn: 3, error: 4};
  for (const name of Object.keys(levels)) {
    const original = console[name];
    console[name] = function(...args) {
      let source = '', line = 0;
      try {
        const caller = (new Error().stack || '').split('\n')[1] || '';
        const match = /^(?:[^@]*@)?(.*):(\d+):\d+$/.exec(caller);
        if (match) { source = match[1]; line = Number(match[2]); }
      } catch (e) {}
      try {
        post({level: levels[name], message: args.map(text).join(' '), source: source,
              line: line});
      } catch (e) {}
      return original.apply(console, args);
    };
  }
  window.addEventListener('error', (event) => {
    try {
      post({level: 4, message: 'Uncaught ' + text(event.error || event.message),
            source: event.filename || '', line: event.lineno || 0});
    } catch (e) {}
  });
})();)JS";

std::string certificateErrorText(cef_errorcode_t code) {
  switch (code) {
    case ERR_CERT_AUTHORITY_INVALID:
      return "The certificate is not signed by a trusted authority";
    case ERR_CERT_COMMON_NAME_INVALID:
      return "The certificate does not match the host name";
    case ERR_CERT_DATE_INVALID:
      return "The certificate is expired or not yet valid";
    case ERR_CERT_REVOKED:
      return "The certificate has been revoked";
    default:
      return "The certificate is invalid";
  }
}

// The error text of a main-frame load that WebKit refused before it began.
constexpr char kRefusedLoadText[] = "Not allowed to load this address or port";

CefRefPtr<CefLoadHandler> loadHandler(BrowserImpl* browser) {
  CefRefPtr<CefClient> client = browser->GetClient();
  return client ? client->GetLoadHandler() : nullptr;
}

// `frame` null: the main frame's load failed.
void reportLoadError(CefRefPtr<BrowserImpl> browser,
                     cef_errorcode_t code,
                     const std::string& text,
                     const std::string& url,
                     CefRefPtr<CefFrame> frame = nullptr) {
  if (CefRefPtr<CefLoadHandler> handler = loadHandler(browser.get()))
    handler->OnLoadError(browser.get(), frame ? frame : browser->GetMainFrame(), code, text, url);
}

// The Accept header of WebKit's document loads (no other request gets it by default).
constexpr char kDocumentAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// True for the document request of a sub-frame. WebKit names a request's destination
// only to trustworthy origins; to others a document is told by its Accept header.
bool isSubFrameDocument(WebKitWebView* view,
                        WebKitWebResource* resource,
                        SoupMessageHeaders* headers) {
  if (!headers || resource == webkit_web_view_get_main_resource(view))
    return false;
  const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
  if (destination)
    return g_str_equal(destination, "iframe") || g_str_equal(destination, "frame");
  return g_strcmp0(soup_message_headers_get_one(headers, "Accept"), kDocumentAccept) == 0;
}

// Marks on a sub-frame resource that its failure was reported (WebKit may signal a
// certificate failure and a plain failure for the same load).
constexpr char kFailureReported[] = "engine-failure-reported";

// A sub-frame's failed load, waiting for the frame's name.
struct SubFrameFailure {
  CefRefPtr<BrowserImpl> browser;
  cef_errorcode_t code;
  std::string text;
  std::string url;
};

void reportWithFrameName(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SubFrameFailure> failure(static_cast<SubFrameFailure*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  std::string name;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const char* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    name = text;
  }
  CefRefPtr<BrowserImpl> browser = failure->browser;
  if (!browser->view())
    return;
  reportLoadError(browser, failure->code, failure->text, failure->url,
                  browser->subFrameForFailedLoad(failure->url, name));
}

// Reports the failed sub-frame document `resource` of `view`'s browser, once.
void reportSubFrameFailure(WebKitWebResource* resource,
                           gpointer view,
                           cef_errorcode_t code,
                           const std::string& text) {
  if (g_object_get_data(G_OBJECT(resource), kFailureReported))
    return;
  g_object_set_data(G_OBJECT(resource), kFailureReported, GINT_TO_POINTER(1));
  EngineContext* engine = EngineContext::get();
  auto* webView = static_cast<WebKitWebView*>(view);
  CefRefPtr<BrowserImpl> browser =
      engine ? engine->browser(static_cast<int>(webkit_web_view_get_page_id(webView))) : nullptr;
  if (!browser || browser->view() != webView)
    return;
  const char* uri = webkit_web_resource_get_uri(resource);
  auto* failure = new SubFrameFailure{browser, code, text, uri ? uri : ""};
  ENGINE_LOG(VERBOSE) << "[BrowserEvents] sub-frame load of " << failure->url
                      << " failed: " << text;
  // Only the web process knows the frame's name (its element's): asked before reporting.
  webkit_web_view_send_message_to_page(
      webView,
      webkit_user_message_new(messages::kFrameNameForUrl,
                              g_variant_new("(s)", failure->url.c_str())),
      nullptr, &reportWithFrameName, failure);
}

// Answers a certificate error: Continue accepts the certificate for its host and loads
// the document again, Cancel fails the load. Any thread; the first call counts.
class CertificateCallback : public CefCallback {
 public:
  CertificateCallback(CefRefPtr<BrowserImpl> browser,
                      std::string url,
                      GTlsCertificate* certificate,
                      cef_errorcode_t code)
      : browser_(std::move(browser)),
        url_(std::move(url)),
        certificate_(G_TLS_CERTIFICATE(g_object_ref(certificate))),
        code_(code) {}
  ~CertificateCallback() override { g_object_unref(certificate_); }

  void Continue() override { finish(true); }
  void Cancel() override { finish(false); }

 private:
  void finish(bool accept) {
    if (answered_.exchange(true))
      return;
    CefRefPtr<CertificateCallback> self(this);
    auto run = [self, accept] {
      if (!self->browser_->view())
        return;
      if (!accept) {
        reportLoadError(self->browser_, self->code_, certificateErrorText(self->code_), self->url_);
        return;
      }
      g_autoptr(GUri) uri = g_uri_parse(self->url_.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (!uri || !g_uri_get_host(uri))
        return;
      webkit_web_context_allow_tls_certificate_for_host(
          webkit_web_view_get_context(self->browser_->view()), self->certificate_,
          g_uri_get_host(uri));
      webkit_web_view_load_uri(self->browser_->view(), self->url_.c_str());
    };
    if (CefCurrentlyOn(TID_UI))
      run();
    else
      CefPostTask(TID_UI, run);
  }

  CefRefPtr<BrowserImpl> browser_;
  const std::string url_;
  GTlsCertificate* certificate_;
  const cef_errorcode_t code_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(CertificateCallback);
};

// Answers a media request. WebKit grants all requested devices or none.
class MediaCallback : public CefMediaAccessCallback {
 public:
  MediaCallback(WebKitPermissionRequest* request, uint32_t requested)
      : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))), requested_(requested) {}
  ~MediaCallback() override {
    // Dropped unanswered: denied.
    if (!answered_.exchange(true))
      webkit_permission_request_deny(request_);
    g_object_unref(request_);
  }
  void Continue(uint32_t allowed) override { finish((allowed & requested_) == requested_); }
  void Cancel() override { finish(false); }

 private:
  void finish(bool allow) {
    if (answered_.exchange(true))
      return;
    CefRefPtr<MediaCallback> self(this);
    auto run = [self, allow] {
      allow ? webkit_permission_request_allow(self->request_)
            : webkit_permission_request_deny(self->request_);
    };
    if (CefCurrentlyOn(TID_UI))
      run();
    else
      CefPostTask(TID_UI, run);
  }

  WebKitPermissionRequest* request_;
  const uint32_t requested_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(MediaCallback);
};

// A navigation held until OnBeforeResourceLoad (on TID_IO) has decided. Continue lets it
// go on, with the User-Agent the handler may have set becoming the view's; Cancel drops
// it. Any thread; the first call counts.
class NavigationCallback : public CefCallback {
 public:
  NavigationCallback(CefRefPtr<BrowserImpl> browser,
                     WebKitPolicyDecision* decision,
                     CefRefPtr<CefRequest> request,
                     std::string userAgent)
      : browser_(std::move(browser)),
        decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))),
        request_(std::move(request)),
        userAgent_(std::move(userAgent)) {}
  ~NavigationCallback() override {
    if (!answered_.exchange(true)) {
      // Dropped unanswered: the navigation goes on unchanged.
      WebKitPolicyDecision* decision = decision_;
      CefPostTask(TID_UI, [decision] {
        webkit_policy_decision_use(decision);
        g_object_unref(decision);
      });
      return;
    }
    WebKitPolicyDecision* decision = decision_;
    CefPostTask(TID_UI, [decision] { g_object_unref(decision); });
  }
  void Continue() override { finish(true); }
  void Cancel() override { finish(false); }

 private:
  void finish(bool proceed) {
    if (answered_.exchange(true))
      return;
    CefRefPtr<NavigationCallback> self(this);
    CefPostTask(TID_UI, [self, proceed] {
      if (!proceed) {
        ENGINE_LOG(VERBOSE) << "[BrowserEvents] navigation to " << self->request_->GetURL()
                            << " cancelled";
        webkit_policy_decision_ignore(self->decision_);
        return;
      }
      std::string agent = self->request_->GetHeaderByName("User-Agent").ToString();
      if (self->browser_->view() && !agent.empty() && agent != self->userAgent_) {
        webkit_settings_set_user_agent(webkit_web_view_get_settings(self->browser_->view()),
                                       agent.c_str());
      }
      webkit_policy_decision_use(self->decision_);
    });
  }

  CefRefPtr<BrowserImpl> browser_;
  WebKitPolicyDecision* decision_;  // released on TID_UI
  CefRefPtr<CefRequest> request_;
  const std::string userAgent_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(NavigationCallback);
};

// What the popup's ready-to-show needs.
struct PopupStart {
  CefRefPtr<CefBrowserView> opener;
  CefRefPtr<CefBrowserView> popup;
  CefRefPtr<CefWindowDelegate> defaultDelegate;
};

void onPopupReady(WebKitWebView* view, gpointer data) {
  auto* start = static_cast<PopupStart*>(data);
  CefRefPtr<CefBrowserView> popup = start->popup;
  CefRefPtr<CefBrowserView> opener = start->opener;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&onPopupReady), data);
  CefRefPtr<CefBrowserViewDelegate> delegate = opener ? opener->GetDelegate() : nullptr;
  if (delegate && delegate->OnPopupBrowserViewCreated(opener, popup, false))
    return;
  CefWindow::CreateTopLevelWindow(new PopupWindowDelegate(popup, view));
}

}  // namespace

BrowserEvents::BrowserEvents(BrowserImpl* browser, WebKitUserContentManager* content)
    : browser_(browser),
      view_(browser->view()),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
  g_signal_connect(view_, "create", G_CALLBACK(&BrowserEvents::onCreate), this);
  g_signal_connect(view_, "close", G_CALLBACK(&BrowserEvents::onClose), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&BrowserEvents::onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&BrowserEvents::onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&BrowserEvents::onTlsErrors),
                   this);
  g_signal_connect(view_, "resource-load-started",
                   G_CALLBACK(&BrowserEvents::onResourceLoadStarted), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&BrowserEvents::onTitle), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&BrowserEvents::onContextMenu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&BrowserEvents::onPermission), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&BrowserEvents::onKey), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&BrowserEvents::onKey), this);
  g_signal_connect(view_, "focus-in-event", G_CALLBACK(&BrowserEvents::onFocusIn), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&BrowserEvents::onDecidePolicy), this);

  std::string signal = std::string("script-message-received::") + kConsoleHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&BrowserEvents::onConsole), this);
  webkit_user_content_manager_register_script_message_handler(content_, kConsoleHandler);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  MediaStallRecovery::install(content_);
}

BrowserEvents::~BrowserEvents() {
  disconnect();
  g_object_unref(content_);
}

void BrowserEvents::disconnect() {
  if (!view_)
    return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  view_ = nullptr;
}

void BrowserEvents::clearContent(WebKitUserContentManager* content) {
  webkit_user_content_manager_unregister_script_message_handler(content, kConsoleHandler);
  MediaStallRecovery::uninstall(content);
  webkit_user_content_manager_remove_all_scripts(content);
  webkit_user_content_manager_remove_all_style_sheets(content);
}

GtkWidget* BrowserEvents::onCreate(WebKitWebView* view,
                                   WebKitNavigationAction* action,
                                   gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string url = request ? webkit_uri_request_get_uri(request) : "";
  const char* frameName = webkit_navigation_action_get_frame_name(action);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefBrowserSettings settings;
  CefRefPtr<CefLifeSpanHandler> handler = client ? client->GetLifeSpanHandler() : nullptr;
  if (handler && handler->OnBeforePopup(
                     browser.get(), browser->GetMainFrame(), url, frameName ? frameName : "",
                     webkit_navigation_action_is_user_gesture(action), client, settings)) {
    ENGINE_LOG(VERBOSE) << "[BrowserEvents] popup to " << url << " cancelled";
    return nullptr;
  }
  CefRefPtr<BrowserImpl> popup = BrowserImpl::create(client, settings, view);
  if (!popup)
    return nullptr;
  // The popup shares the opener's web process, which must then outlive the opener.
  browser->keepProcessOnClose();
  CefRefPtr<CefBrowserView> opener = CefBrowserView::GetForBrowser(browser.get());
  CefRefPtr<CefBrowserViewDelegate> delegate;
  if (opener && opener->GetDelegate())
    delegate =
        opener->GetDelegate()->GetDelegateForPopupBrowserView(opener, settings, client, false);
  auto* start = new PopupStart{opener, CefBrowserView::wrap(popup, "", delegate), nullptr};
  g_signal_connect_data(
      popup->view(), "ready-to-show", G_CALLBACK(&onPopupReady), start,
      [](gpointer data, GClosure*) { delete static_cast<PopupStart*>(data); },
      static_cast<GConnectFlags>(0));
  // WebKit loads the popup's document into the returned view itself.
  return GTK_WIDGET(popup->view());
}

void BrowserEvents::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  browser->closeApproved();
}

void BrowserEvents::mainResourceRefused(const std::string& url) {
  if (!view_)
    return;
  CefRefPtr<BrowserImpl> browser(browser_);
  loadFailed_ = true;
  reportLoadError(browser, ERR_BLOCKED_BY_CLIENT, "The request was blocked", url);
}

void BrowserEvents::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  if (browser->blankLoadEvent(event == WEBKIT_LOAD_FINISHED))
    return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    self->requestedUri_ = uri ? uri : "";
    if (CefRefPtr<CefLoadHandler> handler = loadHandler(browser.get()))
      handler->OnLoadStart(browser.get(), browser->GetMainFrame(), TT_EXPLICIT);
    return;
  }
  if (event == WEBKIT_LOAD_REDIRECTED) {
    self->requestedUri_ = uri ? uri : "";
    return;
  }
  // WebKit refuses some loads (restricted ports, addresses it will not reach) without a
  // "load-failed": it commits an empty document in their place.
  if (event == WEBKIT_LOAD_COMMITTED && !self->loadFailed_ && uri &&
      std::string_view(uri) == "about:blank" && !self->requestedUri_.empty() &&
      self->requestedUri_.rfind("about:", 0) != 0) {
    self->loadFailed_ = true;
    ENGINE_LOG(WARNING) << "[BrowserEvents] load of " << self->requestedUri_ << " refused";
    reportLoadError(browser, ERR_ACCESS_DENIED, kRefusedLoadText, self->requestedUri_);
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || self->loadFailed_)
    return;
  int status = 0;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (response)
    status = static_cast<int>(webkit_uri_response_get_status_code(response));
  if (CefRefPtr<CefLoadHandler> handler = loadHandler(browser.get()))
    handler->OnLoadEnd(browser.get(), browser->GetMainFrame(), status);
}

gboolean BrowserEvents::onLoadFailed(WebKitWebView*,
                                     WebKitLoadEvent,
                                     const char* uri,
                                     GError* error,
                                     gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  // A failed blank document still ends with "load-changed" finished.
  if (browser->blankLoadEvent(false))
    return TRUE;
  self->loadFailed_ = true;
  const cef_errorcode_t code =
      error ? netErrorFromGError(error, static_cast<GTlsCertificateFlags>(0)) : ERR_FAILED;
  reportLoadError(browser, code, error ? error->message : "", uri ? uri : "");
  // No engine error page: the view keeps what it showed.
  return TRUE;
}

gboolean BrowserEvents::onTlsErrors(WebKitWebView*,
                                    const char* uri,
                                    GTlsCertificate* certificate,
                                    GTlsCertificateFlags errors,
                                    gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  self->loadFailed_ = true;
  cef_errorcode_t code = netErrorFromCertificateFlags(errors);
  std::string url = uri ? uri : "";
  ENGINE_LOG(WARNING) << "[BrowserEvents] certificate error " << code << " for " << url;
  g_autofree char* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  CefRefPtr<CertificateCallback> callback =
      new CertificateCallback(browser, url, certificate, code);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  if (!handler ||
      !handler->OnCertificateError(browser.get(), code, url, new CefSSLInfo(errors, pem ? pem : ""),
                                   callback.get()))
    callback->Cancel();
  return TRUE;
}

void BrowserEvents::onResourceLoadStarted(WebKitWebView* view,
                                          WebKitWebResource* resource,
                                          WebKitURIRequest* request,
                                          gpointer) {
  if (!isSubFrameDocument(view, resource, webkit_uri_request_get_http_headers(request)))
    return;
  // Tied to the view: gone with it, and the browser is looked up when the failure comes.
  g_signal_connect_object(resource, "failed", G_CALLBACK(&BrowserEvents::onSubFrameFailed), view,
                          static_cast<GConnectFlags>(0));
  g_signal_connect_object(resource, "failed-with-tls-errors",
                          G_CALLBACK(&BrowserEvents::onSubFrameTlsFailed), view,
                          static_cast<GConnectFlags>(0));
}

void BrowserEvents::onSubFrameFailed(WebKitWebResource* resource, GError* error, gpointer view) {
  const cef_errorcode_t code =
      error ? netErrorFromGError(error, static_cast<GTlsCertificateFlags>(0)) : ERR_FAILED;
  reportSubFrameFailure(resource, view, code, error ? error->message : "");
}

void BrowserEvents::onSubFrameTlsFailed(WebKitWebResource* resource,
                                        GTlsCertificate*,
                                        GTlsCertificateFlags errors,
                                        gpointer view) {
  const cef_errorcode_t code = netErrorFromCertificateFlags(errors);
  reportSubFrameFailure(resource, view, code, certificateErrorText(code));
}

void BrowserEvents::onTitle(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefDisplayHandler> handler = client ? client->GetDisplayHandler() : nullptr;
  const char* title = webkit_web_view_get_title(self->view_);
  if (handler)
    handler->OnTitleChange(browser.get(), title ? title : "");
}

void BrowserEvents::onConsole(WebKitUserContentManager*,
                              WebKitJavascriptResult* result,
                              gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value))
    return;
  g_autoptr(JSCValue) level = jsc_value_object_get_property(value, "level");
  g_autoptr(JSCValue) message = jsc_value_object_get_property(value, "message");
  g_autoptr(JSCValue) source = jsc_value_object_get_property(value, "source");
  g_autoptr(JSCValue) line = jsc_value_object_get_property(value, "line");
  g_autofree char* messageText = jsc_value_to_string(message);
  g_autofree char* sourceText = jsc_value_to_string(source);
  cef_log_severity_t severity = LOGSEVERITY_INFO;
  switch (jsc_value_to_int32(level)) {
    case 1:
      severity = LOGSEVERITY_VERBOSE;
      break;
    case 3:
      severity = LOGSEVERITY_WARNING;
      break;
    case 4:
      severity = LOGSEVERITY_ERROR;
      break;
    default:
      break;
  }
  int lineNumber = jsc_value_to_int32(line);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefDisplayHandler> handler = client ? client->GetDisplayHandler() : nullptr;
  bool handled = handler && handler->OnConsoleMessage(browser.get(), severity, messageText,
                                                      sourceText, lineNumber);
  EngineContext* engine = EngineContext::get();
  if (!handled && engine && engine->switches().consoleLogging()) {
    ENGINE_LOG(INFO) << "[Console] " << messageText << " (" << sourceText << ":" << lineNumber
                     << ")";
  }
}

gboolean BrowserEvents::onContextMenu(WebKitWebView*,
                                      WebKitContextMenu* menu,
                                      GdkEvent* event,
                                      WebKitHitTestResult*,
                                      gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (!handler)
    return FALSE;
  std::vector<CefMenuModel::Item> items;
  std::vector<WebKitContextMenuItem*> originals;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    items.push_back({static_cast<int>(webkit_context_menu_item_get_stock_action(item)),
                     static_cast<int>(originals.size()),
                     webkit_context_menu_item_is_separator(item) ? MENUITEMTYPE_SEPARATOR
                                                                 : MENUITEMTYPE_COMMAND,
                     CefString()});
    originals.push_back(item);
  }
  gdouble x = 0;
  gdouble y = 0;
  if (event)
    gdk_event_get_coords(event, &x, &y);
  CefRefPtr<CefMenuModel> model = new CefMenuModel(items);
  handler->OnBeforeContextMenu(browser.get(), browser->GetMainFrame(),
                               new CefContextMenuParams(static_cast<int>(x), static_cast<int>(y)),
                               model);
  if (model->GetCount() == 0)
    return TRUE;
  std::vector<bool> keep(originals.size(), false);
  for (const CefMenuModel::Item& item : model->items())
    keep[static_cast<size_t>(item.index)] = true;
  for (size_t i = 0; i < originals.size(); ++i) {
    if (!keep[i])
      webkit_context_menu_remove(menu, originals[i]);
  }
  return FALSE;
}

gboolean BrowserEvents::onPermission(WebKitWebView* view,
                                     WebKitPermissionRequest* request,
                                     gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
    return FALSE;
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  uint32_t requested = 0;
  if (webkit_user_media_permission_is_for_audio_device(media))
    requested |= CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE;
  if (webkit_user_media_permission_is_for_video_device(media))
    requested |= CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE;
  if (webkit_user_media_permission_is_for_display_device(media))
    requested |= CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE;
  std::string origin;
  if (const char* uri = webkit_web_view_get_uri(view)) {
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed && g_uri_get_host(parsed)) {
      origin = std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
      if (g_uri_get_port(parsed) > 0)
        origin += ":" + std::to_string(g_uri_get_port(parsed));
    }
  }
  CefRefPtr<MediaCallback> callback = new MediaCallback(request, requested);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefPermissionHandler> handler = client ? client->GetPermissionHandler() : nullptr;
  if (!handler || !handler->OnRequestMediaAccessPermission(browser.get(), browser->GetMainFrame(),
                                                           origin, requested, callback.get()))
    callback->Cancel();
  return TRUE;
}

gboolean BrowserEvents::onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  if (browser->sendingKeys())
    return FALSE;
  if (event->time == self->lastKeyTime_ && event->hardware_keycode == self->lastKeyCode_ &&
      event->type == self->lastKeyType_)
    return FALSE;
  self->lastKeyTime_ = event->time;
  self->lastKeyCode_ = event->hardware_keycode;
  self->lastKeyType_ = event->type;
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefKeyboardHandler> handler = client ? client->GetKeyboardHandler() : nullptr;
  if (!handler)
    return FALSE;
  bool shortcut = false;
  if (event->type == GDK_KEY_RELEASE) {
    return handler->OnPreKeyEvent(browser.get(), keyEventFromGdk(event, KEYEVENT_KEYUP), event,
                                  &shortcut);
  }
  CefKeyEvent down = keyEventFromGdk(event, KEYEVENT_RAWKEYDOWN);
  if (handler->OnPreKeyEvent(browser.get(), down, event, &shortcut))
    return TRUE;
  if (down.character == 0)
    return FALSE;
  CefKeyEvent character = down;
  character.type = KEYEVENT_CHAR;
  return handler->OnPreKeyEvent(browser.get(), character, event, &shortcut);
}

gboolean BrowserEvents::onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  CefRefPtr<CefClient> client = browser->GetClient();
  if (CefRefPtr<CefFocusHandler> handler = client ? client->GetFocusHandler() : nullptr)
    handler->OnGotFocus(browser.get());
  return FALSE;
}

gboolean BrowserEvents::onDecidePolicy(WebKitWebView* view,
                                       WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type,
                                       gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  auto* self = static_cast<BrowserEvents*>(data);
  CefRefPtr<BrowserImpl> browser(self->browser_);
  // Its web process asks OnBeforeResourceLoad for every request, this one included.
  if (browser->filteredInWebProcess())
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* uriRequest = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = uriRequest ? webkit_uri_request_get_uri(uriRequest) : nullptr;
  g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed || !g_uri_get_host(parsed))
    return FALSE;
  std::string scheme = g_uri_get_scheme(parsed);
  std::string host = g_uri_get_host(parsed);
  // The internal origins ask the handlers for every request themselves.
  if ((scheme != "http" && scheme != "https") ||
      (scheme == "https" && (host == "player" || host == "content")))
    return FALSE;
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  if (!handler)
    return FALSE;
  std::string userAgent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view));
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(uri);
  request->SetMethod(webkit_uri_request_get_http_method(uriRequest)
                         ? webkit_uri_request_get_http_method(uriRequest)
                         : "GET");
  request->SetHeaderByName("User-Agent", userAgent, true);
  CefRefPtr<NavigationCallback> callback =
      new NavigationCallback(browser, decision, request, userAgent);
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  bool posted = CefPostTask(TID_IO, [browser, frame, request, handler, callback] {
    bool disableDefaultHandling = false;
    CefRefPtr<CefResourceRequestHandler> resourceHandler = handler->GetResourceRequestHandler(
        browser.get(), frame, request, true, false, "", disableDefaultHandling);
    if (!resourceHandler) {
      callback->Continue();
      return;
    }
    askBeforeResourceLoad(resourceHandler, browser.get(), frame, request, callback.get());
  });
  if (!posted)
    callback->Continue();
  return TRUE;
}

}  // namespace engine
