// CefRequestContext: the engine's one request context (the shared web context), with
// the browser preferences derived from the final command line. Use on TID_UI.
#pragma once

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // The global context; null before CefInitialize and after CefShutdown.
  static CefRefPtr<CefRequestContext> GetGlobalContext();

  // True for the preferences the engine knows: "intl.accept_languages" (the accepted
  // page languages, from the "lang" switch or the system locale, as a comma-separated
  // string such as "pt-BR,pt").
  bool HasPreference(const CefString& name);
  // A copy of the preference's value, or null for an unknown name.
  CefRefPtr<CefValue> GetPreference(const CefString& name);

 private:
  IMPLEMENT_REFCOUNTING(CefRequestContext);
};
