// The frame handler with the engine's web-process side running (the bridge tests'
// module sits beside this program): the main frame that the web process reports reaches
// OnMainFrameChanged, and script runs in it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override {
    RecordingClient::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
    errors.push_back({frame->IsMain(), frame->IsValid(), frame->GetName().ToString(), errorCode,
                      errorText.ToString(), failedUrl.ToString()});
  }
  std::vector<std::string> subStarts;
  std::vector<std::string> subEnds;
  struct Change {
    CefRefPtr<CefFrame> oldFrame;
    CefRefPtr<CefFrame> newFrame;
  };
  std::vector<Change> changes;
  struct Error {
    bool main;
    bool valid;
    std::string name;
    cef_errorcode_t code;
    std::string text;
    std::string url;
  };
  std::vector<Error> errors;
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

// A TCP port of the IPv4 `address` (network order) that nothing listens on; 0 when none
// could be had.
int closedPort(in_addr_t address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  socklen_t size = sizeof socketAddress;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), size) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&socketAddress), &size) == 0;
  if (fd >= 0)
    close(fd);
  return bound ? ntohs(socketAddress.sin_port) : 0;
}

// This machine's first IPv4 address that is not loopback; empty when it has none.
std::string outsideAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return "";
  std::string found;
  for (ifaddrs* entry = all; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    found = text;
  }
  freeifaddrs(all);
  return found;
}

// A sub-frame whose document cannot be fetched reaches OnLoadError with a sub-frame of
// its element's name (one that stands for the frame that never got a document), whether
// the server is a trustworthy origin (loopback) or not; the other frames load on.
TEST_F(FramesTest, SubFrameLoadFailuresReachTheLoadHandlerWithTheSubFrame) {
  std::vector<std::string> hosts = {"127.0.0.1"};
  if (const std::string outside = outsideAddress(); !outside.empty())
    hosts.push_back(outside);
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    CefRefPtr<FrameClient> client = new FrameClient;
    const int port = closedPort(inet_addr(host.c_str()));
    ASSERT_GT(port, 0);
    const std::string server = "http://" + host + ":" + std::to_string(port);
    const std::string refused = server + "/gone.html";
    std::string page = "<iframe name='gone' src='" + refused + "'></iframe>";
    page += "<iframe name='app' srcdoc='<iframe name=&quot;deep&quot; src=&quot;" + server;
    page += "/deep.html&quot;></iframe>'></iframe>";
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client, dataUrl(page), CefBrowserSettings(), nullptr, nullptr, nullptr);
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
        new FillWindowDelegate(view, CefRect(50, 50, 300, 200), true));
    // Both failures, the nested frame's too, named after their elements.
    ASSERT_TRUE(runUntil([&] { return client->errors.size() >= 2 && !client->subEnds.empty(); }));
    std::vector<FrameClient::Error> errors = client->errors;
    std::sort(errors.begin(), errors.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(errors.size(), 2u);
    const struct {
      const char* name;
      std::string url;
    } expected[] = {{"deep", server + "/deep.html"}, {"gone", refused}};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_FALSE(errors[i].main);
      EXPECT_FALSE(errors[i].valid);
      EXPECT_EQ(errors[i].name, expected[i].name);
      EXPECT_EQ(errors[i].code, ERR_CONNECTION_REFUSED);
      EXPECT_EQ(errors[i].text, "Could not connect to " + host + ": Connection refused");
      EXPECT_EQ(errors[i].url, expected[i].url);
    }
    EXPECT_EQ(client->subEnds, std::vector<std::string>{"app"});
    window->Close();
    EXPECT_TRUE(runUntil([&] { return window->IsClosed(); }));
  }
}

}  // namespace
