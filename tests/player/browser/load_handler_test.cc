// The load handler of the player client with the engine's web-process side running (the
// renderer application tests' module sits beside this program): the onload script of an
// iframe app runs in the frame of that name at its load end, a name without a script is
// only logged, and a registration removed runs nothing.
#include <gtest/gtest.h>

#include "common/logger.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/cef_url.h"
#include "player/browser/browser_util.h"
#include "player/browser/load_handler.h"
#include "player/browser/signage_player_client.h"
#include "support/page_client.h"
#include "support/views_test_support.h"

namespace {

using namespace views_test;

size_t logLines(const std::string& text) {
  size_t count = 0;
  for (const LogEntry& entry : Logger::snapshot()) {
    count += entry.text.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Fails a request the way a broken connection does: the handler refuses to open.
class RefusingHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool&, CefRefPtr<CefCallback>) override { return false; }
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override {}
  bool Read(void*, int, int&, CefRefPtr<CefResourceReadCallback>) override { return false; }
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(RefusingHandler);
};

// Serves "/main.html" on the internal origins and fails every other path; its loads go to
// a real LoadHandler.
class FailingFramesClient : public velkor::test::PageClient {
 public:
  explicit FailingFramesClient(std::string page) : page_(std::move(page)) {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return loadHandler_; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    if (parts.path.ToString() != "/main.html")
      return new RefusingHandler;
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(page_.data(), page_.size()));
  }

 private:
  std::string page_;
  CefRefPtr<LoadHandler> loadHandler_ = new LoadHandler;
  IMPLEMENT_REFCOUNTING(FailingFramesClient);
};

class LoadHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({})); }
  static void TearDownTestSuite() { stopEngine(); }
};

TEST_F(LoadHandlerTest, IframeAppScriptsRunInTheirFramesAtLoadEnd) {
  const std::string page = dataUrl(
      "<iframe name='app1' srcdoc='<p>one</p>'></iframe>"
      "<iframe name='app2' srcdoc='<p>two</p>'></iframe>"
      "<iframe name='app3' srcdoc='<p>three</p>'></iframe>");
  CefRefPtr<SignagePlayerClient> client = new SignagePlayerClient(page);
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  options->SetString("onload", "console.log('onload ran in ' + window.name)");
  client->loadHandler()->AddContent("app1", options);
  client->loadHandler()->AddContent("app2", nullptr);
  client->loadHandler()->AddContent("app3", options);
  client->loadHandler()->RemoveContent("app3");

  CefRefPtr<CefBrowser> browser = BrowserUtil::CreateBrowser(client, page);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(runUntil([] { return logLines("[Console] onload ran in app1") == 1; }));
  EXPECT_TRUE(runUntil([] {
    return logLines("[LoadHandler] frame does not have onload option app2") == 1 &&
           logLines("[LoadHandler] frame does not have onload option app3") == 1;
  }));
  EXPECT_EQ(logLines("[LoadHandler] frame has onload script app1"), 1u);
  EXPECT_EQ(logLines("onload ran in app3"), 0u);
  browser->GetHost()->CloseBrowser(true);
  runUntil([&] { return !CefBrowserView::GetForBrowser(browser); }, 10);
}

// Sub-frames whose documents fail: the one of the application's URL schedules the
// reload of the application as a failed main frame does, which runs 15 s later; another
// URL is only logged.
TEST_F(LoadHandlerTest, ASubFrameOfTheApplicationUrlThatFailsReloadsTheApplication) {
  const size_t reloadsBefore = logLines("[LoadHandler] Reloading main app due to error in 15s");
  const size_t loadsBefore = logLines("[LoadHandler] Loading main app");
  CefRefPtr<FailingFramesClient> client = new FailingFramesClient(
      "<iframe name='app' src='https://player/index.html'></iframe>"
      "<iframe name='other' src='https://player/other.html'></iframe>");
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client, "https://player/main.html", CefBrowserSettings(), nullptr, nullptr, nullptr);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
      new FillWindowDelegate(view, CefRect(50, 50, 300, 200), true));
  const std::string text = "Connection terminated unexpectedly";
  ASSERT_TRUE(runUntil([&] {
    return logLines("[LoadHandler] OnLoadError  app " + text + " https://player/index.html") == 1 &&
           logLines("[LoadHandler] OnLoadError  other " + text + " https://player/other.html") == 1;
  }));
  EXPECT_EQ(logLines("[LoadHandler] Reloading main app due to error in 15s"), reloadsBefore + 1);
  // The reload loads the application into the main frame.
  EXPECT_TRUE(
      runUntil([&] { return logLines("[LoadHandler] Loading main app") == loadsBefore + 1; }, 25));
  // The main frame's own failure (no name) schedules the next one.
  EXPECT_TRUE(runUntil([&] {
    return logLines("[LoadHandler] OnLoadError   " + text + " https://player/index.html") == 1;
  }));
  EXPECT_EQ(logLines("[LoadHandler] Reloading main app due to error in 15s"), reloadsBefore + 2);
  window->Close();
  EXPECT_TRUE(runUntil([&] { return window->IsClosed(); }));
}

}  // namespace
