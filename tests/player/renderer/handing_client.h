// The browser side of tests that hand some of the page's requests to the real browser
// half (or answer them themselves): it serves the pages, records the page's text reports
// and the names of the other messages, and gives each message with one of the handed
// names to the next of `handlers`.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "player/renderer/message_names.h"
#include "renderer_app_test_shared.h"
#include "support/page_client.h"

namespace renderer_app_test {

using Handler = std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)>;

class HandingClient : public velkor::test::PageClient {
 public:
  explicit HandingClient(std::set<std::string> handed) : handed_(std::move(handed)) {}

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame>,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name != messages::kPaintProbe && name != messages::kPaintAlive && name != kReport)
      names.push_back(name);
    if (name == kReport) {
      if (args->GetType(0) == VTYPE_STRING)
        reports.push_back(args->GetString(0).ToString());
    } else if (handed_.count(name) && next < handlers.size()) {
      handlers[next++](browser, message);
    }
    return true;
  }

  std::vector<std::string> reports;
  std::vector<std::string> names;  // every message but the reports and paint checks, in order
  std::vector<Handler> handlers;
  size_t next = 0;

 private:
  const std::set<std::string> handed_;
  IMPLEMENT_REFCOUNTING(HandingClient);
};

}  // namespace renderer_app_test
