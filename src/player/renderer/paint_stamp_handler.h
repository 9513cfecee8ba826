// PaintStampHandler: the native function behind window.__paintStamp__, which the paint
// script calls at an animation frame about every five seconds. It keeps the process's
// paint stamp, which the renderer application's paint report reads. TID_RENDERER only.
#pragma once

#include <cstdint>

#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class PaintStampHandler : public CefV8Handler {
 public:
  // Monotonic milliseconds of the last stamp; 0 before the first.
  static int64_t paintStamp();

  // CefV8Handler methods: stamps the current time; arguments are ignored.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(PaintStampHandler);
};
