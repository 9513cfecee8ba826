// The rules of the player's clients that need no window: the UI language, the test-run
// exit code, the console's log levels, window titles and default bounds, and the
// iframe-app table of the load handler.
#include <gtest/gtest.h>

#include "engine/cef_values.h"
#include "player/browser/browser_window_delegate.h"
#include "player/browser/client_manager.h"
#include "player/browser/load_handler.h"
#include "player/browser/player_client_base.h"
#include "player/browser/signage_player_client.h"
#include "support/bound_thread.h"
#include "support/log_mark.h"

namespace {

// The clients and their manager live on the UI thread; the test thread plays it.
velkor::test::BoundThread gThread(TID_UI);

TEST(ClientManagerTest, UiLanguageOfAcceptLanguages) {
  struct Case {
    const char* preference;
    const char* language;
  } cases[] = {
      {"pt-BR,pt;q=0.9", "pt"},
      {"es_419", "es"},
      {"DE-de", "de"},
      {"fil-PH,en", "fi"},
      {"en;q=0.8,fr", "en"},
      {"x,de", "en"},
      {"", "en"},
      {"-US", "en"},
      {"zh", "zh"},
      {"Ja_JP;q=1", "ja"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientManager::languageOfAcceptLanguages(c.preference), c.language) << c.preference;
  }
}

TEST(ClientManagerTest, NoPlayerBrowserMeansNoLanguageAndNoSettingsToClose) {
  ClientManager* manager = ClientManager::GetInstance();
  EXPECT_EQ(manager, ClientManager::GetInstance());
  EXPECT_FALSE(manager->GetBrowser());
  EXPECT_EQ(manager->GetUiLanguage(), "");
  EXPECT_FALSE(manager->ClosePlayerSettings());
  EXPECT_FALSE(manager->IsRestarting());
  const size_t mark = velkor::test::logMark();
  manager->SetIsRestarting(true);
  EXPECT_TRUE(manager->IsRestarting());
  // The line names the operation only, not the value.
  EXPECT_EQ(velkor::test::logSince(mark),
            std::vector<std::string>{"[INFO] [ClientManager] SetIsRestarting"});
}

TEST(SignagePlayerClientTest, TestExitCodeFromTheSummary) {
  struct Case {
    const char* message;
    const char* code;
  } cases[] = {
      {"__TEST_COMPLETE__ {\"passed\":4,\"failed\":0}", "0"},
      {"__TEST_COMPLETE__ {\"passed\":4,\"failed\": 0}", "1"},
      {"__TEST_COMPLETE__ {\"passed\":4,\"failed\":2}", "1"},
      {"__TEST_COMPLETE__ {\"failed\":0,\"passed\":0}", "0"},
      {"__TEST_COMPLETE__ failed:0", "1"},
      {"__TEST_COMPLETE__", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignagePlayerClient::testExitCode(c.message), c.code) << c.message;
  }
}

TEST(PlayerClientBaseTest, ConsoleSeverityAsLogLevel) {
  struct Case {
    cef_log_severity_t severity;
    LogLevel level;
  } cases[] = {
      {LOGSEVERITY_INFO, LogLevel::INFO},       {LOGSEVERITY_WARNING, LogLevel::WARNING},
      {LOGSEVERITY_ERROR, LogLevel::ERROR},     {LOGSEVERITY_FATAL, LogLevel::ERROR},
      {LOGSEVERITY_DEFAULT, LogLevel::VERBOSE}, {LOGSEVERITY_VERBOSE, LogLevel::VERBOSE},
      {LOGSEVERITY_DISABLE, LogLevel::VERBOSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlayerClientBase::logLevelOf(c.severity), c.level) << c.severity;
  }
}

TEST(BrowserWindowDelegateTest, TitleWithInstanceAndDeveloperMode) {
  EXPECT_EQ(BrowserWindowDelegate::windowTitle("", false), "Velkor Signage Player");
  EXPECT_EQ(BrowserWindowDelegate::windowTitle("3", false), "Velkor Signage Player #3");
  EXPECT_EQ(BrowserWindowDelegate::windowTitle("3", true),
            "Velkor Signage Player #3 - DEVELOPER MODE ENABLED");
  EXPECT_EQ(BrowserWindowDelegate::windowTitle("", true),
            "Velkor Signage Player - DEVELOPER MODE ENABLED");
}

TEST(BrowserWindowDelegateTest, DefaultBoundsCentreOnThePrimaryMonitor) {
  EXPECT_EQ(BrowserWindowDelegate::defaultBounds(1920, 1080), CefRect(480, 180, 960, 720));
  // Narrower than the window: the division truncates toward zero.
  EXPECT_EQ(BrowserWindowDelegate::defaultBounds(800, 600), CefRect(-80, -60, 960, 720));
  EXPECT_EQ(BrowserWindowDelegate::defaultBounds(961, 721), CefRect(0, 0, 960, 720));
}

TEST(LoadHandlerTest, IframeAppsWithAndWithoutOnloadScripts) {
  CefRefPtr<LoadHandler> handler = new LoadHandler();
  CefRefPtr<CefDictionaryValue> withScript = CefDictionaryValue::Create();
  withScript->SetString("onload", "document.body.dataset.ready = 1;");
  handler->AddContent("app1", withScript);
  EXPECT_EQ(handler->scriptFor("app1"), "document.body.dataset.ready = 1;");

  // A number is no script, but the name is registered.
  CefRefPtr<CefDictionaryValue> withNumber = CefDictionaryValue::Create();
  withNumber->SetInt("onload", 7);
  handler->AddContent("app2", withNumber);
  EXPECT_TRUE(handler->isRegistered("app2"));
  EXPECT_EQ(handler->scriptFor("app2"), "");

  // Registering again without options clears the script.
  handler->AddContent("app1", nullptr);
  EXPECT_TRUE(handler->isRegistered("app1"));
  EXPECT_EQ(handler->scriptFor("app1"), "");

  handler->RemoveContent("app2");
  EXPECT_FALSE(handler->isRegistered("app2"));
  handler->RemoveContent("never-added");
  EXPECT_TRUE(handler->isRegistered("app1"));
}

}  // namespace
