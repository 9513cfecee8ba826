// The summary line of a test-mode page of tests/cef-api shown by a renderer application
// test: the tests' web-process module keeps the page's console lines, and the page is
// asked to report the one that sums its cases up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "support/engine_loop.h"

namespace renderer_app_test {

// Asks the page of `browser` again and again for its "__TEST_COMPLETE__" line until one
// of the texts reported so far (`reports`) holds it, for up to 20 s: that report
// ("summary " and the line), or "" when none came.
inline std::string pageSummary(CefRefPtr<CefBrowser> browser,
                               const std::function<std::vector<std::string>()>& reports) {
  std::string summary;
  velkor::test::runUntil([&] {
    browser->GetMainFrame()->ExecuteJavaScript(
        "bridgeTest.report('summary ' + window.__logged.map(a => a.join(' '))"
        ".filter(l => l.includes('__TEST_COMPLETE__')).join(''))",
        "", 0);
    velkor::test::runUntil([] { return false; }, 0.1);
    for (const std::string& t : reports()) {
      if (t.find("__TEST_COMPLETE__") != std::string::npos)
        summary = t;
    }
    return !summary.empty();
  });
  return summary;
}

}  // namespace renderer_app_test
