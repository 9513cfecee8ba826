// The frame handler with the engine's web-process side running (the bridge tests'
// module sits beside this program): the main frame that the web process reports reaches
// OnMainFrameChanged, and script runs in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/views_test_support.h"

namespace {

using namespace views_test;

class FrameClient : public RecordingClient, public CefFrameHandler {
 public:
  CefRefPtr<CefFrameHandler> GetFrameHandler() override { return this; }
  void OnMainFrameChanged(CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> oldFrame,
                          CefRefPtr<CefFrame> newFrame) override {
    changes.push_back({oldFrame, newFrame});
    if (newFrame)
      newFrame->ExecuteJavaScript("document.title = 'changed ' + location.protocol;",
                                  newFrame->GetURL(), 0);
  }
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transition) override {
    RecordingClient::OnLoadStart(browser, frame, transition);
    if (!frame->IsMain())
      subStarts.push_back(frame->GetName().ToString());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override {
    RecordingClient::OnLoadEnd(browser, frame, httpStatusCode);
    if (frame->IsMain())
      return;
    subEnds.push_back(frame->GetName().ToString());
    frame->ExecuteJavaScript("parent.document.title = 'loaded ' + window.name;", frame->GetURL(),
                             0);
  }
  std::vector<std::string> subStarts;
  std::vector<std::string> subEnds;
  struct Change {
    CefRefPtr<CefFrame> oldFrame;
    CefRefPtr<CefFrame> newFrame;
  };
  std::vector<Change> changes;
  IMPLEMENT_REFCOUNTING(FrameClient);
};

class FramesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({})); }
  static void TearDownTestSuite() { stopEngine(); }
};

TEST_F(FramesTest, FirstMainFrameReachesOnMainFrameChanged) {
  CefRefPtr<FrameClient> client = new FrameClient;
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client, dataUrl("<p>page</p>"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
      new FillWindowDelegate(view, CefRect(50, 50, 300, 200), true));
  ASSERT_TRUE(runUntil([&] { return !client->changes.empty(); }));
  ASSERT_EQ(client->changes.size(), 1u);
  EXPECT_FALSE(client->changes[0].oldFrame);
  CefRefPtr<CefFrame> frame = client->changes[0].newFrame;
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->IsMain());
  EXPECT_TRUE(frame->IsValid());
  EXPECT_NE(frame->GetIdentifier(), -1);
  EXPECT_EQ(frame.get(), view->GetBrowser()->GetMainFrame().get());
  EXPECT_TRUE(runUntil(
      [&] { return !client->titles.empty() && client->titles.back() == "changed data:"; }));
  // A reload keeps the main frame: no further change.
  int ends = client->count("end");
  view->GetBrowser()->Reload();
  EXPECT_TRUE(runUntil([&] { return client->count("end") > ends; }));
  EXPECT_EQ(client->changes.size(), 1u);
  window->Close();
  EXPECT_TRUE(runUntil([&] { return window->IsClosed(); }));
}

TEST_F(FramesTest, SubFrameLoadsReachTheLoadHandler) {
  CefRefPtr<FrameClient> client = new FrameClient;
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client, dataUrl("<iframe name='app' srcdoc='<p>inside</p>'></iframe>"), CefBrowserSettings(),
      nullptr, nullptr, nullptr);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
      new FillWindowDelegate(view, CefRect(50, 50, 300, 200), true));
  ASSERT_TRUE(runUntil([&] { return !client->subEnds.empty(); }));
  EXPECT_EQ(client->subStarts, std::vector<std::string>{"app"});
  EXPECT_EQ(client->subEnds, std::vector<std::string>{"app"});
  // Script given to the sub-frame at its load end runs there.
  EXPECT_TRUE(
      runUntil([&] { return !client->titles.empty() && client->titles.back() == "loaded app"; }));
  window->Close();
  EXPECT_TRUE(runUntil([&] { return window->IsClosed(); }));
}

}  // namespace
