// CefV8Handler: native code behind JavaScript functions made with
// CefV8Value::CreateFunction. Runs on TID_RENDERER, inside the calling context.
#pragma once

#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefV8Value;
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // A call of the function `name` with receiver `object` (the script's `this`) and
  // `arguments`. Return true when handled; set `retval` to the result (undefined when
  // left null) or `exception` to a text, which the caller receives as a thrown Error
  // with exactly that message.
  virtual bool Execute(const CefString& name,
                       CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};
