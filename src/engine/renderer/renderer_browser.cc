// Web-process browsers: one per WebKitWebPage, identified by the page id that the
// browser process's view reports too. Requests to the internal hosts carry that id
// in a header, so the browser process can serve them for the right browser.
#include "engine/renderer/renderer_browser.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/renderer/render_process.h"
#include "engine/value_variant.h"

namespace engine {

namespace {

// True for https URLs of the engine's internal hosts.
bool isInternalOrigin(const char* uri) {
  // onSendRequest passes the request's address on without a check, so null has to be accepted here
  // and counts as not internal.
  if (!uri)
    return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed)
    return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // Whole names are compared, ignoring case: host "Player" over https matches, while "player" over
  // http or a longer host such as "player.x" does not.
  return scheme && host && g_ascii_strcasecmp(scheme, "https") == 0 &&
         (g_ascii_strcasecmp(host, "player") == 0 || g_ascii_strcasecmp(host, "content") == 0);
}

// `path` of the main frame's global object (e.g. {"document", "readyState"}), or null.
JSCValue* globalProperty(JSCContext* jsc, std::initializer_list<const char*> path) {
  g_autoptr(JSCValue) value = jsc_context_get_global_object(jsc);
  for (const char* name : path) {
    // A step that is not an object ends the walk, and that value itself is returned. Callers
    // therefore check for the type they need: IsLoading for a string, Reload for an object.
    if (!value || !jsc_value_is_object(value))
      break;
    // Moves the reference into parent, which releases it at the end of the round. Assigning the
    // property straight over value would leak the object being left.
    g_autoptr(JSCValue) parent = g_steal_pointer(&value);
    value = jsc_value_object_get_property(parent, name);
  }
  // A getter on the path may have thrown; an exception left pending would look like the result of
  // a later call in this context.
  jsc_context_clear_exception(jsc);
  return g_steal_pointer(&value);
}

// The page's top frame. WebKit marks the call deprecated (with no replacement) because
// of its multi-process frame plans; this web process always holds the main frame.
WebKitFrame* mainFrameOf(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

RendererBrowser::RendererBrowser(WebKitWebPage* page)
    : page_(page), identifier_(static_cast<int>(webkit_web_page_get_id(page))) {
  // The page is not owned, so this notice is how the browser learns of its end; onPageFinalized
  // then clears page_.
  g_object_weak_ref(G_OBJECT(page_), &RendererBrowser::onPageFinalized, this);
}

RendererBrowser::~RendererBrowser() {
  // Withdraws the notice when the browser object goes first, as WebKit would otherwise call back
  // with a deleted pointer. A null page_ means the notice has already fired and there is no object
  // left to withdraw it from.
  if (page_)
    g_object_weak_unref(G_OBJECT(page_), &RendererBrowser::onPageFinalized, this);
}

void RendererBrowser::open() {
  g_signal_connect(page_, "user-message-received", G_CALLBACK(&RendererBrowser::onUserMessage),
                   this);
  g_signal_connect(page_, "send-request", G_CALLBACK(&RendererBrowser::onSendRequest), this);
}

bool RendererBrowser::IsSame(CefRefPtr<CefBrowser> that) {
  // Compares identifiers, not addresses, so two objects for the same page id count as the same;
  // null gives false.
  return that && that->GetIdentifier() == identifier_;
}

CefRefPtr<CefFrame> RendererBrowser::GetMainFrame() {
  if (!page_)
    return nullptr;
  // frameFor makes the frame object if needed, so this works even before the main frame's first
  // global was reported.
  return frameFor(mainFrameOf(page_)).get();
}

CefRefPtr<CefFrame> RendererBrowser::GetFrame(int64_t identifier) {
  // Only looks up: a WebKit frame that has not been through frameFor yet gives null here, unlike
  // in GetMainFrame.
  auto it = frames_.find(identifier);
  return it == frames_.end() ? nullptr : it->second.get();
}

bool RendererBrowser::IsLoading() {
  if (!page_)
    return false;
  g_autoptr(JSCContext) jsc = webkit_frame_get_js_context_for_script_world(
      mainFrameOf(page_), webkit_script_world_get_default());
  g_autoptr(JSCValue) state = globalProperty(jsc, {"document", "readyState"});
  bool loading = false;
  if (state && jsc_value_is_string(state)) {
    g_autofree char* text = jsc_value_to_string(state);
    // "loading" and "interactive" both count as loading, only "complete" does not. If the state
    // cannot be read as a string, the answer stays false.
    loading = g_strcmp0(text, "complete") != 0;
  }
  return loading;
}

void RendererBrowser::Reload() {
  if (!page_)
    return;
  g_autoptr(JSCContext) jsc = webkit_frame_get_js_context_for_script_world(
      mainFrameOf(page_), webkit_script_world_get_default());
  // Reloads by calling the page's own location.reload(), in the main frame's default world.
  g_autoptr(JSCValue) location = globalProperty(jsc, {"location"});
  if (location && jsc_value_is_object(location)) {
    g_autoptr(JSCValue) result = jsc_value_object_invoke_method(location, "reload", G_TYPE_NONE);
    jsc_context_clear_exception(jsc);
  }
}

CefRefPtr<RendererFrame> RendererBrowser::frameFor(WebKitFrame* frame) {
  // WebKit's frame id is also what RendererFrame stores as its identifier, so frameGone can find
  // the entry after the WebKit frame itself is gone.
  int64_t identifier = static_cast<int64_t>(webkit_frame_get_id(frame));
  auto it = frames_.find(identifier);
  if (it != frames_.end())
    return it->second;
  // The new frame holds a reference to this browser while frames_ holds one to the frame. This
  // cycle lasts until RendererFrame::detach drops the frame's side.
  CefRefPtr<RendererFrame> created = new RendererFrame(this, frame);
  frames_.emplace(identifier, created);
  return created;
}

void RendererBrowser::globalCleared(WebKitFrame* frame) {
  frameFor(frame)->globalCleared();
}

void RendererBrowser::frameGone(int64_t identifier) {
  auto it = frames_.find(identifier);
  if (it == frames_.end())
    return;
  // Taken out of the map first: the local reference keeps the frame alive through detach, and a
  // handler called from there no longer finds it with GetFrame.
  CefRefPtr<RendererFrame> frame = std::move(it->second);
  frames_.erase(it);
  // Detached before the report goes out, so messages the handler sends from OnContextReleased
  // reach WebKit ahead of kFrameDetached.
  frame->detach();
  sendToBrowser(messages::kFrameDetached, g_variant_new("(t)", static_cast<guint64>(identifier)));
}

bool RendererBrowser::sendToBrowser(const char* name, GVariant* parameters) {
  // Takes over the floating reference callers pass in, so the parameters are freed on return even
  // when the page is gone and no message is made.
  g_autoptr(GVariant) owned = g_variant_ref_sink(parameters);
  bool sent = false;
  if (page_) {
    WebKitUserMessage* message = webkit_user_message_new(name, parameters);
    // No callback is given, so true means only that the message was handed to WebKit, not that it
    // arrived or was handled.
    webkit_web_page_send_message_to_view(page_, message, nullptr, nullptr, nullptr);
    sent = true;
  }
  return sent;
}

void RendererBrowser::onPageFinalized(gpointer data, GObject*) {
  auto* self = static_cast<RendererBrowser*>(data);
  // Cleared before close, so that handlers run from there get false from sendToBrowser and null
  // from GetMainFrame, and the destructor does not touch the finalized page.
  self->page_ = nullptr;
  self->close();
}

void RendererBrowser::close() {
  // pageGone below drops the process map's reference, which may be the last one; this one keeps
  // the object alive until close returns.
  CefRefPtr<RendererBrowser> keep(this);
  // Sub-frames first, the main frame last.
  std::vector<CefRefPtr<RendererFrame>> frames;
  for (auto& [id, frame] : frames_) {
    if (!frame->IsMain())
      frames.push_back(frame);
  }
  for (auto& [id, frame] : frames_) {
    if (frame->IsMain())
      frames.push_back(frame);
  }
  // Emptied before any detach, because detach runs the application's OnContextReleased, and a call
  // back into this browser must not meet a map that is being walked. The vector keeps the frames
  // alive meanwhile.
  frames_.clear();
  for (CefRefPtr<RendererFrame>& frame : frames)
    frame->detach();
  if (RenderProcess* process = RenderProcess::get())
    process->pageGone(identifier_);
}

gboolean RendererBrowser::onUserMessage(WebKitWebPage* page,
                                        WebKitUserMessage* message,
                                        gpointer data) {
  auto* self = static_cast<RendererBrowser*>(data);
  // The handler and the scripts run below may lead to the page's end; the reference keeps self
  // usable until this function returns.
  CefRefPtr<RendererBrowser> keep(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters)
    return FALSE;
  // -1: the browser process did not know the main frame's identifier yet. Any other
  // unknown identifier is a frame that is gone; its messages are dropped.
  auto frameOrMain = [&](guint64 identifier) -> CefRefPtr<CefFrame> {
    // The identifier travels unsigned, so -1 arrives as 18446744073709551615 and becomes -1 again
    // through the cast.
    if (static_cast<int64_t>(identifier) == -1)
      return self->GetMainFrame();
    CefRefPtr<CefFrame> frame = self->GetFrame(static_cast<int64_t>(identifier));
    if (!frame)
      ENGINE_LOG(WARNING) << "[RendererBrowser] " << name << " for a frame that is gone";
    return frame;
  };
  // The type is checked along with the name because g_variant_get requires a format that matches
  // the value. A known name with other parameters falls through to the final FALSE, which leaves
  // the message unhandled.
  if (g_str_equal(name, messages::kProcessMessage) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsav)"))) {
    guint64 frame = 0;
    const char* messageName = nullptr;
    g_autoptr(GVariant) arguments = nullptr;
    // "&s" borrows the text from parameters, so messageName is valid only as long as they are;
    // "@av" returns a new reference, which arguments releases.
    g_variant_get(parameters, "(t&s@av)", &frame, &messageName, &arguments);
    CefRefPtr<CefProcessMessage> received = CefProcessMessage::Create(messageName);
    // The browser process built these bytes in GLib's normal form and is the trusted
    // side: read as trusted they spare the per-element offset checks, which make a long
    // untrusted array (the diagnostics' log history) cost quadratic time.
    g_autoptr(GBytes) bytes = g_variant_get_data_as_bytes(arguments);
    g_autoptr(GVariant) trusted =
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("av"), bytes, TRUE));
    CefRefPtr<CefListValue> list = listFromTrustedVariant(trusted);
    // The message made above has its own argument list, so the received values are put into it one
    // by one at the same index.
    CefRefPtr<CefListValue> target = received->GetArgumentList();
    for (size_t i = 0; i < list->GetSize(); ++i)
      target->SetValue(i, list->GetValue(i));
    CefRefPtr<CefFrame> receiver = frameOrMain(frame);
    CefRefPtr<CefRenderProcessHandler> handler = RenderProcess::get()->handler();
    if (handler && receiver)
      handler->OnProcessMessageReceived(self, receiver, PID_BROWSER, received);
    // Reported as handled even when the frame is gone or there is no handler: the message was
    // recognized and is dropped on purpose.
    return TRUE;
  }
  if (g_str_equal(name, messages::kExecuteJavaScript) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tssi)"))) {
    guint64 frame = 0;
    const char* code = nullptr;
    const char* url = nullptr;
    gint32 line = 0;
    g_variant_get(parameters, "(t&s&si)", &frame, &code, &url, &line);
    if (CefRefPtr<CefFrame> target = frameOrMain(frame))
      target->ExecuteJavaScript(code, url, line);
    return TRUE;
  }
  if (g_str_equal(name, messages::kFrameNameForUrl) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const char* url = nullptr;
    g_variant_get(parameters, "(&s)", &url);
    std::string found;
    // Asks the known frames in ascending identifier order; the first one with a named child at
    // this address decides, and a match with an empty name lets the search go on.
    for (auto& [identifier, frame] : self->frames_) {
      found = frame->childFrameName(url);
      if (!found.empty())
        break;
    }
    // A reply goes out in either case, with empty text when no frame matched, so the asking side
    // is not left waiting.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(name, g_variant_new("(s)", found.c_str())));
    return TRUE;
  }
  if (g_str_equal(name, messages::kLoadUrl) &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
    guint64 frame = 0;
    const char* url = nullptr;
    g_variant_get(parameters, "(t&s)", &frame, &url);
    if (CefRefPtr<CefFrame> target = frameOrMain(frame))
      target->LoadURL(url);
    return TRUE;
  }
  return FALSE;
}

gboolean RendererBrowser::onSendRequest(WebKitWebPage*,
                                        WebKitURIRequest* request,
                                        WebKitURIResponse*,
                                        gpointer data) {
  auto* self = static_cast<RendererBrowser*>(data);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!isInternalOrigin(uri)) {
    // Pages of guest contexts: every other request asks the browser's filter first.
    RenderProcess* process = RenderProcess::get();
    // Without a filter the request continues unchanged, as FALSE tells WebKit to go on with it.
    RequestFilterClient* filter = process ? process->requestFilter() : nullptr;
    if (!filter)
      return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* current = headers ? soup_message_headers_get_one(headers, "User-Agent") : nullptr;
    std::string agent = current ? current : "";
    const char* method = webkit_uri_request_get_http_method(request);
    // allow may change agent, so the earlier text is kept to tell whether the header needs
    // rewriting.
    const std::string before = agent;
    if (!filter->allow(self->identifier_, method ? method : "GET", uri ? uri : "", agent)) {
      ENGINE_LOG(VERBOSE) << "[RendererBrowser] request refused: " << (uri ? uri : "");
      // The page's own document: the browser reports the load as failed.
      const char* loading = webkit_web_page_get_uri(self->page_);
      // The addresses must be equal as text, so a refused image or script at another address is
      // stopped without this report.
      if (uri && loading && g_str_equal(uri, loading))
        self->sendToBrowser(messages::kMainResourceRefused, g_variant_new("(s)", uri));
      // TRUE makes WebKit drop the request.
      return TRUE;
    }
    // An empty agent counts as no change: "A" turned into "B" replaces the header, "A" turned into
    // empty text leaves "A" in place.
    if (headers && agent != before && !agent.empty())
      soup_message_headers_replace(headers, "User-Agent", agent.c_str());
    return FALSE;
  }
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (headers) {
    // Replaced, never appended: a page cannot speak for another browser.
    soup_message_headers_replace(headers, messages::kBrowserHeader,
                                 std::to_string(self->identifier_).c_str());
  }
  return FALSE;
}

}  // namespace engine
