// The final command line's effect on this engine: switches with a WebKit counterpart
// change the web views' settings, policies and languages (seen by real pages), the
// others are logged once; the diagnostic chrome:// pages open the engine's pages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/browser/cef_request_context.h"
#include "engine/browser/create_browser.h"
#include "support/file_text.h"
#include "support/test_env.h"
#include "support/views_test_support.h"

namespace {

using namespace views_test;

// Filled once while the suite starts, because the start-up lines are written then and not again
// for each test.
std::string g_engineLog;

// One engine, started with a fixed list of switches, serves all tests. Each test opens at most one
// window, which TearDown closes before the next begins.
class SwitchesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine's start-up lines, read from standard error.
    std::filesystem::path logFile = velkor::test::makeTempDir("log") / "stderr.txt";
    // Redirects the descriptor itself, not just the stdio stream, so output written straight to
    // standard error is caught too. The duplicate is what restores it afterwards.
    int saved = dup(STDERR_FILENO);
    FILE* file = fopen(logFile.c_str(), "w");
    ASSERT_TRUE(file);
    dup2(fileno(file), STDERR_FILENO);
    // The list mixes switches with and without a counterpart. "disable-features" carries one of
    // each: BackForwardCache has an effect, ServiceWorker is only logged.
    bool started = startEngine(
        {"no-sandbox", "allow-file-access-from-files", "disable-web-security",
         "disable-popup-blocking", "autoplay-policy=no-user-gesture-required",
         "disable-component-update", "use-views", "remote-allow-origins=*", "lang=pt-BR",
         "disable-features=BackForwardCache,ServiceWorker", "disable-logging", "disable-logging"});
    // Buffered text must go out while the descriptor still points to the file; after the next line
    // it would land on the real standard error.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    fclose(file);
    // Checked only after standard error is restored, because a failed ASSERT returns at once and
    // would leave it redirected.
    ASSERT_TRUE(started);
    g_engineLog = velkor::test::readFile(logFile);
  }
  static void TearDownTestSuite() { stopEngine(); }

  void TearDown() override {
    // Null for tests that open no window, such as the one that only reads the log.
    if (window_)
      window_->Close();
    // Close may finish later, so the loop runs until the window reports closed; otherwise it could
    // still be open when the next test or stopEngine runs.
    runUntil([this] { return !window_ || window_->IsClosed(); });
  }

  // A browser view in a window, showing `url`.
  CefRefPtr<CefBrowserView> open(const std::string& url) {
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client_, url, CefBrowserSettings(), nullptr, nullptr, nullptr);
    // Kept in the fixture so TearDown can close it. A second call in one test would replace this
    // reference, and the first window would not be closed there.
    window_ = CefWindow::CreateTopLevelWindow(
        new FillWindowDelegate(view, CefRect(50, 50, 400, 300), true));
    return view;
  }

  bool titled(const std::string& title) {
    // Compares only the latest title, so a title from an earlier page does not satisfy the wait
    // once a newer one has come.
    return runUntil([&] { return !client_->titles.empty() && client_->titles.back() == title; });
  }

  CefRefPtr<RecordingClient> client_ = new RecordingClient;
  CefRefPtr<CefWindow> window_;
};

TEST_F(SwitchesTest, SwitchesWithoutCounterpartAreLoggedOnce) {
  const std::string marker = "[EngineSwitches] no effect on this engine: ";
  size_t at = g_engineLog.find(marker);
  ASSERT_NE(at, std::string::npos) << g_engineLog;
  // Searching again from one past the first hit proves that there is a single such line.
  EXPECT_EQ(g_engineLog.find(marker, at + 1), std::string::npos);
  // Cuts out the one line. If no newline follows, find gives npos, the length becomes huge, and
  // substr stops at the end of the text.
  std::string line = g_engineLog.substr(at, g_engineLog.find('\n', at) - at);
  // Names come in command-line order without their values, so "remote-allow-origins=*" appears
  // bare; a feature is listed with its switch, after the others.
  EXPECT_NE(line.find("disable-component-update, use-views, remote-allow-origins, "
                      "disable-features=ServiceWorker"),
            std::string::npos)
      << line;
  // Switches that take effect must not be listed, nor the BackForwardCache half of the shared
  // "disable-features" value.
  for (const char* applied : {"disable-web-security", "autoplay-policy", "lang", "no-sandbox",
                              "allow-file-access-from-files", "disable-popup-blocking",
                              "disable-logging", "BackForwardCache"})
    EXPECT_EQ(line.find(applied), std::string::npos) << applied;
}

TEST_F(SwitchesTest, CounterpartsChangeTheWebViewSettings) {
  CefRefPtr<CefBrowserView> view = open("");
  auto* webView = WEBKIT_WEB_VIEW(engine::browserWidget(view->GetBrowser()));
  ASSERT_TRUE(webView);
  WebKitSettings* settings = webkit_web_view_get_settings(webView);
  EXPECT_TRUE(webkit_settings_get_allow_file_access_from_file_urls(settings));
  EXPECT_TRUE(webkit_settings_get_disable_web_security(settings));
  EXPECT_TRUE(webkit_settings_get_javascript_can_open_windows_automatically(settings));
  // The autoplay switch shows in two places: this setting, where false means that no gesture is
  // needed, and the view's website policy checked next.
  EXPECT_FALSE(webkit_settings_get_media_playback_requires_user_gesture(settings));
  EXPECT_EQ(
      webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(webView)),
      WEBKIT_AUTOPLAY_ALLOW);
  CefRefPtr<CefValue> languages =
      view->GetBrowser()->GetHost()->GetRequestContext()->GetPreference("intl.accept_languages");
  ASSERT_TRUE(languages);
  // The single language "pt-BR" from the command line is extended by its base language, giving
  // "pt-BR,pt".
  EXPECT_EQ(languages->GetString().ToString(), "pt-BR,pt");
  // An unknown preference name gives null, not an empty value.
  EXPECT_FALSE(view->GetBrowser()->GetHost()->GetRequestContext()->GetPreference("no.such"));
}

TEST_F(SwitchesTest, PagesSeeTheLanguagesAndFileAccess) {
  std::filesystem::path dir = velkor::test::makeTempDir("files");
  // Both streams are temporaries, so the files are complete and closed before the page is loaded.
  std::ofstream(dir / "data.txt") << "from-file";
  std::ofstream(dir / "page.html")
      << "<script>const x = new XMLHttpRequest();"
         "x.onload = () => document.title = navigator.language + ' ' + x.responseText;"
         "x.onerror = () => document.title = 'refused';"
         "x.open('GET', 'data.txt'); x.send();</script>";
  open("file://" + (dir / "page.html").string());
  EXPECT_TRUE(titled("pt-BR from-file")) << (client_->titles.empty() ? "" : client_->titles.back());
}

TEST_F(SwitchesTest, DiagnosticUrlsOpenTheEnginePages) {
  CefRefPtr<CefBrowserView> view = open("chrome://version");
  EXPECT_TRUE(titled("Version"));
  auto* webView = WEBKIT_WEB_VIEW(engine::browserWidget(view->GetBrowser()));
  EXPECT_STREQ(webkit_web_view_get_uri(webView), "chrome://version");

  view->GetBrowser()->GetMainFrame()->LoadURL("chrome://media-internals");
  EXPECT_TRUE(titled("Media"));

  // Counted before the load, so that the "end" events of the two earlier pages do not satisfy the
  // wait. This page is awaited by its load end, not by a title.
  int ends = client_->count("end");
  view->GetBrowser()->GetMainFrame()->LoadURL("chrome://gpu");
  EXPECT_TRUE(runUntil([&] { return client_->count("end") > ends; }));
  EXPECT_STREQ(webkit_web_view_get_uri(webView), "webkit://gpu");
}

}  // namespace
