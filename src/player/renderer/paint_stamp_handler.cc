// The process's paint stamp, moved by window.__paintStamp__.
#include "player/renderer/paint_stamp_handler.h"

#include "engine/thread_check.h"

#include <glib.h>

namespace {

int64_t g_paintStamp = 0;  // TID_RENDERER only

}  // namespace

int64_t PaintStampHandler::paintStamp() {
  return g_paintStamp;
}

bool PaintStampHandler::Execute(const CefString& name,
                                CefRefPtr<CefV8Value> object,
                                const CefV8ValueList& arguments,
                                CefRefPtr<CefV8Value>& retval,
                                CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  // The monotonic clock counts from boot, so a stamp is never 0.
  g_paintStamp = g_get_monotonic_time() / 1000;
  retval = CefV8Value::CreateUndefined();
  return true;
}
