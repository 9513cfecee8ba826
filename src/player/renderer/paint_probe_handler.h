// PaintProbeHandler: the native function behind window.__paintProbe__, which the paint
// script calls with the page's visibility when it starts and on every change. It sends
// "paintProbe" [visible] to the browser process. TID_RENDERER only.
#pragma once

#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class PaintProbeHandler : public CefV8Handler {
 public:
  // CefV8Handler methods: visible only for a first argument that is the boolean true.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(PaintProbeHandler);
};
