// Web-process frames. The frame's WebKit object is held weakly: its finalization means
// the frame left the page. Script runs in the frame's current JavaScriptCore context.
#include "engine/renderer/renderer_frame.h"

#include <unistd.h>

#include <utility>

#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/renderer/render_process.h"
#include "engine/renderer/renderer_browser.h"
#include "engine/value_variant.h"

namespace engine {

namespace {

// The global's "name" (the frame's browsing-context name); empty on failure.
std::string windowName(JSCContext* jsc) {
  g_autoptr(JSCValue) global = jsc_context_get_global_object(jsc);
  g_autoptr(JSCValue) name = jsc_value_object_get_property(global, "name");
  std::string text;
  // Page script can give window.name another type or a throwing getter; the result is then empty,
  // and the exception is cleared below.
  if (name && jsc_value_is_string(name)) {
    g_autofree char* utf8 = jsc_value_to_string(name);
    text = utf8 ? utf8 : "";
  }
  jsc_context_clear_exception(jsc);
  return text;
}

// Reports a sub-frame's load event to the browser process. Lives as long as the
// page's listener function.
struct LoadReport {
  // A counted reference: the listener may still fire after the browser has left the process map.
  // sendToBrowser then just returns false if the page is gone.
  CefRefPtr<RendererBrowser> browser;
  int64_t identifier;
};

void reportLoaded(gpointer data) {
  auto* report = static_cast<LoadReport*>(data);
  report->browser->sendToBrowser(messages::kFrameLoaded,
                                 g_variant_new("(t)", static_cast<guint64>(report->identifier)));
}

// Sub-frames have no load signal of their own in the web process: a listener for the
// document's load event (capture, so that a page's own handlers cannot stop it) stands in.
void listenForLoad(JSCContext* jsc, CefRefPtr<RendererBrowser> browser, int64_t identifier) {
  auto* report = new LoadReport{std::move(browser), identifier};
  // The function owns report from here on: JavaScriptCore runs the lambda when it destroys the
  // function, so nothing else may delete it.
  g_autoptr(JSCValue) listener = jsc_value_new_function(
      jsc, nullptr, G_CALLBACK(&reportLoaded), report,
      [](gpointer data) { delete static_cast<LoadReport*>(data); }, G_TYPE_NONE, 0);
  g_autoptr(JSCValue) window = jsc_context_get_global_object(jsc);
  g_autoptr(JSCValue) type = jsc_value_new_string(jsc, "load");
  g_autoptr(JSCValue) capture = jsc_value_new_boolean(jsc, TRUE);
  // Arguments go in as pairs of type and value, ended by G_TYPE_NONE; leaving out the end marker
  // would make the call read past its arguments.
  G_GNUC_UNUSED g_autoptr(JSCValue) result = jsc_value_object_invoke_method(
      window, "addEventListener", JSC_TYPE_VALUE, type, JSC_TYPE_VALUE, listener, JSC_TYPE_VALUE,
      capture, G_TYPE_NONE);
}

// Finds the frame element by address; page script cannot see or change this world.
constexpr char kChildFrameNameScript[] = R"JS((function (url) {
  var bare = function (address) { return String(address).split('#')[0]; };
  var elements = document.querySelectorAll('iframe, frame');
  for (var i = 0; i < elements.length; ++i) {
    if (bare(elements[i].src) === bare(url)) return elements[i].name;
  }
  return '';
}))JS";

WebKitScriptWorld* engineWorld() {
  // Made on first use and shared by every frame of the process. It sees the same document as the
  // page but has its own global object.
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

}  // namespace

// The identifier and the main-frame flag are copied now, because frameGone and close still need
// them when the WebKit frame no longer exists.
RendererFrame::RendererFrame(CefRefPtr<RendererBrowser> browser, WebKitFrame* frame)
    : browser_(browser),
      frame_(frame),
      identifier_(static_cast<int64_t>(webkit_frame_get_id(frame))),
      main_(webkit_frame_is_main_frame(frame)) {
  g_object_weak_ref(G_OBJECT(frame_), &RendererFrame::onFrameFinalized, this);
}

RendererFrame::~RendererFrame() {
  if (frame_)
    g_object_weak_unref(G_OBJECT(frame_), &RendererFrame::onFrameFinalized, this);
}

void RendererFrame::onFrameFinalized(gpointer data, GObject*) {
  auto* self = static_cast<RendererFrame*>(data);
  // Cleared first, so neither detach nor the destructor tries to withdraw a weak reference from a
  // finalized object.
  self->frame_ = nullptr;
  // Must stay the last use of self: frameGone drops the map's reference, which may delete this
  // frame.
  if (self->browser_)
    self->browser_->frameGone(self->identifier_);
}

CefString RendererFrame::GetURL() {
  // WebKit already shows the next document's URL when the previous context goes.
  if (releasing_)
    return contextUrl_;
  const char* uri = frame_ ? webkit_frame_get_uri(frame_) : nullptr;
  return uri ? uri : "";
}

CefString RendererFrame::GetName() {
  // The name is read afresh while the context is valid, since script can change it at any time.
  // Afterwards, and during OnContextReleased, the last name read is returned.
  if (context_ && context_->IsValid())
    name_ = windowName(context_->jsc());
  return name_;
}

CefRefPtr<CefBrowser> RendererFrame::GetBrowser() {
  return browser_.get();
}

void RendererFrame::globalCleared() {
  CefRefPtr<RendererFrame> keep(this);
  // The previous global's context ends before the new one begins, so the handler gets
  // OnContextReleased ahead of the next OnContextCreated. The check below comes second because
  // that handler call may have led to detach.
  releaseContext();
  if (!frame_ || !browser_)
    return;
  g_autoptr(JSCContext) jsc =
      webkit_frame_get_js_context_for_script_world(frame_, webkit_script_world_get_default());
  name_ = windowName(jsc);
  // Remembered for the release of this context, when GetURL has to return this address and not the
  // next document's.
  contextUrl_ = GetURL().ToString();
  // Sent before OnContextCreated, so the browser process is told of the frame's new document
  // before it gets messages that the handler sends from there.
  browser_->sendToBrowser(
      messages::kFrameCommitted,
      g_variant_new("(tbssi)", static_cast<guint64>(identifier_), main_, name_.c_str(),
                    GetURL().c_str(), static_cast<gint32>(getpid())));
  // Repeated for each new global, because a listener belongs to the window it was added to.
  if (!main_)
    listenForLoad(jsc, browser_, identifier_);
  // Set even when there is no handler, as GetName reads the window name through it.
  context_ = CefV8Context::create(jsc, browser_.get(), this);
  CefRefPtr<CefRenderProcessHandler> handler = RenderProcess::get()->handler();
  if (!handler)
    return;
  // The handler may cause this context to be released, which empties context_; the local reference
  // keeps the object for the rest of the call.
  CefRefPtr<CefV8Context> context = context_;
  // Makes the context current during the callback, which CefV8Value needs in order to create
  // objects, arrays and functions; pop must follow on the same path.
  CefV8Context::push(context);
  handler->OnContextCreated(browser_.get(), this, context);
  CefV8Context::pop();
}

std::string RendererFrame::childFrameName(const std::string& url) {
  if (!frame_)
    return "";
  g_autoptr(JSCContext) jsc = webkit_frame_get_js_context_for_script_world(frame_, engineWorld());
  // The script evaluates to a function, which is then called with the address as an argument, so
  // quotes or backslashes in url need no escaping. The part from '#' on is ignored on both sides:
  // "a#x" matches "a".
  g_autoptr(JSCValue) find = jsc_context_evaluate(jsc, kChildFrameNameScript, -1);
  std::string name;
  if (find && jsc_value_is_function(find)) {
    g_autoptr(JSCValue) found =
        jsc_value_function_call(find, G_TYPE_STRING, url.c_str(), G_TYPE_NONE);
    if (found && jsc_value_is_string(found)) {
      g_autofree char* text = jsc_value_to_string(found);
      name = text ? text : "";
    }
  }
  jsc_context_clear_exception(jsc);
  return name;
}

void RendererFrame::releaseContext() {
  if (!context_)
    return;
  CefRefPtr<RendererFrame> keep(this);
  // Emptied before the handler runs, so a nested releaseContext returns at once and
  // OnContextReleased is called once per context.
  CefRefPtr<CefV8Context> old = std::exchange(context_, nullptr);
  CefRefPtr<CefRenderProcessHandler> handler = RenderProcess::get()->handler();
  if (handler && browser_) {
    // The context is still usable here, so the handler can work with its values one last time;
    // they turn invalid only with release() below.
    CefV8Context::push(old);
    releasing_ = true;
    handler->OnContextReleased(browser_.get(), this, old);
    releasing_ = false;
    CefV8Context::pop();
  }
  old->release();
}

void RendererFrame::detach() {
  // The caller may hold the only other reference, and the handler called from releaseContext could
  // drop it.
  CefRefPtr<RendererFrame> keep(this);
  // Comes first because OnContextReleased is only called while browser_ is set and hands that
  // browser to the handler.
  releaseContext();
  if (frame_) {
    g_object_weak_unref(G_OBJECT(frame_), &RendererFrame::onFrameFinalized, this);
    frame_ = nullptr;
  }
  // Ends the reference cycle with the browser; SendProcessMessage refuses to send from here on.
  browser_ = nullptr;
}

void RendererFrame::ExecuteJavaScript(const CefString& code,
                                      const CefString& scriptUrl,
                                      int startLine) {
  if (!frame_)
    return;
  g_autoptr(JSCContext) jsc =
      webkit_frame_get_js_context_for_script_world(frame_, webkit_script_world_get_default());
  // Removes an exception left by earlier work in this context, so that the check after the
  // evaluation reports only what this script threw.
  jsc_context_clear_exception(jsc);
  g_autoptr(JSCValue) result = jsc_context_evaluate_with_source_uri(
      jsc, code.c_str(), static_cast<gssize>(code.size()), scriptUrl.c_str(),
      startLine > 0 ? static_cast<guint>(startLine) : 1);
  // The exception belongs to the context, so its message is logged before the clear that releases
  // it.
  if (JSCException* thrown = jsc_context_get_exception(jsc)) {
    ENGINE_LOG(WARNING) << "[RendererFrame] script " << scriptUrl
                        << " threw: " << jsc_exception_get_message(thrown);
    jsc_context_clear_exception(jsc);
  }
}

void RendererFrame::LoadURL(const CefString& url) {
  if (!frame_)
    return;
  g_autoptr(JSCContext) jsc =
      webkit_frame_get_js_context_for_script_world(frame_, webkit_script_world_get_default());
  g_autoptr(JSCValue) global = jsc_context_get_global_object(jsc);
  g_autoptr(JSCValue) location = jsc_value_object_get_property(global, "location");
  // Navigates through the frame's own location.assign(), so the load starts as if script in that
  // frame had asked for it. Without a location nothing is called.
  g_autoptr(JSCValue) result =
      location ? jsc_value_object_invoke_method(location, "assign", G_TYPE_STRING, url.c_str(),
                                                G_TYPE_NONE)
               : nullptr;
  jsc_context_clear_exception(jsc);
}

void RendererFrame::SendProcessMessage(CefProcessId targetProcess,
                                       CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->IsValid())
    return;
  if (targetProcess != PID_BROWSER) {
    ENGINE_LOG(WARNING) << "[RendererFrame] message " << message->GetName()
                        << " not sent: a web process only sends to PID_BROWSER";
    return;
  }
  if (!browser_) {
    ENGINE_LOG(WARNING) << "[RendererFrame] message " << message->GetName()
                        << " not sent: the frame is gone";
    return;
  }
  GVariant* arguments = listToVariant(message->GetArgumentList());
  // The arguments are already converted, so the message is used up from here on, even if the page
  // then proves to be gone. The refusals above return earlier and leave it untouched.
  message->invalidate();
  if (!browser_->sendToBrowser(messages::kProcessMessage,
                               g_variant_new("(ts@av)", static_cast<guint64>(identifier_),
                                             message->GetName().c_str(), arguments))) {
    ENGINE_LOG(WARNING) << "[RendererFrame] message " << message->GetName()
                        << " not sent: the page is gone";
  }
}

}  // namespace engine
