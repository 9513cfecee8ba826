// The browser-process engine state. The web context loads every module in the
// executable's folder into each web process and hands it the command line that the
// application's OnBeforeChildProcessLaunch built, as the module's initialisation data.
#include "engine/browser/engine_context.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/browser/browser_events.h"
#include "engine/browser/browser_impl.h"
#include "engine/browser/engine_pages.h"
#include "engine/browser/internal_origin/resource_resolver.h"
#include "engine/cef_command_line.h"
#include "engine/cef_json.h"
#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/value_variant.h"

namespace engine {

namespace {

// Holds the browser process's single engine object: the main web context, one more context for
// each distinct guest info, the proxy and request filter that serve them, and the table of open
// browsers. To make new browsers quick, it keeps spare views per context that have already loaded
// a blank document. prepareSpareView queues an idle call, onPrepareSpare builds or reuses a view,
// the onSpare handlers follow its progress, and takeSpareView hands it over. recycleView brings a
// used view back for a later spare. Only the browser table is accessed under the mutex here; the
// spare and retired views are handled without it.
EngineContext* g_engine = nullptr;

// Views of closed browsers kept per context for later spares.
constexpr size_t kMaxRetiredViews = 4;
// Spare views per context: frames made one after another each find one ready.
constexpr size_t kSpareViews = 2;

// Gives an empty path when the link cannot be read.
std::filesystem::path executableFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

EngineContext* EngineContext::get() {
  return g_engine;
}

bool EngineContext::create(CefRefPtr<CefApp> app,
                           CefRefPtr<CefCommandLine> commandLine,
                           const std::string& cacheFolder) {
  if (g_engine)
    return false;
  // g_engine is set only once the constructor has returned, so get() still gives null to code that
  // the constructor calls, such as the application's GetBrowserProcessHandler.
  g_engine = new EngineContext(std::move(app), std::move(commandLine), cacheFolder);
  return true;
}

void EngineContext::destroy() {
  if (!g_engine)
    return;
  // dropSpares erases the context's entry, so taking the first entry each time ends the loop.
  while (!g_engine->spares_.empty())
    g_engine->dropSpares(g_engine->spares_.begin()->first);
  for (auto& [context, views] : g_engine->retired_) {
    for (WebKitWebView* view : views) {
      gtk_widget_destroy(GTK_WIDGET(view));
      g_object_unref(view);
    }
  }
  g_engine->retired_.clear();
  for (auto& [context, state] : g_engine->blankStates_)
    webkit_web_view_session_state_unref(state);
  // Without a blank state recycleView destroys a view instead of keeping it, so a view handed to
  // it from here on does not land in retired_ again.
  g_engine->blankStates_.clear();
  // Views outside any window are ours to destroy; each leaves the table as it goes.
  for (CefRefPtr<BrowserImpl>& browser : g_engine->browsers()) {
    // The loop runs over a copy of the table, so browsers may remove themselves during it, and the
    // copy keeps each object alive.
    if (browser->view())
      gtk_widget_destroy(GTK_WIDGET(browser->view()));
  }
  // The pointer is cleared before the destructor runs, so get() gives null during the teardown
  // below.
  delete std::exchange(g_engine, nullptr);
}

EngineContext::EngineContext(CefRefPtr<CefApp> app,
                             CefRefPtr<CefCommandLine> commandLine,
                             const std::string& cacheFolder)
    : app_(std::move(app)), commandLine_(std::move(commandLine)), switches_(commandLine_) {
  if (app_)
    handler_ = app_->GetBrowserProcessHandler();
  g_autoptr(WebKitWebsiteDataManager) manager = nullptr;
  if (cacheFolder.empty()) {
    // An ephemeral manager keeps website data in memory only.
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    manager = webkit_website_data_manager_new("base-data-directory", cacheFolder.c_str(),
                                              "base-cache-directory", cacheFolder.c_str(), nullptr);
  }
  webContext_ = webkit_web_context_new_with_website_data_manager(manager);
  EnginePages::install(webContext_, commandLine_, cacheFolder);
  proxy_ = std::make_unique<InternalOriginProxy>();
  if (proxy_->start()) {
    proxy_->setResolver(&resolveResource);
  } else {
    ENGINE_LOG(ERROR) << "[EngineContext] the internal origins are not available";
  }
  requestFilter_ = std::make_unique<RequestFilterServer>();
  if (!requestFilter_->start())
    ENGINE_LOG(ERROR) << "[EngineContext] no request filter: guest pages load nothing";
  // Comes after the proxy has started, because prepareContext reads its port to decide whether to
  // install it.
  prepareContext(webContext_);
  ENGINE_LOG(INFO) << "[EngineContext] data folder '" << cacheFolder << "', modules from '"
                   << executableFolder().string() << "'";
}

EngineContext::~EngineContext() {
  proxy_->stop();
  requestFilter_->stop();
  for (auto& [json, context] : guestContexts_) {
    // Another holder of a reference can keep the context alive beyond this object; its signal must
    // not arrive with a dangling pointer.
    g_signal_handlers_disconnect_by_data(context, this);
    g_object_unref(context);
  }
  g_signal_handlers_disconnect_by_data(webContext_, this);
  g_object_unref(webContext_);
}

// Shared by the main and the guest contexts. It must run before a context gets its first view,
// because the extension folder and the signal handler have to be in place when a web process
// starts.
void EngineContext::prepareContext(WebKitWebContext* context) {
  switches_.applyToContext(context);
  std::string modules = executableFolder().string();
  webkit_web_context_set_web_extensions_directory(context, modules.c_str());
  if (proxy_->port() != 0)
    proxy_->install(context);
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(&EngineContext::onInitializeWebExtensions), this);
}

// The JSON text of the info is the key, so two calls whose info serialises to the same text share
// one context. The returned context is borrowed: the engine holds its reference until the
// destructor.
WebKitWebContext* EngineContext::webContextFor(CefRefPtr<CefDictionaryValue> extraInfo) {
  if (!extraInfo)
    return webContext_;
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(extraInfo->Copy(false));
  const std::string json = CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
  auto it = guestContexts_.find(json);
  if (it != guestContexts_.end())
    return it->second;
  // Sharing the main context's data manager gives guests the same website data, while their web
  // processes stay separate.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(
      webkit_web_context_get_website_data_manager(webContext_));
  // onInitializeWebExtensions finds a guest by this entry, so it must exist before the context
  // starts a web process.
  guestInfo_[context] = extraInfo->Copy(false);
  prepareContext(context);
  guestContexts_.emplace(json, context);
  ENGINE_LOG(INFO) << "[EngineContext] web processes of their own for " << json;
  return context;
}

// Returns null, with `loading` untouched, when no spare exists. Otherwise the reference held by
// the spare list passes to the caller. With the first spare still loading and the second loaded,
// the second is taken and `loading` is false; with both still loading, the first is taken and it
// is true.
WebKitWebView* EngineContext::takeSpareView(WebKitWebContext* context, bool* loading) {
  auto it = spares_.find(context);
  if (it == spares_.end() || it->second.views.empty())
    return nullptr;
  std::vector<SpareView>& views = it->second.views;
  // A ready one, else the one that started first.
  auto chosen =
      std::find_if(views.begin(), views.end(), [](const SpareView& spare) { return spare.loaded; });
  if (chosen == views.end())
    chosen = views.begin();
  *loading = !chosen->loaded;
  ENGINE_LOG(INFO) << "[EngineContext] spare view taken, web process " << chosen->process;
  WebKitWebView* view = chosen->view;
  views.erase(chosen);
  // From here on the view's messages must reach its browser; onSpareMessage would otherwise go on
  // swallowing them.
  g_signal_handlers_disconnect_by_data(view, this);
  return view;
}

void EngineContext::prepareSpareView(WebKitWebContext* context) {
  Spares& spares = spares_[context];
  // A nonzero idleSource means a call is already queued, so repeated requests do not pile up.
  if (spares.views.size() >= kSpareViews || spares.idleSource)
    return;
  spares.idleSource =
      g_idle_add_full(G_PRIORITY_LOW, &EngineContext::onPrepareSpare, context, nullptr);
  g_source_set_name_by_id(spares.idleSource, "[EngineContext] spare view");
}

// Makes one view per run and queues itself again through prepareSpareView, so the main loop gets a
// turn between two views. From an empty list, the first run leaves 1 view and queues a second run;
// that one leaves 2, which equals kSpareViews, and the queueing stops.
gboolean EngineContext::onPrepareSpare(gpointer data) {
  auto* context = static_cast<WebKitWebContext*>(data);
  EngineContext* self = g_engine;
  if (!self)
    return G_SOURCE_REMOVE;
  auto it = self->spares_.find(context);
  if (it == self->spares_.end())
    return G_SOURCE_REMOVE;
  Spares& spares = it->second;
  // Returning G_SOURCE_REMOVE ends this source. A stale id would keep prepareSpareView from
  // queueing again and make dropSpares remove a source that no longer exists.
  spares.idleSource = 0;
  if (spares.views.size() >= kSpareViews)
    return G_SOURCE_REMOVE;
  std::vector<WebKitWebView*>& retired = self->retired_[context];
  const bool recycled = !retired.empty();
  WebKitWebView* view = nullptr;
  if (recycled) {
    view = retired.back();
    retired.pop_back();
  } else {
    view = BrowserImpl::newView(context);
  }
  spares.views.push_back(SpareView{view});
  // Connected before the load starts, so that neither the commit message nor the end of the load
  // is missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(&EngineContext::onSpareLoad), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&EngineContext::onSpareMessage), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&EngineContext::onSpareGone), self);
  // A recycled view's history holds only the blank document: reloading it starts the
  // new web process without adding an entry.
  if (recycled)
    webkit_web_view_reload(view);
  else
    webkit_web_view_load_uri(view, "about:blank");
  self->prepareSpareView(context);
  return G_SOURCE_REMOVE;
}

// The result points into the context's vector and is valid only until a spare is added or removed.
EngineContext::SpareView* EngineContext::findSpare(WebKitWebView* view) {
  auto it = spares_.find(webkit_web_view_get_context(view));
  if (it == spares_.end())
    return nullptr;
  for (SpareView& spare : it->second.views) {
    if (spare.view == view)
      return &spare;
  }
  return nullptr;
}

// Resets a used view to a blank one for onPrepareSpare. The caller must hold its own reference
// throughout, since removing the view from its parent drops the parent's; that reference stays the
// caller's on both paths.
void EngineContext::recycleView(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (GtkWidget* parent = gtk_widget_get_parent(widget))
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  auto state = blankStates_.find(context);
  // The blank state exists only after a first spare of this context has finished loading. Without
  // it the history could not be reset, so the view is destroyed, as it is when 4 are already kept.
  if (state == blankStates_.end() || retired_[context].size() >= kMaxRetiredViews) {
    gtk_widget_destroy(widget);
    return;
  }
  // Reported as TERMINATED_BY_API, the reason that onSpareGone ignores.
  webkit_web_view_terminate_web_process(view);
  gtk_widget_hide(widget);
  gtk_widget_set_size_request(widget, -1, -1);
  // Replaces the history of the closed browser with the blank document's; the reload in
  // onPrepareSpare depends on this. The steps after it reset content, settings, zoom and
  // background, which would otherwise carry over to the next browser.
  webkit_web_view_restore_session_state(view, state->second);
  BrowserEvents::clearContent(webkit_web_view_get_user_content_manager(view));
  g_autoptr(WebKitSettings) settings = BrowserImpl::newSettings(context);
  webkit_web_view_set_settings(view, settings);
  webkit_web_view_set_zoom_level(view, 1.0);
  const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, &white);
  retired_[context].push_back(WEBKIT_WEB_VIEW(g_object_ref(view)));
  prepareSpareView(context);
}

void EngineContext::onSpareLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<EngineContext*>(data);
  SpareView* spare = self->findSpare(view);
  if (event != WEBKIT_LOAD_FINISHED || !spare)
    return;
  spare->loaded = true;
  ENGINE_LOG(INFO) << "[EngineContext] spare view ready, web process " << spare->process;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Saved once per context, from the first spare to finish, while its history holds nothing but
  // the blank document. The map owns the state until destroy() releases it.
  if (!self->blankStates_.count(context))
    self->blankStates_[context] = webkit_web_view_get_session_state(view);
}

gboolean EngineContext::onSpareMessage(WebKitWebView* view,
                                       WebKitUserMessage* message,
                                       gpointer data) {
  // The blank document's frame messages end here, before the view has a browser; its
  // commit names the web process.
  auto* self = static_cast<EngineContext*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  SpareView* spare = self->findSpare(view);
  // The type is checked before unpacking because g_variant_get requires a value that matches its
  // format. The null arguments skip fields, and the & forms borrow strings instead of copying
  // them.
  if (spare && parameters &&
      g_str_equal(webkit_user_message_get_name(message), messages::kFrameCommitted) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbssi)"))) {
    gboolean main = FALSE;
    gint32 process = 0;
    g_variant_get(parameters, "(tb&s&si)", nullptr, &main, nullptr, nullptr, &process);
    // Commits of subframes are ignored; the main frame's names the process that the logs show.
    if (main)
      spare->process = static_cast<pid_t>(process);
  }
  return TRUE;
}

void EngineContext::onSpareGone(WebKitWebView* view,
                                WebKitWebProcessTerminationReason reason,
                                gpointer data) {
  // A recycled view's own process, ended before the view became a spare.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    return;
  auto* self = static_cast<EngineContext*>(data);
  auto it = self->spares_.find(webkit_web_view_get_context(view));
  if (it == self->spares_.end())
    return;
  std::vector<SpareView>& views = it->second.views;
  auto spare = std::find_if(views.begin(), views.end(),
                            [view](const SpareView& candidate) { return candidate.view == view; });
  if (spare == views.end())
    return;
  ENGINE_LOG(WARNING) << "[EngineContext] the spare view's web process ended";
  // The entry goes first and the handlers next, so nothing that runs while the view is destroyed
  // still finds it as a spare. A later prepareSpareView fills the gap.
  views.erase(spare);
  g_signal_handlers_disconnect_by_data(view, self);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

void EngineContext::dropSpares(WebKitWebContext* context) {
  auto it = spares_.find(context);
  if (it == spares_.end())
    return;
  // The queued call carries the bare context pointer, so it is removed together with the entry it
  // was meant for.
  if (it->second.idleSource)
    g_source_remove(it->second.idleSource);
  for (SpareView& spare : it->second.views) {
    g_signal_handlers_disconnect_by_data(spare.view, this);
    gtk_widget_destroy(GTK_WIDGET(spare.view));
    g_object_unref(spare.view);
  }
  spares_.erase(it);
}

// Runs when a context is about to start web processes and packs what their modules need: the
// command line, the log severity, the guest info and the filter address.
void EngineContext::onInitializeWebExtensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<EngineContext*>(data);
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  std::filesystem::path exe;
  std::error_code error;
  exe = std::filesystem::read_symlink("/proc/self/exe", error);
  commandLine->SetProgram(exe.string());
  commandLine->AppendSwitchWithValue("type", "renderer");
  // The application adds its switches here, before GetArgv reads the finished line.
  if (self->handler_)
    self->handler_->OnBeforeChildProcessLaunch(commandLine);
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const CefString& arg : argv)
    g_variant_builder_add(&builder, "s", arg.c_str());
  CefRefPtr<CefListValue> extra = CefListValue::Create();
  std::string filter;
  auto info = self->guestInfo_.find(context);
  if (info != self->guestInfo_.end()) {
    // The list stays empty for the main context; a guest's info is its element 0.
    extra->SetDictionary(0, info->second->Copy(false));
    // Without a filter the guest's requests are all refused (see RendererBrowser).
    filter = self->requestFilter_->address().empty() ? "-" : self->requestFilter_->address();
  }
  // The format must match what the modules unpack: a string array, an int32, a ready-made variant
  // array (the @ takes it as it is) and a string.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(asi@avs)", &builder, static_cast<gint32>(logSeverity()),
                             listToVariant(extra), filter.c_str()));
}

void EngineContext::addBrowser(CefRefPtr<BrowserImpl> browser) {
  std::lock_guard<std::mutex> lock(mutex_);
  browsers_[browser->GetIdentifier()] = browser;
}

void EngineContext::removeBrowser(int identifier) {
  CefRefPtr<BrowserImpl> removed;  // released outside the lock
  // Locals are destroyed in reverse order, so the lock is released before `removed`. The other way
  // round, a browser whose last reference goes here would be destroyed with the mutex held, and a
  // call back into this table would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = browsers_.find(identifier);
  if (it != browsers_.end()) {
    removed = it->second;
    browsers_.erase(it);
  }
}

CefRefPtr<BrowserImpl> EngineContext::browser(int identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = browsers_.find(identifier);
  return it == browsers_.end() ? nullptr : it->second;
}

// Returns a snapshot, so callers can close browsers while walking it without holding the lock.
std::vector<CefRefPtr<BrowserImpl>> EngineContext::browsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CefRefPtr<BrowserImpl>> all;
  for (auto& [id, browser] : browsers_)
    all.push_back(browser);
  return all;
}

}  // namespace engine
