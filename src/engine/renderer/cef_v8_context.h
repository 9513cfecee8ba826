// CefV8Context: the global scope of one document of one frame, over a JavaScriptCore
// context. The engine makes one per new global object and releases it when the
// frame's document goes (OnContextReleased); from then on IsValid is false and
// nothing runs in it. The engine keeps a stack of entered contexts: a native function
// call, OnContextCreated/OnContextReleased and Enter push one. TID_RENDERER only.
#pragma once

#include <jsc/jsc.h>

#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_exception.h"

class CefV8Value;

class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context on top of the entered stack (the context of the running native call,
  // or the one last entered), or null.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // The same stack's top: this engine runs one script world, so both agree.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  // True when some context is entered.
  static bool InContext();

  // False once the context has been released.
  bool IsValid() const { return jsc_ != nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() { return browser_; }
  CefRefPtr<CefFrame> GetFrame() { return frame_; }
  // The global object (window); null when released.
  CefRefPtr<CefV8Value> GetGlobal();
  // Pushes the context on the entered stack; false when released.
  bool Enter();
  // Pops it; false when it is not on top.
  bool Exit();
  bool IsSame(CefRefPtr<CefV8Context> that) { return that.get() == this; }
  // Runs `code` in the context: true with `retval` set, or false with `exception` set
  // when it threw (or the context is released, with no exception).
  bool Eval(const CefString& code,
            const CefString& scriptUrl,
            int startLine,
            CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception);

  // Engine-internal: a context for `jsc` of `frame`; prepares its helpers before any
  // page script runs.
  static CefRefPtr<CefV8Context> create(JSCContext* jsc,
                                        CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame);
  // Engine-internal: the context turns invalid and lets its page go.
  void release();
  JSCContext* jsc() const { return jsc_; }
  // Engine-internal: helper functions made inside the context before page script ran
  // (null when released). kPromise() -> [promise, resolve, reject];
  // kReject(reject, message) rejects with an Error; kCall(f, this, ...args);
  // kWrap(native, name) -> a function passing (this, ...args) to `native`;
  // kWellFormed(string) -> the string with each lone surrogate replaced by U+FFFD.
  enum Helper { kPromise, kReject, kCall, kWrap, kWellFormed, kHelperCount };
  JSCValue* helper(Helper which) const { return helpers_[which]; }
  // Engine-internal: pushes/pops without the validity check (native calls).
  static void push(CefRefPtr<CefV8Context> context);
  static void pop();

  ~CefV8Context() override;

 private:
  CefV8Context(JSCContext* jsc, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

  JSCContext* jsc_;                       // owned, null once released
  JSCValue* helpers_[kHelperCount] = {};  // owned
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;

  IMPLEMENT_REFCOUNTING(CefV8Context);
};
