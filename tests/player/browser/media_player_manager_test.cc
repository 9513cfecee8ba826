// The native frame manager in a real window under the test display: a frame that goes
// away, destroyed, replaced under its uuid or dropped at shutdown, takes its panel and its
// client with it, and its web view too or hands it to a later frame (weak references on
// the GTK objects, the client's last log line).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "common/logger.h"
#include "engine/browser/create_browser.h"
#include "player/browser/browser_util.h"
#include "player/browser/media_player_manager.h"
#include "support/views_test_support.h"

namespace {

using namespace views_test;

constexpr char kRedPage[] = "<body style='margin:0;background:#ff0000'></body>";

// Lines of the log ring that hold `text`.
size_t logLines(const std::string& text) {
  size_t count = 0;
  for (const LogEntry& entry : Logger::snapshot())
    count += entry.text.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Notes when a GObject is finalized: data set on it is freed only then (a weak
// reference would already fire when a widget is destroyed and still held).
class Finalized {
 public:
  explicit Finalized(gpointer object) : object_(G_OBJECT(object)) {
    g_object_set_data_full(object_, "test-finalized", this, &Finalized::gone);
  }
  ~Finalized() {
    if (!done_)
      g_object_steal_data(object_, "test-finalized");
  }
  Finalized(const Finalized&) = delete;
  Finalized& operator=(const Finalized&) = delete;
  bool done() const { return done_; }

 private:
  static void gone(gpointer data) { static_cast<Finalized*>(data)->done_ = true; }
  GObject* object_;
  bool done_ = false;
};

class MediaPlayerManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({})); }
  static void TearDownTestSuite() { stopEngine(); }

  void SetUp() override {
    host_ = BrowserUtil::CreateBrowser(hostClient_, dataUrl(kRedPage));
    ASSERT_TRUE(host_);
    ASSERT_TRUE(runUntil([&] { return hostClient_->count("end", host_->GetIdentifier()) > 0; }));
    MediaPlayerManager::instance().setParentView(CefBrowserView::GetForBrowser(host_));
  }
  void TearDown() override {
    MediaPlayerManager::instance().setParentView(nullptr);
    host_->GetHost()->CloseBrowser(true);
    runUntil([&] { return !CefBrowserView::GetForBrowser(host_); }, 10);
  }

  // Creates frame `uuid` with a page and waits until it has loaded; its browser.
  static CefRefPtr<CefBrowser> createLoaded(const std::string& uuid) {
    const std::string loaded = "[WebPlayerLoadHandler] OnLoadEnd:  " + uuid;
    const size_t before = logLines(loaded);
    CefRefPtr<CefDictionaryValue> geometry = CefDictionaryValue::Create();
    geometry->SetInt("x", 10);
    geometry->SetInt("y", 10);
    geometry->SetInt("width", 200);
    geometry->SetInt("height", 100);
    MediaPlayerManager::instance().createNativeFrame(uuid, dataUrl(kRedPage), geometry, nullptr);
    EXPECT_TRUE(runUntil([&] { return logLines(loaded) > before; })) << uuid;
    return MediaPlayerManager::instance().getBrowser(uuid);
  }

  CefRefPtr<RecordingClient> hostClient_ = new RecordingClient();
  CefRefPtr<CefBrowser> host_;
};

TEST_F(MediaPlayerManagerTest, FrameThatGoesAwayFreesItsViewsAndClient) {
  const struct {
    const char* uuid;
    void (*end)(const std::string& uuid);
  } cases[] = {
      {"destroyed",
       [](const std::string& uuid) { MediaPlayerManager::instance().destroyNativeFrame(uuid); }},
      {"replaced", [](const std::string& uuid) { createLoaded(uuid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    CefRefPtr<CefBrowser> browser = createLoaded(c.uuid);
    ASSERT_TRUE(browser);
    GtkWidget* web = engine::browserWidget(browser);
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(web));
    GtkWidget* panel = gtk_widget_get_parent(web);
    ASSERT_TRUE(GTK_IS_FIXED(panel));
    Finalized webGone(web);
    Finalized panelGone(panel);
    const std::string released = std::string("[WebPlayerClient] released for UUID:  ") + c.uuid;
    const size_t releasedBefore = logLines(released);
    browser = nullptr;
    c.end(c.uuid);
    EXPECT_TRUE(runUntil([&] { return panelGone.done(); }, 20)) << "the panel outlived its frame";
    EXPECT_TRUE(runUntil([&] { return logLines(released) > releasedBefore; }, 10));
    MediaPlayerManager::instance().destroyNativeFrame(c.uuid);
    // The web view is finalized, or the engine keeps it for a later frame, which shows in
    // it within a few frames.
    bool reused = false;
    const std::string later = c.uuid + std::string("-later");
    for (int i = 0; i < 4 && !reused && !webGone.done(); ++i) {
      CefRefPtr<CefBrowser> next = createLoaded(later);
      reused = next && engine::browserWidget(next) == web;
      next = nullptr;
      MediaPlayerManager::instance().destroyNativeFrame(later);
    }
    EXPECT_TRUE(reused || webGone.done()) << "the web view neither went nor served a later frame";
  }
}

// Frames left to the shutdown go with the window that holds them.
TEST_F(MediaPlayerManagerTest, FramesLeftToTheShutdownGoWithTheirWindow) {
  CefRefPtr<CefBrowser> browser = createLoaded("left");
  ASSERT_TRUE(browser);
  GtkWidget* web = engine::browserWidget(browser);
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(web));
  GtkWidget* panel = gtk_widget_get_parent(web);
  ASSERT_TRUE(GTK_IS_FIXED(panel));
  Finalized webGone(web);
  Finalized panelGone(panel);
  browser = nullptr;
  MediaPlayerManager::instance().shutdown();
  EXPECT_EQ(MediaPlayerManager::instance().frameCount(), 0u);
  host_->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(runUntil([&] { return webGone.done() && panelGone.done(); }, 20))
      << "web view finalized: " << webGone.done() << ", panel: " << panelGone.done();
}

}  // namespace
