// CefV8Exception: an exception thrown by script that CefV8Context::Eval ran. A plain
// record; TID_RENDERER.
#pragma once

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  CefV8Exception(const CefString& message, const CefString& scriptResourceName, int lineNumber)
      : message_(message), scriptResourceName_(scriptResourceName), lineNumber_(lineNumber) {}

  // The exception as text: "Name: message" for an Error (as its toString gives).
  CefString GetMessage() const { return message_; }
  // The URL of the script that threw.
  CefString GetScriptResourceName() const { return scriptResourceName_; }
  // The line (from 1) where it was thrown, 0 when unknown.
  int GetLineNumber() const { return lineNumber_; }

 private:
  CefString message_;
  CefString scriptResourceName_;
  int lineNumber_;

  IMPLEMENT_REFCOUNTING(CefV8Exception);
};
