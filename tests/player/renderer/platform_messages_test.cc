// The platform functions' messages through the real handlers on both sides: pages on
// "https://player/" get window.cef from the player's RendererApp (through the renderer
// application tests' module); this process plays the browser and hands the page's
// requests, as they are or made malformed, to the real browser half, or answers them with
// replies of its own that the real renderer half settles.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/settings.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_url.h"
#include "handing_client.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"
#include "renderer_app_test_shared.h"
#include "support/engine_loop.h"
#include "support/log_mark.h"
#include "support/page_client.h"
#include "support/process_message_values.h"
#include "support/test_env.h"

namespace {

using TestApp = velkor::test::ReadyApp;
using velkor::test::idOf;
using velkor::test::intValue;
using velkor::test::message;
using velkor::test::runUntil;
using velkor::test::stringValue;

using renderer_app_test::HandingClient;
using renderer_app_test::Handler;

CefRefPtr<TestApp> g_app;

// The page's outcomes of four viewport requests, one per line.
constexpr char kFourRequests[] = R"(<script>
  const outcome = (p) => p.then(v => 'resolved ' + JSON.stringify(v),
                                e => 'rejected ' + (e instanceof Error ? e.message : String(e)));
  Promise.all([0, 1, 2, 3].map(() => outcome(cef.display.getViewportGeometry())))
      .then(r => bridgeTest.report(r.join('\n')));
</script>)";

class PlatformMessagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_app = new TestApp;
    velkor::test::startEngine(g_app, "player_platform_messages_test");
  }
  static void TearDownTestSuite() {
    CefShutdown();
    g_app = nullptr;
  }
  void TearDown() override { velkor::test::closePage(window_); }

  bool run(const char* page) {
    client_->pages["/index.html"] = page;
    browser_ = velkor::test::openPage(client_, "https://player/index.html", window_);
    return runUntil([&] { return !client_->reports.empty(); });
  }
  void reply(CefRefPtr<CefBrowser> browser,
             const std::string& name,
             const std::vector<CefRefPtr<CefValue>>& values) {
    CefRefPtr<CefProcessMessage> made = message(name, values);
    BrowserRendererIpcHelper::sendMessageToRenderer(name, made->GetArgumentList(), browser);
  }

  CefRefPtr<HandingClient> client_ = new HandingClient(
      {messages::kGetViewportInfo, messages::kGetWindowSettings, messages::kDiagnostics});
  GtkWidget* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
};

// "requestError" [id] and [id, text] reject; an empty one settles nothing, so the request
// that it followed still takes its real reply; a reply of the wrong size rejects.
TEST_F(PlatformMessagesTest, RepliesAndRequestErrorsSettleThePagesPromises) {
  client_->handlers = {
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kRequestError, {intValue(idOf(m))});
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kRequestError, {intValue(idOf(m)), stringValue("x")});
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kRequestError, {});
        reply(b, messages::kGetViewportInfo,
              {intValue(idOf(m)), intValue(1), intValue(2), intValue(3), intValue(4)});
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kGetViewportInfo, {intValue(idOf(m)), intValue(1)});
      },
  };
  ASSERT_TRUE(run(kFourRequests));
  EXPECT_EQ(client_->reports[0],
            "rejected request-error\n"
            "rejected x\n"
            "resolved [1,2,3,4]\n"
            "rejected getViewportInfo-bad-reply");
}

// The browser half answers a request with too many values with "requestError" and its
// bad-request text, and an empty one with nothing (the request then takes its real
// reply); "diagnostics" is not its message.
TEST_F(PlatformMessagesTest, BrowserHalfAnswersMalformedRequests) {
  velkor::test::LogMark mark;
  std::vector<bool> taken;
  client_->handlers = {
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(
            message(messages::kGetViewportInfo, {intValue(idOf(m)), intValue(1)}), b));
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(
            message(messages::kGetViewportInfo, {}), b));
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(m, b));
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(
            message(messages::kDiagnostics, {intValue(idOf(m))}), b));
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(
            message(messages::kGetWindowSettings, {intValue(idOf(m)), stringValue("extra")}), b));
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(
            message(messages::kGetWindowSettings, {}), b));
        taken.push_back(PlatformRenderer::browserProcessMessageFromRenderer(m, b));
      },
  };
  ASSERT_TRUE(run(kFourRequests));
  // No player window in this process: the rectangles are zero.
  EXPECT_EQ(client_->reports[0],
            "rejected getViewportInfo-bad-request\n"
            "resolved [0,0,0,0]\n"
            "rejected getWindowSettings-bad-request\n"
            "resolved [0,0,0,0]");
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, true, true, true}));
  EXPECT_TRUE(mark.has("[PlatformRenderer] getViewPortInfo needs 1 argument"));
  EXPECT_TRUE(mark.has("[PlatformRenderer] getWindowSettings needs 1 argument"));
}

// A call that fails its argument check throws and sends nothing; the promise functions
// send their request with the id alone, the one-way functions their own names.
TEST_F(PlatformMessagesTest, WrongCallsSendNothing) {
  client_->handlers = {[&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
    reply(b, messages::kRequestError, {intValue(idOf(m)), stringValue("answered")});
  }};
  ASSERT_TRUE(run(R"(<script>
    const errorOf = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };
    const errors = [
      errorOf(() => cef.display.getViewportGeometry(1)),
      errorOf(() => cef.display.getWindowSettings(1, 2)),
      errorOf(() => cef.stats.getDiagnostics('x')),
      errorOf(() => cef.display.applyWindowSettings('text')),
      errorOf(() => cef.display.saveWindowSettings()),
      errorOf(() => cef.system.log('info')),
    ];
    cef.display.getViewportGeometry().catch(e => bridgeTest.report(errors.join('|') + '|' + e.message));
  </script>)"));
  EXPECT_EQ(client_->reports[0],
            "getViewportGeometry takes no arguments|getWindowSettings takes no arguments|"
            "getDiagnostics takes no arguments|applyWindowSettings requires (settings: object)|"
            "saveWindowSettings requires 1 argument(s)|log requires 2 argument(s)|answered");
  EXPECT_EQ(client_->names, std::vector<std::string>{messages::kGetViewportInfo});
}

// A window-settings reply gives the window's rectangle, the desktop read in the web
// process and the stored settings; a diagnostics reply of the wrong size rejects.
TEST_F(PlatformMessagesTest, WindowSettingsReplyAndABadDiagnosticsReply) {
  Settings::setBool("fullScreen", false);
  Settings::setBool("extendedFullScreen", false);
  Settings::setBool("frameless", true);
  Settings::setBool("managed", true);
  Settings::setBool("forceGeometry", true);
  Settings::setInt64("left", 5);
  Settings::setInt64("top", 6);
  Settings::setInt64("width", 700);
  Settings::setInt64("height", 500);
  client_->handlers = {
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kGetWindowSettings,
              {intValue(idOf(m)), intValue(10), intValue(20), intValue(800), intValue(600)});
      },
      [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
        reply(b, messages::kDiagnostics, {intValue(idOf(m))});
      },
  };
  ASSERT_TRUE(run(R"(<script>
    const d = cef.display.getDesktopGeometry();
    cef.display.getWindowSettings().then(async (w) => {
      const desktop = JSON.stringify(w.desktop) === JSON.stringify([d.x, d.y, d.width, d.height]);
      let diagnostics;
      try { await cef.stats.getDiagnostics(); diagnostics = 'resolved'; }
      catch (e) { diagnostics = e.message; }
      bridgeTest.report([JSON.stringify(Object.keys(w)), JSON.stringify(w.window), desktop,
                         JSON.stringify(w.settings), diagnostics].join('\n'));
    });
  </script>)"));
  EXPECT_EQ(client_->reports[0],
            "[\"window\",\"desktop\",\"settings\"]\n[10,20,800,600]\ntrue\n"
            "{\"mode\":\"frameless_window\",\"forced_geometry\":true,\"managed\":true,"
            "\"rect\":[5,6,700,500]}\n"
            "diagnostics-bad-reply");
}

}  // namespace
