// The load handler of the player client with the engine's web-process side running (the
// renderer application tests' module sits beside this program): the onload script of an
// iframe app runs in the frame of that name at its load end, a name without a script is
// only logged, and a registration removed runs nothing.
#include <gtest/gtest.h>

#include "common/logger.h"
#include "player/browser/browser_util.h"
#include "player/browser/signage_player_client.h"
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

}  // namespace
