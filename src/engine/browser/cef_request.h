// CefRequest: one HTTP request as the engine hands it to request and resource handlers:
// URL, method, header map and body. Made by the internal-origin proxy for each request it
// reads, and by clients that build requests of their own. Fields are guarded by a lock,
// so a request may be read and changed from any thread.
#pragma once

#include <map>
#include <mutex>

#include "engine/browser/cef_post_data.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefRequest : public virtual CefBaseRefCounted {
 public:
  // Header names and values as sent, in arrival order for equal names. Names are
  // compared exactly (case-sensitive) by the map itself.
  using HeaderMap = std::multimap<CefString, CefString>;

  // A new empty request: empty URL, method "GET", no headers.
  static CefRefPtr<CefRequest> Create();

  CefString GetURL();
  void SetURL(const CefString& url);

  CefString GetMethod();
  void SetMethod(const CefString& method);

  // Copies the header map into `headerMap` (replacing its contents).
  void GetHeaderMap(HeaderMap& headerMap);
  // Replaces all headers.
  void SetHeaderMap(const HeaderMap& headerMap);

  // The value of the first header whose name equals `name` ignoring ASCII case; empty
  // when there is none.
  CefString GetHeaderByName(const CefString& name);
  // Sets header `name` (ASCII case ignored when looking for an existing one). With
  // `overwrite`, every existing header of that name is removed first; without it an
  // existing header is left alone and nothing is added. An empty value with
  // `overwrite` removes the header.
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);

  // The request body; null when there is none.
  CefRefPtr<CefPostData> GetPostData();
  void SetPostData(CefRefPtr<CefPostData> postData);

 private:
  CefRequest() = default;

  std::mutex mutex_;
  CefString url_;
  CefString method_{"GET"};
  HeaderMap headers_;
  CefRefPtr<CefPostData> postData_;

  IMPLEMENT_REFCOUNTING(CefRequest);
};
