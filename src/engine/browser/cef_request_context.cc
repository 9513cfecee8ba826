// The global request context: preferences come from the engine's switch state.
#include "engine/browser/cef_request_context.h"

#include "engine/browser/engine_context.h"

namespace {

constexpr char kAcceptLanguages[] = "intl.accept_languages";

}  // namespace

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static CefRefPtr<CefRequestContext> context = new CefRequestContext();
  return engine::EngineContext::get() ? context : nullptr;
}

bool CefRequestContext::HasPreference(const CefString& name) {
  return name.ToString() == kAcceptLanguages;
}

CefRefPtr<CefValue> CefRequestContext::GetPreference(const CefString& name) {
  engine::EngineContext* engine = engine::EngineContext::get();
  if (!engine || !HasPreference(name))
    return nullptr;
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString(engine->switches().acceptLanguages());
  return value;
}
