// The browser half of install, uninstall and update (InstallRequests behind the real
// platform message table) with a real page: this process plays the browser and hands
// the page's requests, as they are or changed, to the real browser half, whose workers
// run real installers from this process's file store; the real renderer half settles
// the page's promises.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/path.h"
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
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"
#include "renderer_app_test_shared.h"
#include "support/engine_loop.h"
#include "support/file_text.h"
#include "support/log_mark.h"
#include "support/page_client.h"
#include "support/process_message_values.h"
#include "support/test_env.h"

namespace {

using velkor::test::readFile;

namespace fs = std::filesystem;
using TestApp = velkor::test::ReadyApp;
using velkor::test::idOf;
using velkor::test::intValue;
using velkor::test::message;
using velkor::test::runUntil;
using velkor::test::stringValue;

using renderer_app_test::HandingClient;
using renderer_app_test::Handler;

CefRefPtr<TestApp> g_app;

// The outcomes of `calls` (an array of page expressions giving promises), one per line,
// and the number of "updateInfo" events raised by then.
std::string pageOf(const std::string& calls) {
  return R"(<script>
  let infos = 0;
  cef.events.on('updateInfo', () => ++infos);
  const outcome = (p) => p.then(v => 'resolved ' + JSON.stringify(v),
                                e => 'rejected ' + (e instanceof Error ? e.message : String(e)));
  (async () => {
    const lines = [];
    for (const call of [)" +
         calls + R"(]) lines.push(await outcome(call()));
    bridgeTest.report(lines.join('\n') + '\nupdateInfo ' + infos);
  })();
</script>)";
}

class InstallRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_app = new TestApp;
    velkor::test::startEngine(g_app, "player_install_requests_test");
  }
  static void TearDownTestSuite() {
    CefShutdown();
    g_app = nullptr;
  }
  void SetUp() override {
    store_ = Path::getCampaignsFolderPath();
    fs::create_directories(store_ / "setup");
    record_ = velkor::test::makeTempDir("record") / "args";
  }
  void TearDown() override { velkor::test::closePage(window_); }

  bool run(const std::string& calls) {
    client_->pages["/index.html"] = pageOf(calls);
    browser_ = velkor::test::openPage(client_, "https://player/index.html", window_);
    return runUntil([&] { return !client_->reports.empty(); }, 60);
  }
  // Hands `made` to the real browser half; true when it took it.
  static Handler pass(
      const std::function<CefRefPtr<CefProcessMessage>(CefRefPtr<CefProcessMessage>)>& change) {
    return [change](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
      EXPECT_TRUE(PlatformRenderer::browserProcessMessageFromRenderer(change(m), b));
    };
  }
  void writeInstaller(const std::string& name, int code) {
    const fs::path file = store_ / "setup" / name;
    std::ofstream(file) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record_.string() << "'\nexit "
                        << code << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  CefRefPtr<HandingClient> client_ =
      new HandingClient({messages::kInstall, messages::kUninstall, messages::kUpdate});
  GtkWidget* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  fs::path store_;
  fs::path record_;
};

// Real installs from the store: the page's text split into arguments, a failing
// installer, a path out of the store; each reply is followed by "updateInfo".
TEST_F(InstallRequestsTest, InstallsRunFromTheStore) {
  writeInstaller("good.sh", 0);
  writeInstaller("bad.sh", 3);
  auto asIs = [](CefRefPtr<CefProcessMessage> m) { return m; };
  client_->handlers = {pass(asIs), pass(asIs), pass(asIs)};
  ASSERT_TRUE(run(R"(() => cef.system.install('setup/good.sh', '"a b" c\\d $(x)'),
                     () => cef.system.install('setup/bad.sh', ''),
                     () => cef.system.install('../setup/good.sh', ''))"));
  EXPECT_EQ(client_->reports[0],
            "resolved undefined\n"
            "rejected install-failed\n"
            "rejected install-failed\n"
            "updateInfo 3");
  // The last run that started was bad.sh, with no arguments.
  EXPECT_EQ(readFile(record_), std::string("\0", 1));
}

TEST_F(InstallRequestsTest, InstallArgumentsReachTheInstaller) {
  writeInstaller("good.sh", 0);
  client_->handlers = {pass([](CefRefPtr<CefProcessMessage> m) { return m; })};
  ASSERT_TRUE(run(R"(() => cef.system.install('setup/good.sh', '"a b" c\\d $(x) ;'))"));
  EXPECT_EQ(client_->reports[0], "resolved undefined\nupdateInfo 1");
  EXPECT_EQ(readFile(record_), std::string("a b\0c\\d\0$(x)\0;\0", 15));
}

// Requests of the wrong size get "requestError" with their bad-request text; an
// uninstall command that is empty or blank splits into no program and fails without
// running anything (an empty text would otherwise name the running program).
TEST_F(InstallRequestsTest, MalformedRequestsStartNothing) {
  velkor::test::LogMark mark;
  client_->handlers = {
      pass([](CefRefPtr<CefProcessMessage> m) {
        return message(messages::kInstall, {intValue(idOf(m)), stringValue("setup/good.sh")});
      }),
      pass([](CefRefPtr<CefProcessMessage> m) {
        return message(messages::kUpdate, {intValue(idOf(m)), stringValue("x"), stringValue("y")});
      }),
      pass([](CefRefPtr<CefProcessMessage> m) {
        return message(messages::kUninstall, {intValue(idOf(m))});
      }),
      pass([](CefRefPtr<CefProcessMessage> m) {
        return message(messages::kUninstall,
                       {intValue(idOf(m)), stringValue(""), stringValue("--help")});
      }),
      pass([](CefRefPtr<CefProcessMessage> m) {
        return message(messages::kUninstall,
                       {intValue(idOf(m)), stringValue("  "), stringValue("")});
      }),
  };
  ASSERT_TRUE(run(R"(() => cef.system.install('a', 'b'),
                     () => cef.system.install('a', 'b'),
                     () => cef.system.install('a', 'b'),
                     () => cef.system.install('a', 'b'),
                     () => cef.system.install('a', 'b'))"));
  // The uninstall failures settle the install promises they stand in for.
  EXPECT_EQ(client_->reports[0],
            "rejected install-bad-request\n"
            "rejected update-bad-request\n"
            "rejected uninstall-bad-request\n"
            "rejected uninstall-failed\n"
            "rejected uninstall-failed\n"
            "updateInfo 2");
  EXPECT_TRUE(mark.has("[PlatformRenderer] install needs 3 arguments"));
  EXPECT_TRUE(mark.has("[PlatformRenderer] update needs 2 arguments"));
  EXPECT_TRUE(mark.has("[PlatformRenderer] uninstall needs 3 arguments"));
  EXPECT_TRUE(mark.has("[PlatformRenderer] uninstall: failed to parse uninstall string"));
  EXPECT_FALSE(mark.has("InstallWorker thread started for  uninstall"));
}

// A failing update is rejected and schedules no restart.
TEST_F(InstallRequestsTest, FailingUpdateIsRejected) {
  writeInstaller("update.sh", 1);
  velkor::test::LogMark mark;
  client_->handlers = {pass([](CefRefPtr<CefProcessMessage> m) { return m; })};
  ASSERT_TRUE(run(R"(() => cef.system.update('setup/update.sh'))"));
  EXPECT_EQ(client_->reports[0], "rejected update-failed\nupdateInfo 0");
  EXPECT_EQ(readFile(record_), std::string("/VERYSILENT\0/FORCECLOSEAPPLICATIONS\0", 36));
  EXPECT_TRUE(mark.has("[PlatformRenderer] update failed"));
  EXPECT_FALSE(mark.has("[PlatformRenderer] update success, restarting in 30s"));
}

}  // namespace
