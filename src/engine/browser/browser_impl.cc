// Browser-process browsers: the web view's signals become frame-table updates, client
// messages and the process-termination callback; the host operations close, zoom and
// type. A browser closes when its view is destroyed; its frames turn invalid then.
#include "engine/browser/browser_impl.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "engine/browser/browser_events.h"
#include "engine/browser/cef_request_context.h"
#include "engine/browser/engine_pages.h"
#include "engine/browser/key_event_gtk.h"

#include "engine/browser/engine_context.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/value_variant.h"
#include "platform/process_children.h"

namespace engine {

namespace {

// How long after a web process ended WebKit's own report of it is awaited.
constexpr guint kUnreportedExitMs = 1000;

// The switch has no default, so a reason outside the three listed falls through to
// TS_ABNORMAL_TERMINATION.
TerminationStatus terminationStatus(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return TS_PROCESS_CRASHED;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return TS_PROCESS_OOM;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return TS_PROCESS_WAS_KILLED;
  }
  return TS_ABNORMAL_TERMINATION;
}

}  // namespace

// Takes a reference of its own on the view, whether or not the one passed in is still floating.
// The identifier is the view's page id, and the engine's browser registry is searched by that
// number.
BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, WebKitWebView* view)
    : client_(std::move(client)),
      view_(WEBKIT_WEB_VIEW(g_object_ref_sink(view))),
      identifier_(static_cast<int>(webkit_web_view_get_page_id(view))) {}

// The process watch holds a raw pointer to this object, so it is stopped before anything else
// goes. After close() view_ is already null and its reference released, which leaves only content_
// to give back.
BrowserImpl::~BrowserImpl() {
  watchProcess(0);
  events_.reset();
  if (content_)
    g_object_unref(content_);
  if (view_)
    g_object_unref(view_);
}

WebKitSettings* BrowserImpl::newSettings(WebKitWebContext* context) {
  EngineContext* engine = EngineContext::get();
  WebKitSettings* webSettings = webkit_settings_new();
  // A page kept in the back-forward cache would come back with a context already
  // reported as released.
  webkit_settings_set_enable_page_cache(webSettings, FALSE);
  // Outside content (browsers with extra info and their popups) keeps web security on:
  // its documents must not read the internal origins.
  engine->switches().applyToSettings(webSettings, engine->isGuestContext(context));
  return webSettings;
}

// Returns a view with a full reference that the caller must release, since ref_sink turns the
// floating reference of a new widget into an owned one. A popup is built with "related-view",
// which ties it to its opener's context and web process, so no context is passed in that branch.
WebKitWebView* BrowserImpl::newView(WebKitWebContext* context, WebKitWebView* opener) {
  EngineContext* engine = EngineContext::get();
  g_autoptr(WebKitSettings) webSettings = newSettings(context);
  g_autoptr(WebKitWebsitePolicies) policies = engine->switches().newWebsitePolicies();
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  GObject* view;
  if (opener) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                 webSettings, "user-content-manager", content, "website-policies",
                                 policies, nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                 webSettings, "user-content-manager", content, "website-policies",
                                 policies, nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_ref_sink(view));
}

CefRefPtr<BrowserImpl> BrowserImpl::create(CefRefPtr<CefClient> client,
                                           const CefBrowserSettings& settings,
                                           WebKitWebView* opener,
                                           CefRefPtr<CefDictionaryValue> extraInfo) {
  EngineContext* engine = EngineContext::get();
  if (!engine || !CefCurrentlyOn(TID_UI)) {
    ENGINE_LOG(ERROR) << "[BrowserImpl] a browser needs the running engine on TID_UI";
    return nullptr;
  }
  // A popup stays in its opener's context; extraInfo picks the context just for browsers without
  // an opener.
  WebKitWebContext* context =
      opener ? webkit_web_view_get_context(opener) : engine->webContextFor(extraInfo);
  g_autoptr(WebKitWebView) view = nullptr;
  // Outside content starts its web process on a blank document before its view is
  // placed: WebKit forgets the process of such a view once it ended, but keeps the record
  // of one whose first load came after its view joined a window, and past 400 records it
  // ends the least recently used process to start a new one (the idle player page's),
  // saying nothing. A spare view has its process running already.
  const bool prepared = !opener && engine->isGuestContext(context);
  bool blankPending = false;
  if (prepared) {
    // Take the spare first, then ask for the next one, so that the following guest browser finds a
    // view ready. blankPending reports whether the spare's blank document is still loading. When
    // there is no spare, the code below builds a view and starts the blank load itself.
    view = engine->takeSpareView(context, &blankPending);
    engine->prepareSpareView(context);
  }
  if (!view) {
    view = newView(context, opener);
    if (prepared) {
      webkit_web_view_load_uri(view, "about:blank");
      blankPending = true;
    }
  }
  GtkWidget* widget = GTK_WIDGET(view);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(client, WEBKIT_WEB_VIEW(widget));
  // The colour is packed as alpha, red, green, blue from the top byte down, and an alpha of zero
  // leaves WebKit's default background. For example 0xFF336699 gives alpha 1.0, red 51/255 = 0.2,
  // green 102/255 = 0.4 and blue 153/255 = 0.6.
  if (settings.background_color >> 24) {
    GdkRGBA rgba;
    rgba.alpha = ((settings.background_color >> 24) & 0xFF) / 255.0;
    rgba.red = ((settings.background_color >> 16) & 0xFF) / 255.0;
    rgba.green = ((settings.background_color >> 8) & 0xFF) / 255.0;
    rgba.blue = (settings.background_color & 0xFF) / 255.0;
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &rgba);
  }
  // The browser needs its own reference to the manager because it outlives the view here: close()
  // drops the view, while content_ is released in the destructor.
  browser->content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  browser->filteredInWebProcess_ = engine->isGuestContext(context);
  browser->recyclable_ = prepared;
  browser->blankPending_ = blankPending;
  browser->events_ = std::make_unique<BrowserEvents>(browser.get(), content);
  // open() comes last because it registers the browser with the engine, which should find the
  // fields above already set.
  browser->open();
  return browser;
}

// Runs once; later calls return at started_. The load is requested before OnAfterCreated, so a
// handler that loads another address there has its request come second. The extra reference keeps
// the object alive if the handler closes the browser.
void BrowserImpl::start(const std::string& url) {
  if (started_ || !view_)
    return;
  started_ = true;
  CefRefPtr<BrowserImpl> keep(this);
  if (!url.empty())
    loadUri(EnginePages::engineUrl(url));
  if (client_) {
    if (CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler())
      handler->OnAfterCreated(this);
  }
}

void BrowserImpl::loadUri(const std::string& uri) {
  if (!view_)
    return;
  // While the blank document loads, only the latest address is remembered: two calls in that time
  // leave the second one in pendingUri_. blankLoadEvent starts it once the blank load has ended.
  if (blankPending_) {
    pendingUri_ = uri;
    return;
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

// Returns true when the load event belongs to the blank first document, so that the caller can
// keep it from the client. The event that ends the blank load still returns true, although the
// flag is cleared by then.
bool BrowserImpl::blankLoadEvent(bool ended) {
  if (!blankPending_)
    return false;
  if (ended) {
    blankPending_ = false;
    if (!pendingUri_.empty()) {
      CefRefPtr<BrowserImpl> self(this);
      // The waiting address is loaded from a posted task, after the current WebKit signal has
      // returned. The task's reference keeps the browser alive until then, and if the view has
      // gone meanwhile loadUri does nothing.
      CefPostTask(TID_UI, [self] { self->loadUri(std::exchange(self->pendingUri_, {})); });
    }
  }
  return true;
}

// A forced close skips the page's beforeunload handlers but still asks DoClose through
// closeApproved(). An unforced request is ignored once a close is under way, so the page is not
// asked twice.
void BrowserImpl::CloseBrowser(bool forceClose) {
  if (!view_)
    return;
  if (forceClose) {
    closing_ = true;
    closeApproved();
    return;
  }
  if (closing_)
    return;
  closing_ = true;
  // The page's beforeunload handlers run; WebKit emits "close" when it may go.
  webkit_web_view_try_close(view_);
}

// True means the host may destroy its window now: the view is gone or the close was approved.
// False means a close has merely been requested and the host has to wait.
bool BrowserImpl::TryCloseBrowser() {
  if (!view_ || closeReady_)
    return true;
  CloseBrowser(false);
  return false;
}

void BrowserImpl::closeApproved() {
  if (!view_ || closeReady_)
    return;
  CefRefPtr<BrowserImpl> keep(this);
  closing_ = true;
  CefRefPtr<CefLifeSpanHandler> handler = client_ ? client_->GetLifeSpanHandler() : nullptr;
  // DoClose returning true means the client takes over the closing. closeReady_ then stays false,
  // so a later forced CloseBrowser comes back here and asks again.
  if (handler && handler->DoClose(this))
    return;
  closeReady_ = true;
  // With a hostCloser_ set, the host takes the view down, and close() follows from the view's
  // "destroy" signal. Without one the browser does it itself.
  if (hostCloser_) {
    hostCloser_();
  } else {
    destroyView();
  }
}

// Destroying the widget emits "destroy", which leads to close(). A recyclable view must survive
// instead, so close() is called directly and the view then goes back to the engine.
void BrowserImpl::destroyView() {
  if (!view_)
    return;
  EngineContext* engine = EngineContext::get();
  if (!recyclable_ || !engine) {
    gtk_widget_destroy(GTK_WIDGET(view_));
    return;
  }
  CefRefPtr<BrowserImpl> keep(this);
  // close() releases the browser's reference and nulls view_, so this local reference is what
  // keeps the view alive until recycleView has it.
  g_autoptr(WebKitWebView) view = WEBKIT_WEB_VIEW(g_object_ref(view_));
  close();
  engine->recycleView(view);
}

// The script runs at document start, before the page's own scripts. The two null lists set no
// address restriction, so it applies to every address.
void BrowserImpl::addUserScript(const std::string& code, bool allFrames) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      code.c_str(),
      allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
}

void BrowserImpl::SetZoomLevel(double zoomLevel) {
  // Levels are powers of 1.2: level 0 is a factor of 1.0, level 2 is 1.44 and level -1 about 0.83.
  // GetZoomLevel inverts this, so log(1.44) / log(1.2) gives 2 again.
  if (view_)
    webkit_web_view_set_zoom_level(view_, std::pow(1.2, zoomLevel));
}

double BrowserImpl::GetZoomLevel() {
  if (!view_)
    return 0;
  return std::log(webkit_web_view_get_zoom_level(view_)) / std::log(1.2);
}

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() {
  return CefRequestContext::GetGlobalContext();
}

// Character events are dropped because a key down already delivers both a press and a release.
// sendingKeys_ is true just while these made-up events are being delivered.
void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  if (!view_ || event.type == KEYEVENT_CHAR)
    return;
  GdkEvent* native = nativeKeyEvent(GTK_WIDGET(view_), event);
  if (!native)
    return;
  CefRefPtr<BrowserImpl> keep(this);
  sendingKeys_ = true;
  gtk_widget_event(GTK_WIDGET(view_), native);
  // view_ is tested again because handling the press may have closed the browser; the reference
  // above keeps this object valid in that case.
  if (event.type == KEYEVENT_KEYDOWN && view_) {
    // A key down stands for the whole key stroke.
    native->type = GDK_KEY_RELEASE;
    gtk_widget_event(GTK_WIDGET(view_), native);
  }
  sendingKeys_ = false;
  gdk_event_free(native);
}

// The main frame exists from here on with identifier -1, but enters frames_ only with its first
// commit. The handler ids are kept so that close() can disconnect exactly these signals.
void BrowserImpl::open() {
  mainFrame_ = new BrowserFrame(this, -1, true);
  messageHandler_ = g_signal_connect(view_, "user-message-received",
                                     G_CALLBACK(&BrowserImpl::onUserMessage), this);
  terminatedHandler_ = g_signal_connect(view_, "web-process-terminated",
                                        G_CALLBACK(&BrowserImpl::onProcessTerminated), this);
  destroyHandler_ = g_signal_connect(view_, "destroy", G_CALLBACK(&BrowserImpl::onDestroy), this);
  EngineContext::get()->addBrowser(this);
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == identifier_;
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  // Pairs with the lock in frameCommitted, so a caller on another thread never copies the pointer
  // while it is being replaced.
  std::lock_guard<std::mutex> lock(mainFrameMutex_);
  return mainFrame_.get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  auto it = frames_.find(identifier);
  if (it == frames_.end())
    return nullptr;
  return it->second.get();
}

// Finds the sub-frame by its last committed address, the first match winning if several share it.
// A frame whose first load failed has no entry, so a substitute carries the name and address. It
// has identifier -1 and is detached at once, so IsValid() is false and nothing can be sent through
// it.
CefRefPtr<CefFrame> BrowserImpl::subFrameForFailedLoad(const std::string& url,
                                                       const std::string& name) {
  for (const auto& [identifier, frame] : frames_) {
    if (frame != mainFrame_ && frame->GetURL().ToString() == url)
      return frame.get();
  }
  CefRefPtr<BrowserFrame> stand = new BrowserFrame(this, -1, false);
  stand->committed(-1, name, url);
  stand->detach();
  return stand.get();
}

bool BrowserImpl::IsLoading() {
  return view_ && webkit_web_view_is_loading(view_);
}

void BrowserImpl::Reload() {
  if (view_)
    webkit_web_view_reload(view_);
}

// Consumes the floating variant in either case, so callers can pass g_variant_new() directly and
// need not free it when the view is gone. True means that the message was handed to WebKit, not
// that the page received it, as no reply is awaited.
bool BrowserImpl::sendToPage(const char* name, GVariant* parameters) {
  g_autoptr(GVariant) owned = g_variant_ref_sink(parameters);
  bool sent = false;
  if (view_) {
    WebKitUserMessage* message = webkit_user_message_new(name, parameters);
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
    sent = true;
  }
  return sent;
}

// Each message's type is checked before unpacking, because g_variant_get requires a format that
// matches the value. Strings read with "&s" point into parameters and are valid only during this
// call. An unknown name or a wrong type returns FALSE, leaving the message unhandled.
gboolean BrowserImpl::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  CefRefPtr<BrowserImpl> keep(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters)
    return FALSE;
  if (g_str_equal(name, messages::kProcessMessage) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsav)"))) {
    guint64 frame = 0;
    const char* messageName = nullptr;
    g_autoptr(GVariant) arguments = nullptr;
    g_variant_get(parameters, "(t&s@av)", &frame, &messageName, &arguments);
    self->processMessage(static_cast<int64_t>(frame), messageName, arguments);
    return TRUE;
  }
  if (g_str_equal(name, messages::kFrameCommitted) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbssi)"))) {
    guint64 frame = 0;
    gboolean main = FALSE;
    const char* frameName = nullptr;
    const char* url = nullptr;
    gint32 process = 0;
    g_variant_get(parameters, "(tb&s&si)", &frame, &main, &frameName, &url, &process);
    self->frameCommitted(static_cast<int64_t>(frame), main, frameName, url,
                         static_cast<pid_t>(process));
    return TRUE;
  }
  if (g_str_equal(name, messages::kMainResourceRefused) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const char* url = nullptr;
    g_variant_get(parameters, "(&s)", &url);
    self->events_->mainResourceRefused(url);
    return TRUE;
  }
  if (g_str_equal(name, messages::kFrameLoaded) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
    guint64 frame = 0;
    g_variant_get(parameters, "(t)", &frame);
    self->frameLoaded(static_cast<int64_t>(frame));
    return TRUE;
  }
  if (g_str_equal(name, messages::kFrameDetached) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
    guint64 frame = 0;
    g_variant_get(parameters, "(t)", &frame);
    self->frameDetached(static_cast<int64_t>(frame));
    return TRUE;
  }
  return FALSE;
}

void BrowserImpl::frameCommitted(int64_t identifier,
                                 bool main,
                                 const std::string& name,
                                 const std::string& url,
                                 pid_t process) {
  // The process is watched even for the blank document, so its end is noticed before any real page
  // has been committed.
  if (main) {
    if (process != process_)
      watchProcess(process);
    // The blank first document is not the page's.
    if (blankPending_)
      return;
    // Three cases: known -1 and identifier 7 is the first report, which keeps the object and gives
    // the handler a null old frame. Known 7 and identifier 7 is a new document in the same frame
    // and updates name and address without a callback. Known 7 and identifier 12 detaches the old
    // object and puts a new one in its place.
    int64_t known = mainFrame_->GetIdentifier();
    CefRefPtr<BrowserFrame> oldFrame;
    if (known != -1 && known != identifier) {
      // A new main frame (the page moved to another web process): the old one is gone.
      frames_.erase(known);
      mainFrame_->detach();
      oldFrame = mainFrame_;
      CefRefPtr<BrowserFrame> replacement = new BrowserFrame(this, identifier, true);
      // The lock covers the assignment alone and ends with this block. The handler below may call
      // GetMainFrame, which takes the same non-recursive mutex and would deadlock if it were still
      // held.
      std::lock_guard<std::mutex> lock(mainFrameMutex_);
      mainFrame_ = replacement;
    }
    mainFrame_->committed(identifier, name, url);
    frames_[identifier] = mainFrame_;
    if (known != identifier && client_) {
      if (CefRefPtr<CefFrameHandler> handler = client_->GetFrameHandler())
        handler->OnMainFrameChanged(this, oldFrame.get(), mainFrame_.get());
    }
    return;
  }
  auto it = frames_.find(identifier);
  if (it == frames_.end())
    it = frames_.emplace(identifier, new BrowserFrame(this, identifier, false)).first;
  it->second->committed(identifier, name, url);
  // The main frame's load events come from the view; a sub-frame's from its web process.
  if (CefRefPtr<CefLoadHandler> handler = client_ ? client_->GetLoadHandler() : nullptr)
    handler->OnLoadStart(this, it->second.get(), TT_LINK);
}

void BrowserImpl::frameLoaded(int64_t identifier) {
  auto it = frames_.find(identifier);
  if (it == frames_.end() || it->second == mainFrame_)
    return;
  // Holds the frame through the callback, during which its table entry may be erased. The main
  // frame was turned away above, as its load events come from the view.
  CefRefPtr<BrowserFrame> frame = it->second;
  if (CefRefPtr<CefLoadHandler> handler = client_ ? client_->GetLoadHandler() : nullptr)
    handler->OnLoadEnd(this, frame.get(), 0);
}

// A report about the main frame is ignored: that object is replaced in frameCommitted or detached
// in close(), so GetMainFrame keeps returning a frame in between.
void BrowserImpl::frameDetached(int64_t identifier) {
  auto it = frames_.find(identifier);
  if (it == frames_.end() || it->second == mainFrame_)
    return;
  it->second->detach();
  frames_.erase(it);
}

void BrowserImpl::processMessage(int64_t frameIdentifier,
                                 const std::string& name,
                                 GVariant* arguments) {
  CefRefPtr<CefFrame> frame = GetFrame(frameIdentifier);
  // A message from a frame that is not in the table, such as one sent before its commit was
  // reported, is delivered as coming from the main frame rather than dropped.
  if (!frame)
    frame = mainFrame_.get();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> list = listFromVariant(arguments);
  CefRefPtr<CefListValue> target = message->GetArgumentList();
  for (size_t i = 0; i < list->GetSize(); ++i)
    target->SetValue(i, list->GetValue(i));
  if (!client_ || !client_->OnProcessMessageReceived(this, frame, PID_RENDERER, message))
    ENGINE_LOG(VERBOSE) << "[BrowserImpl] message " << name << " not handled";
}

void BrowserImpl::onProcessTerminated(WebKitWebView*,
                                      WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  CefRefPtr<BrowserImpl> keep(self);
  ENGINE_LOG(WARNING) << "[BrowserImpl] web process of browser " << self->identifier_
                      << " ended, reason " << static_cast<int>(reason);
  self->processGone(terminationStatus(reason));
}

// Reached from WebKit's own report or from the unreported-exit timer. Stopping the watch also
// cancels that timer, so a report that arrives in time leaves the client with a single callback.
void BrowserImpl::processGone(TerminationStatus status) {
  CefRefPtr<BrowserImpl> keep(this);
  // A process that dies on the blank document would otherwise leave blankPending_ set and the
  // waiting address never loaded.
  blankLoadEvent(true);
  // The next document's commit names the next process.
  watchProcess(0);
  // Its frames are gone with it; the main frame object stays for the next load.
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (it->second != mainFrame_) {
      it->second->detach();
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
  if (!client_)
    return;
  CefRefPtr<CefRequestHandler> handler = client_->GetRequestHandler();
  if (handler)
    handler->OnRenderProcessTerminated(this, status);
}

// Always ends the previous watch first; 0 does only that. The source is removed before its
// descriptor is closed, so the main loop never polls a closed one. Each id is reset as it is used,
// which makes repeated calls harmless.
void BrowserImpl::watchProcess(pid_t process) {
  if (processSource_)
    g_source_remove(std::exchange(processSource_, 0));
  if (unreportedSource_)
    g_source_remove(std::exchange(unreportedSource_, 0));
  if (processFd_ >= 0)
    ::close(std::exchange(processFd_, -1));
  process_ = process;
  if (process <= 0)
    return;
  processFd_ = platform::processExitDescriptor(process);
  // Without a descriptor the browser still works, but the end of its process is then known only
  // from WebKit's report.
  if (processFd_ < 0) {
    ENGINE_LOG(WARNING) << "[BrowserImpl] web process " << process << " of browser " << identifier_
                        << " cannot be watched";
    return;
  }
  processSource_ = g_unix_fd_add(processFd_, G_IO_IN, &BrowserImpl::onProcessExit, this);
  g_source_set_name_by_id(processSource_, "[BrowserImpl] web process end");
}

gboolean BrowserImpl::onProcessExit(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  // Returning G_SOURCE_REMOVE removes this source, so its id is cleared here; otherwise
  // watchProcess would later try to remove it a second time. process_ is left as it is for the log
  // line in onUnreportedExit.
  self->processSource_ = 0;
  ::close(std::exchange(self->processFd_, -1));
  // WebKit reports the processes it did not end itself within some 25 ms.
  self->unreportedSource_ = g_timeout_add(kUnreportedExitMs, &BrowserImpl::onUnreportedExit, self);
  g_source_set_name_by_id(self->unreportedSource_, "[BrowserImpl] unreported process end");
  return G_SOURCE_REMOVE;
}

gboolean BrowserImpl::onUnreportedExit(gpointer data) {
  auto* self = static_cast<BrowserImpl*>(data);
  // Cleared before processGone, whose watchProcess(0) would otherwise remove the source that is
  // running now.
  self->unreportedSource_ = 0;
  ENGINE_LOG(WARNING) << "[BrowserImpl] web process " << self->process_ << " of browser "
                      << self->identifier_ << " ended without a report from WebKit";
  self->processGone(TS_PROCESS_WAS_KILLED);
  return G_SOURCE_REMOVE;
}

void BrowserImpl::onDestroy(GtkWidget*, gpointer data) {
  static_cast<BrowserImpl*>(data)->close();
}

// Does the whole teardown once, since view_ is null afterwards. OnBeforeClose comes first, while
// the view and the frames still work for the client.
void BrowserImpl::close() {
  if (!view_)
    return;
  CefRefPtr<BrowserImpl> keep(this);
  if (client_) {
    if (CefRefPtr<CefLifeSpanHandler> handler = client_->GetLifeSpanHandler())
      handler->OnBeforeClose(this);
  }
  // Freed with the browser: this may run inside one of its signal handlers.
  events_->disconnect();
  g_signal_handler_disconnect(view_, messageHandler_);
  g_signal_handler_disconnect(view_, terminatedHandler_);
  // With the "destroy" handler gone, destroying or recycling the view later cannot call back into
  // this browser.
  g_signal_handler_disconnect(view_, destroyHandler_);
  watchProcess(0);
  WebKitWebView* view = std::exchange(view_, nullptr);
  // Frames and browser hold references to each other, so detaching the frames is what lets the
  // browser be freed. The main frame is detached separately as well, because before its first
  // commit it is not in the table.
  for (auto& [id, frame] : frames_)
    frame->detach();
  frames_.clear();
  mainFrame_->detach();
  if (EngineContext* engine = EngineContext::get())
    engine->removeBrowser(identifier_);
  g_object_unref(view);
}

CefRefPtr<CefBrowser> createBrowser(CefRefPtr<CefClient> client,
                                    const CefString& url,
                                    GtkContainer* parent) {
  CefRefPtr<BrowserImpl> browser = BrowserImpl::create(client, CefBrowserSettings());
  if (!browser)
    return nullptr;
  // The view joins its container before start(), so that OnAfterCreated already finds the widget
  // in place. With a null parent the caller places it through browserWidget().
  if (parent)
    gtk_container_add(parent, GTK_WIDGET(browser->view()));
  browser->start(url.ToString());
  return browser.get();
}

bool addUserScript(CefRefPtr<CefBrowser> browser, const std::string& code, bool allFrames) {
  EngineContext* engine = EngineContext::get();
  // The implementation is looked up in the engine by identifier instead of casting the interface
  // pointer. A closed browser has left that registry, so the result is false.
  CefRefPtr<BrowserImpl> impl =
      engine && browser ? engine->browser(browser->GetIdentifier()) : nullptr;
  if (!impl || !impl->view())
    return false;
  impl->addUserScript(code, allFrames);
  return true;
}

GtkWidget* browserWidget(CefRefPtr<CefBrowser> browser) {
  EngineContext* engine = EngineContext::get();
  if (!engine || !browser)
    return nullptr;
  // The widget is returned without an added reference, so it stays the browser's; the result is
  // null once the view has gone.
  CefRefPtr<BrowserImpl> impl = engine->browser(browser->GetIdentifier());
  return impl && impl->view() ? GTK_WIDGET(impl->view()) : nullptr;
}

}  // namespace engine
