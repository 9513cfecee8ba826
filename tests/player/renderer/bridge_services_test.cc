// cef.fs, cef.settings, cef.capture and cef.input in real web processes: pages on
// "https://player/" get window.cef from the player's RendererApp (through the renderer
// application tests' module) and work on the campaigns folder and the settings store of
// this test's own folders, which the test process reads and writes at the same time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/path.h"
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
#include "engine/cef_json.h"
#include "engine/cef_url.h"
#include "page_summary.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/mdm_renderer.h"
#include "player/renderer/message_names.h"
#include "renderer_app_test_shared.h"
#include "support/bound_thread.h"
#include "support/engine_loop.h"
#include "support/file_text.h"
#include "support/log_mark.h"
#include "support/page_client.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using TestApp = velkor::test::ReadyApp;
using velkor::test::runUntil;

// Serves `pages` on the player origin, records the page's reports and every other
// message; a request ("ask") runs `onAsk` first and is then answered.
class TestClient : public velkor::test::PageClient {
 public:
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame>,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == renderer_app_test::kReport) {
      if (args->GetType(0) == VTYPE_STRING)
        reports.push_back(args->GetString(0).ToString());
    } else if (name == renderer_app_test::kAsk) {
      if (onAsk)
        onAsk(args->GetString(1).ToString());
      CefRefPtr<CefListValue> reply = CefListValue::Create();
      reply->SetInt(0, args->GetInt(0));
      reply->SetString(1, "ok");
      BrowserRendererIpcHelper::sendMessageToRenderer(renderer_app_test::kAnswer, reply, browser);
    } else if (name != messages::kPaintProbe && name != messages::kPaintAlive) {
      others.push_back(message);
    }
    return true;
  }

  std::vector<std::string> reports;
  std::vector<CefRefPtr<CefProcessMessage>> others;
  std::function<void(const std::string&)> onAsk;
  IMPLEMENT_REFCOUNTING(TestClient);
};

CefRefPtr<TestApp> g_app;

class BridgeServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_app = new TestApp;
    velkor::test::startEngine(g_app, "player_bridge_services_test");
  }
  static void TearDownTestSuite() {
    CefShutdown();
    g_app = nullptr;
  }
  void SetUp() override {
    root_ = Path::getCampaignsFolderPath();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { velkor::test::closePage(window_); }

  // Loads `script` as the player page and waits for its `count` reports.
  bool run(const std::string& script, size_t count = 1) {
    client_->pages["/index.html"] = "<script>" + script + "</script>";
    browser_ = velkor::test::openPage(client_, "https://player/index.html", window_);
    return runUntil([&] { return client_->reports.size() >= count; });
  }

  void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path root_;
  CefRefPtr<TestClient> client_ = new TestClient;
  GtkWidget* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
};

constexpr char kErrorOf[] =
    "const errorOf = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };";

TEST_F(BridgeServicesTest, FileStoreResultsFromThePage) {
  writeFile(root_ / "a.txt", "line1\r\nline2");
  writeFile(root_ / "dir/inner.txt", "12345");
  ASSERT_TRUE(run(std::string(kErrorOf) + R"(
    const r = [];
    r.push(cef.fs.exists('a.txt'), cef.fs.exists('missing'), cef.fs.isDirectory('dir'),
           cef.fs.getFileSize('dir/inner.txt'), cef.fs.getFileSize('missing'));
    r.push(JSON.stringify(cef.fs.read('a.txt', null)), JSON.stringify(cef.fs.read('no', 0)));
    r.push(cef.fs.createDirectory('made/deep'), cef.fs.copy('a.txt', 'made/deep'),
           cef.fs.copy('a.txt', 'made/deep/a.txt'), cef.fs.move('dir/inner.txt', 'moved.txt'));
    r.push(JSON.stringify(cef.fs.list('made/deep')), JSON.stringify(cef.fs.list('').sort()));
    r.push(cef.fs.remove('dir'), cef.fs.remove('dir'), cef.fs.exists(42));
    r.push(errorOf(() => cef.fs.exists()), errorOf(() => cef.fs.read('a.txt')),
           errorOf(() => cef.fs.copy('a')), errorOf(() => cef.fs.list('a', 'b')),
           errorOf(() => cef.fs.getFileSize()));
    bridgeTest.report(r.join('\n'));
  )"));
  EXPECT_EQ(client_->reports[0],
            "true\nfalse\ntrue\n5\n-1\n"
            "{\"status\":true,\"content\":\"line1\\nline2\"}\n{\"status\":false,\"content\":\"\"}\n"
            "true\ntrue\nfalse\ntrue\n"
            "[\"a.txt\"]\n[\"a.txt\",\"dir\",\"made\",\"moved.txt\"]\n"
            "true\nfalse\ntrue\n"
            "exists requires 1 argument\nread requires 2 arguments\ncopy requires 2 arguments\n"
            "list requires 1 argument\ngetFileSize requires 1 argument");
  // What the page did is in the campaigns folder that this process sees.
  EXPECT_TRUE(fs::is_regular_file(root_ / "made/deep/a.txt"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "moved.txt"));
  EXPECT_FALSE(fs::exists(root_ / "dir"));
}

TEST_F(BridgeServicesTest, FileStoreRefusesPathsOutOfTheCampaignsFolder) {
  fs::path outside = velkor::test::makeTempDir("outside");
  writeFile(outside / "secret.txt", "secret");
  fs::create_symlink(outside, root_ / "out");
  writeFile(root_ / "keep.txt", "keep");
  ASSERT_TRUE(run(R"(
    const attacks = ['../x', '..\\x', 'a/../../x', '/C:/x', '../../Velkor Signage',
                     'out/secret.txt', 'out', '..\u0000x'];
    const r = attacks.map(p => [cef.fs.exists(p), cef.fs.remove(p), cef.fs.createDirectory(p + '/n'),
                                cef.fs.copy('keep.txt', p), cef.fs.move('keep.txt', p),
                                cef.fs.list(p).length, cef.fs.read(p, 0).status,
                                cef.fs.isDirectory(p), cef.fs.getFileSize(p)].join(','));
    r.push([cef.fs.move('', 'x'), cef.fs.exists('keep.txt')].join(','));
    bridgeTest.report(r.join('\n'));
  )"));
  const std::string refused = "false,false,false,false,false,0,false,false,-1";
  EXPECT_EQ(client_->reports[0], refused + "\n" + refused + "\n" + refused + "\n" + refused + "\n" +
                                     refused + "\n" + refused + "\n" + refused + "\n" + refused +
                                     "\nfalse,true");
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
  EXPECT_FALSE(fs::exists(outside / "keep.txt"));
  EXPECT_FALSE(fs::exists(outside / "n"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x"));
}

TEST_F(BridgeServicesTest, SettingsAreSharedWithAnotherProcessAtOnce) {
  Settings::setString("fromTest", "written by the test");
  client_->onAsk = [](const std::string& step) {
    if (step == "check") {
      // The page's write is in the store before its next call comes.
      Settings::setString("fromTest", Settings::getString("fromPage") + " seen");
    }
  };
  ASSERT_TRUE(run(std::string(kErrorOf) + R"(
    const r = [cef.settings.get('fromTest'), cef.settings.get('absent')];
    cef.settings.set('fromPage', 'written by the page');
    bridgeTest.ask('check').then(() => {
      r.push(cef.settings.get('fromTest'));
      r.push(errorOf(() => cef.settings.get()), errorOf(() => cef.settings.get('a', 'b')),
             errorOf(() => cef.settings.set('a')), errorOf(() => cef.settings.sync()),
             errorOf(() => cef.settings.clear(1, 2, 3)));
      r.push(String(cef.settings.set(7, 'seven')), cef.settings.get(''));
      bridgeTest.report(r.join('\n'));
    });
  )"));
  EXPECT_EQ(client_->reports[0],
            "written by the test\n\nwritten by the page seen\n"
            "get requires 1 argument(s)\nget requires 1 argument(s)\nset requires 2 argument(s)\n"
            "sync requires 1 argument(s)\nno error\nundefined\nseven");
  // The page's clear emptied the store for this process too.
  EXPECT_EQ(Settings::getString("fromPage"), "");
  EXPECT_EQ(Settings::getString("fromTest"), "");
}

TEST_F(BridgeServicesTest, SyncStoresTheSettingsAndSendsTheWindow) {
  Settings::setInt64("startupDelay", 99);
  ASSERT_TRUE(run(R"(
    cef.settings.sync('{"startup_delay": 15, "window": {"mode": "window", "rect": [1, 2, 3, 4]}}');
    bridgeTest.report('first');
    cef.settings.sync('not json');
    cef.settings.sync('{}');
    bridgeTest.report('done');
  )",
                  2));
  ASSERT_EQ(client_->others.size(), 2u);
  for (const auto& message : client_->others)
    EXPECT_EQ(message->GetName().ToString(), "window");
  CefRefPtr<CefDictionaryValue> first = client_->others[0]->GetArgumentList()->GetDictionary(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(CefWriteJSON(client_->others[0]->GetArgumentList()->GetValue(0), 0).ToString(),
            R"({"managed":true,"mode":"window","rect":[1,2,3,4]})");
  EXPECT_EQ(CefWriteJSON(client_->others[1]->GetArgumentList()->GetValue(0), 0).ToString(),
            R"({"managed":false})");
  EXPECT_EQ(Settings::getInt64("startupDelay"), 0);
}

TEST_F(BridgeServicesTest, CaptureAndInputCallsReachTheBrowserProcess) {
  ASSERT_TRUE(run(R"(
    const r = [cef.capture.start({maxsize: 1280, quality: 60}), cef.capture.stop(),
               cef.capture.start(), cef.input.touch(50000, 50000), cef.input.touch(50000, 50000, true),
               cef.input.swipe(1, 2, 3, 4, 5), cef.input.text('hello'), cef.input.text()];
    bridgeTest.report(Object.keys(cef.capture).join(',') + ' ' + Object.keys(cef.input).join(',') +
                      ' ' + r.map(String).join(','));
  )"));
  EXPECT_EQ(client_->reports[0],
            "start,stop touch,swipe,text "
            "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined");
  struct Expected {
    const char* name;
    const char* arguments;  // JSON of the argument list
    const char* error;      // logged by the browser half, or ""
  };
  const Expected expected[] = {
      {"startScreenCapture", R"([{"maxsize":1280,"quality":60}])", ""},
      {"stopScreenCapture", "[]", ""},
      {"startScreenCapture", "[]", ""},
      {"touch", "[50000,50000]", "[MdmRenderer] too few arguments for touch"},
      {"touch", "[50000,50000,true]", ""},
      {"swipe", "[1,2,3,4,5]", ""},
      {"text", R"(["hello"])", ""},
      {"text", "[]", "[MdmRenderer] too few arguments for text"},
  };
  ASSERT_EQ(client_->others.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    CefRefPtr<CefProcessMessage> message = client_->others[i];
    EXPECT_EQ(message->GetName().ToString(), expected[i].name) << i;
    CefRefPtr<CefValue> list = CefValue::Create();
    list->SetList(message->GetArgumentList()->Copy());
    EXPECT_EQ(CefWriteJSON(list, 0).ToString(), expected[i].arguments) << i;
    velkor::test::LogMark mark;
    EXPECT_TRUE(MdmRenderer::browserProcessMessageFromRenderer(message)) << i;
    if (*expected[i].error)
      EXPECT_TRUE(mark.has(expected[i].error)) << i;
    else
      EXPECT_FALSE(mark.has("too few arguments")) << i;
  }
}

// The test-mode page of the file store and settings (run by the player in test mode)
// passes here too.
TEST_F(BridgeServicesTest, FileStoreTestModePagePasses) {
  const std::string page =
      velkor::test::readFile(velkor::test::sourceDir() / "tests/cef-api/test/fs.html");
  ASSERT_FALSE(page.empty());
  client_->pages["/test/fs.html"] = page;
  client_->pages["/test/harness.js"] =
      velkor::test::readFile(velkor::test::sourceDir() / "tests/cef-api/test/harness.js");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  browser_ = engine::createBrowser(client_, "https://player/test/fs.html", GTK_CONTAINER(window_));
  gtk_widget_show_all(window_);
  const std::string summary =
      renderer_app_test::pageSummary(browser_, [&] { return client_->reports; });
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary, R"(summary __TEST_COMPLETE__ {"passed":75,"failed":0,"failures":[]})");
  EXPECT_FALSE(fs::exists(root_ / "cef-api-fs-test"));
  EXPECT_EQ(Settings::getString("cefApiTestValue"), "");
}

TEST(MdmRendererBrowser, ChecksArgumentCountsAndLeavesOtherMessages) {
  velkor::test::BoundThread ui(TID_UI);  // where the browser process reads its messages
  struct Case {
    const char* name;
    int arguments;
    bool handled;
    const char* error;
  };
  const Case cases[] = {
      {"touch", 3, true, ""},
      {"touch", 2, true, "[MdmRenderer] too few arguments for touch"},
      {"swipe", 4, true, ""},
      {"swipe", 3, true, "[MdmRenderer] too few arguments for swipe"},
      {"text", 1, true, ""},
      {"text", 0, true, "[MdmRenderer] too few arguments for text"},
      {"stopScreenCapture", 0, true, ""},
      {"startScreenCapture", 0, true, ""},
      {"Touch", 3, false, ""},
      {"diagnostics", 1, false, ""},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(c.name);
    for (int i = 0; i < c.arguments; ++i)
      message->GetArgumentList()->SetInt(static_cast<size_t>(i), i);
    velkor::test::LogMark mark;
    EXPECT_EQ(MdmRenderer::browserProcessMessageFromRenderer(message), c.handled) << c.name;
    if (*c.error)
      EXPECT_TRUE(mark.has(c.error)) << c.name << " " << c.arguments;
    else
      EXPECT_FALSE(mark.has("[MdmRenderer]")) << c.name << " " << c.arguments;
  }
}

}  // namespace
