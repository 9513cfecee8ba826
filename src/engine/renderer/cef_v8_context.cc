// V8 contexts over JavaScriptCore. Each context evaluates a small helper script when it
// is made, before the page's own scripts, so promises, errors and calls use the
// original Promise/Error/Reflect even if the page replaces them later.
#include "engine/renderer/cef_v8_context.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "engine/renderer/cef_v8_value.h"

namespace {

// The stack holds references, so an entered context object outlives its other owners until it is
// popped. A context can sit on it more than once, once per nested call.
std::vector<CefRefPtr<CefV8Context>>& enteredStack() {
  static std::vector<CefRefPtr<CefV8Context>> stack;  // TID_RENDERER only
  return stack;
}

// Not strict: the function made by the wrapper helper then always gets an object as
// its receiver (the global object for a plain call).
constexpr char kHelperScript[] = R"JS((function () {
  const P = Promise, E = Error, apply = Reflect.apply, define = Object.defineProperty;
  const wellFormed = String.prototype.toWellFormed;
  return [
    function () {
      let resolve, reject;
      const promise = new P((a, b) => { resolve = a; reject = b; });
      return [promise, resolve, reject];
    },
    function (settle, message) { settle(new E(message)); },
    function (f, self, ...args) { return apply(f, self, args); },
    function (native, name) {
      const f = function (...args) { return native(this, ...args); };
      define(f, "name", { value: name });
      return f;
    },
    function (text) { return apply(wellFormed, text, []); },
  ];
})())JS";

}  // namespace

// Takes its own reference on `jsc`; the caller keeps the one it passed, and release() drops this
// one.
CefV8Context::CefV8Context(JSCContext* jsc,
                           CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame)
    : jsc_(JSC_CONTEXT(g_object_ref(jsc))), browser_(browser), frame_(frame) {}

// release() nulls what it drops, so running it here after an earlier release does not unref
// anything twice.
CefV8Context::~CefV8Context() {
  release();
}

CefRefPtr<CefV8Context> CefV8Context::create(JSCContext* jsc,
                                             CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefV8Context> context = new CefV8Context(jsc, browser, frame);
  // The script's value is an array whose order must match the enum Helper: index 0 is kPromise,
  // index 4 is kWellFormed. A new helper needs a place in both. The -1 says that the text ends at
  // its terminator.
  g_autoptr(JSCValue) list = jsc_context_evaluate_with_source_uri(jsc, kHelperScript, -1, "", 1);
  if (JSCException* exception = jsc_context_get_exception(jsc)) {
    ENGINE_LOG(ERROR) << "[CefV8Context] helpers failed: " << jsc_exception_get_message(exception);
    // Left in place, the exception would be taken for that of a later call in this context.
    jsc_context_clear_exception(jsc);
  }
  for (int i = 0; i < kHelperCount; ++i)
    context->helpers_[i] = jsc_value_object_get_property_at_index(list, i);
  return context;
}

// Each pointer is nulled before its unref, so code that the unref sets off finds null and not a
// dying object. The helpers go before the context they were made in.
void CefV8Context::release() {
  for (JSCValue*& helper : helpers_) {
    if (helper)
      g_object_unref(std::exchange(helper, nullptr));
  }
  if (jsc_)
    g_object_unref(std::exchange(jsc_, nullptr));
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  auto& stack = enteredStack();
  return stack.empty() ? nullptr : stack.back();
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  return GetCurrentContext();
}

bool CefV8Context::InContext() {
  return !enteredStack().empty();
}

void CefV8Context::push(CefRefPtr<CefV8Context> context) {
  enteredStack().push_back(context);
}

// Drops whatever is on top without comparing it, so each call must pair with one push().
void CefV8Context::pop() {
  auto& stack = enteredStack();
  if (!stack.empty())
    stack.pop_back();
}

bool CefV8Context::Enter() {
  if (!IsValid())
    return false;
  push(this);
  return true;
}

// Contexts must leave in reverse order. After A.Enter and B.Enter, A.Exit returns false and
// changes nothing; B.Exit and then A.Exit both succeed.
bool CefV8Context::Exit() {
  auto& stack = enteredStack();
  if (stack.empty() || stack.back().get() != this)
    return false;
  stack.pop_back();
  return true;
}

CefRefPtr<CefV8Value> CefV8Context::GetGlobal() {
  if (!jsc_)
    return nullptr;
  g_autoptr(JSCValue) global = jsc_context_get_global_object(jsc_);
  CefRefPtr<CefV8Value> value = CefV8Value::wrap(this, global);
  return value;
}

bool CefV8Context::Eval(const CefString& code,
                        const CefString& scriptUrl,
                        int startLine,
                        CefRefPtr<CefV8Value>& retval,
                        CefRefPtr<CefV8Exception>& exception) {
  // Cleared first, so a caller that reuses its variables never sees the result of an earlier run.
  retval = nullptr;
  exception = nullptr;
  if (!jsc_)
    return false;
  // The script can reach native code that drops the last outside reference to this context; this
  // one keeps the object until Eval returns.
  CefRefPtr<CefV8Context> keep(this);
  // An exception left from before would otherwise be reported as thrown by this script.
  jsc_context_clear_exception(jsc_);
  // The length is passed explicitly, and a start line of 0 or below counts as 1.
  g_autoptr(JSCValue) result = jsc_context_evaluate_with_source_uri(
      jsc_, code.c_str(), static_cast<gssize>(code.size()), scriptUrl.c_str(),
      startLine > 0 ? static_cast<guint>(startLine) : 1);
  if (JSCException* thrown = jsc_context_get_exception(jsc_)) {
    const char* uri = jsc_exception_get_source_uri(thrown);
    const char* name = jsc_exception_get_name(thrown);
    const char* text = jsc_exception_get_message(thrown);
    // Name "TypeError" and text "x is null" give "TypeError: x is null"; without a name the text
    // stands alone.
    std::string message = name && *name ? std::string(name) + ": " + (text ? text : "")
                                        : std::string(text ? text : "");
    // The strings belong to `thrown`, so they are copied into the record before the exception is
    // cleared.
    exception = new CefV8Exception(message, uri ? uri : "",
                                   static_cast<int>(jsc_exception_get_line_number(thrown)));
    jsc_context_clear_exception(jsc_);
    return false;
  }
  retval = CefV8Value::wrap(this, result);
  return true;
}
