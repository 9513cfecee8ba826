// The browser-side client of tests that serve their pages themselves: every request is
// answered from `pages` by its URL path as HTML, an unknown path with an empty page. The
// web processes' messages are left to the subclass, which also counts references.
#pragma once

#include <map>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/cef_url.h"

namespace velkor::test {

class PageClient : public CefClient, public CefRequestHandler, public CefResourceRequestHandler {
 public:
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                 CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>,
                                                                 bool,
                                                                 bool,
                                                                 const CefString&,
                                                                 bool&) override {
    return this;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    auto it = pages.find(parts.path.ToString());
    std::string body = it == pages.end() ? "" : it->second;
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }

  std::map<std::string, std::string> pages;
};

}  // namespace velkor::test
