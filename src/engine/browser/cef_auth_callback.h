// CefAuthCallback: how a client answers an authentication challenge that it took on
// (its GetAuthCredentials returned true). Either method may be called once, from any
// thread; later calls do nothing.
#pragma once

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  // Answers the challenge with these credentials; the request is sent again with them.
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  // Declines the challenge; the request completes with the server's answer to it.
  virtual void Cancel() = 0;
};
