// The player's renderer application in real web processes: pages on "https://player/"
// served by the test's client get window.cef from RendererApp; the browser side answers
// requests, injects clicks, reloads and hides the page, and reads what the page and the
// web process report.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
#include "player/renderer/message_names.h"
#include "renderer_app_test_shared.h"
#include "support/engine_loop.h"
#include "support/file_text.h"
#include "support/page_client.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

using TestApp = velkor::test::ReadyApp;
using velkor::test::runUntil;

// Serves `pages` on the internal origins, answers the test requests and records what the
// web process sends.
class TestClient : public velkor::test::PageClient {
 public:
  // Sorts messages by name: page reports and paint signals are recorded, asks are recorded and
  // mostly answered. It returns true for the names it knows and false for the rest, which marks
  // them as not handled here.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == renderer_app_test::kReport) {
      // Copied so that the stored report does not depend on the message once this callback has
      // returned.
      reports.push_back(args->Copy());
    } else if (name == renderer_app_test::kAsk) {
      // Recorded before the "hold" check below, so the ids of requests left unanswered are known
      // too; the reload test later replies to exactly those.
      asks.push_back(args->GetInt(0));
      const std::string text = args->GetString(1).ToString();
      if (text == "hold")
        return true;
      // A reply carries the request id in slot 0 and the value or error text in slot 1. An ask of
      // "hi" gets "hi!", "null" gets a null value and "no" gets "refused".
      CefRefPtr<CefListValue> reply = CefListValue::Create();
      reply->SetInt(0, args->GetInt(0));
      if (text == "no")
        reply->SetString(1, "refused");
      else if (text == "null")
        reply->SetNull(1);
      else
        reply->SetString(1, text + "!");
      // The message name decides the outcome in the page: kRefuse rejects the promise with slot 1
      // as its message, kAnswer resolves it.
      BrowserRendererIpcHelper::sendMessageToRenderer(
          text == "no" ? renderer_app_test::kRefuse : renderer_app_test::kAnswer, reply, browser);
    } else if (name == messages::kPaintProbe) {
      // Stored as 1 or 0 for true or false, with -1 for a value that is no bool, so a wrongly
      // typed probe fails the comparisons with 0 and 1.
      probes.push_back(args->GetType(0) == VTYPE_BOOL ? (args->GetBool(0) ? 1 : 0) : -1);
    } else if (name == messages::kPaintAlive) {
      alive.push_back(Clock::now());
    } else {
      return false;
    }
    return true;
  }

  // The reports whose first value is a text, in order.
  std::vector<std::string> texts() const {
    // Reports starting with another type are left out, so an index here can differ from the one in
    // `reports`. In the value conversion test the first report starts with a list, and "still
    // alive" is the only text.
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (r->GetType(0) == VTYPE_STRING)
        out.push_back(r->GetString(0).ToString());
    }
    return out;
  }
  // Compares whole texts, not parts of them.
  bool hasText(const std::string& text) const {
    for (const std::string& t : texts()) {
      if (t == text)
        return true;
    }
    return false;
  }

  // Grows for the length of a test, so expected counts are totals since its start. A test that
  // wants to count afresh has to clear it.
  std::vector<CefRefPtr<CefListValue>> reports;
  std::vector<int> asks;
  std::vector<int> probes;
  std::vector<Clock::time_point> alive;
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Kept at file level because the static suite functions share it; it stays referenced until the
// engine has shut down.
CefRefPtr<TestApp> g_app;

// One engine serves the whole suite, while each test gets its own client, window and browser, so
// reports do not leak from one test into the next.
class RendererAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_app = new TestApp;
    velkor::test::startEngine(g_app, "player_renderer_app_test");
  }
  static void TearDownTestSuite() {
    // Shutdown comes before the reference is dropped, so the application object outlives the
    // engine that uses it.
    CefShutdown();
    g_app = nullptr;
  }
  // Runs after a failed ASSERT as well, so a test that stops early does not leave its page open
  // for the next one.
  void TearDown() override { velkor::test::closePage(window_); }

  // The path must begin with a slash, as it is appended to the bare origin. Tests for other
  // origins create their browser directly.
  void open(const std::string& path) {
    browser_ = velkor::test::openPage(client_, "https://player" + path, window_);
  }
  // Needs an open page: the message goes to the current `browser_`.
  void send(const std::string& name, CefRefPtr<CefListValue> args) {
    BrowserRendererIpcHelper::sendMessageToRenderer(name, args, browser_);
  }
  // Waits for a total, not for that many new reports, and gives false on timeout. Callers assert
  // on it before they index into the texts.
  bool waitReports(size_t count, double seconds = 20) {
    return runUntil([&] { return client_->reports.size() >= count; }, seconds);
  }

  CefRefPtr<TestClient> client_ = new TestClient;
  GtkWidget* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(RendererAppTest, CefObjectHasItsKeysInOrderAndExactArgumentErrors) {
  // The page collects all results and sends them as one report joined by line breaks, so each line
  // of the expected text belongs to one entry of `out`, in order. Too few, too many and wrongly
  // typed arguments must all give the same message, while removing a handler that was never added
  // is no error.
  client_->pages["/index.html"] = R"(<script>
    const errorOf = (f) => { try { f(); return 'no error'; } catch (e) { return e.message; } };
    const on = cef.events.on, off = cef.events.off, fn = () => {};
    const out = [
      Object.keys(cef).join(','),
      Object.keys(cef.net).join(','),
      Object.keys(cef.fs).join(','),
      Object.keys(cef.events).join(','),
      Object.keys(cef.device).length + Object.keys(cef.nativeFrame).length,
      typeof window.__paintStamp__ + ' ' + typeof window.__paintProbe__,
      errorOf(() => on()), errorOf(() => on('click')), errorOf(() => on('click', 'f')),
      errorOf(() => on(1, fn)), errorOf(() => on('click', fn, 3)),
      errorOf(() => off()), errorOf(() => off('click', {})), errorOf(() => off('x', fn)),
      String(on('click', fn)),
      String(delete cef.system) + ' ' + ('system' in cef),
    ];
    bridgeTest.report(out.join('\n'));
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->texts()[0],
            "device,display,system,watchdog,fs,settings,stats,tts,serial,audio,input,capture,net,"
            "events,nativeFrame,prepareIframeApp,stopIframeApp\n"
            "startLocalWebApi,stopLocalWebApi,startPlaybackSync,stopPlaybackSync,"
            "sendPlaybackSync,download,abortDownload\n"
            "exists,remove,createDirectory,copy,move,list,read,isDirectory,getFileSize\n"
            "on,off\n"
            "24\n"
            "undefined undefined\n"
            "on() requires (type: string, handler: function)\n"
            "on() requires (type: string, handler: function)\n"
            "on() requires (type: string, handler: function)\n"
            "on() requires (type: string, handler: function)\n"
            "on() requires (type: string, handler: function)\n"
            "off() requires (type: string, handler: function)\n"
            "off() requires (type: string, handler: function)\n"
            "no error\n"
            "undefined\n"
            "true false");
}

// Starts on the content origin, where neither frame may see the object, then moves the same
// browser to the player origin, where the main frame alone gets it.
TEST_F(RendererAppTest, PagesOutsideThePlayerOriginAndSubFramesGetNoCefObject) {
  client_->pages["/index.html"] =
      R"(<iframe src="/sub.html"></iframe><script>bridgeTest.report('main ' + typeof cef)</script>)";
  client_->pages["/sub.html"] = R"(<script>bridgeTest.report('sub ' + typeof cef)</script>)";
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Created directly because open() would put the player origin in front of the path.
  browser_ = engine::createBrowser(client_, "https://content/index.html", GTK_CONTAINER(window_));
  gtk_widget_show_all(window_);
  ASSERT_TRUE(waitReports(2));
  std::vector<std::string> texts = client_->texts();
  // The main frame and the sub frame report in no fixed order; sorting puts "main" before "sub".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"main undefined", "sub undefined"}));

  browser_->GetMainFrame()->LoadURL("https://player/index.html");
  ASSERT_TRUE(waitReports(4));
  texts = client_->texts();
  // The first two texts belong to the page before, so only the two new ones are sorted.
  std::sort(texts.begin() + 2, texts.end());
  EXPECT_EQ(texts[2], "main object");
  EXPECT_EQ(texts[3], "sub undefined");

  // The release names the page that went, so leaving another origin is no player reload.
  browser_->GetMainFrame()->ExecuteJavaScript(
      "bridgeTest.report(bridgeTest.logs('OnContextReleased').concat("
      "bridgeTest.logs('context recreated')).join('|'))",
      "", 0);
  ASSERT_TRUE(waitReports(5));
  const std::string logs = client_->texts()[4];
  // The bar is the separator the script joins log lines with. Including it in the search text
  // makes the match stop at the end of the address, so a longer address would not pass.
  EXPECT_NE(logs.find(" https://content/index.html|"), std::string::npos) << logs;
  EXPECT_NE(logs.find(" https://content/sub.html|"), std::string::npos) << logs;
  // The player page is still open at this point, so no release may name it.
  EXPECT_EQ(logs.find("https://player"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("context recreated"), std::string::npos) << logs;
}

TEST_F(RendererAppTest, RequestsAreSettledByTheBrowsersReplies) {
  // Each promise is turned into a text before Promise.all sees it; otherwise the refused request
  // would reject the whole group and hide the other two results.
  client_->pages["/index.html"] = R"(<script>
    const settled = (p) => p.then(v => 'resolved ' + String(v), e => 'rejected ' + e.message);
    Promise.all([settled(bridgeTest.ask('hi')), settled(bridgeTest.ask('null')),
                 settled(bridgeTest.ask('no'))])
      .then(r => bridgeTest.report(r.join(', ')));
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(1));
  // The null reply arrives in the page as undefined, not as null.
  EXPECT_EQ(client_->texts()[0], "resolved hi!, resolved undefined, rejected refused");
  ASSERT_EQ(client_->asks.size(), 3u);
  // Ids are handed out one after another in the order of the asks, so the replies can be told
  // apart.
  EXPECT_EQ(client_->asks[1], client_->asks[0] + 1);
  EXPECT_EQ(client_->asks[2], client_->asks[0] + 2);

  // A second answer for a settled id only leaves a warning in the web process.
  CefRefPtr<CefListValue> again = CefListValue::Create();
  again->SetInt(0, client_->asks[0]);
  again->SetString(1, "late");
  send(renderer_app_test::kAnswer, again);
  // The delay gives the late answer time to reach the web process before its log is read.
  browser_->GetMainFrame()->ExecuteJavaScript(
      "setTimeout(() => bridgeTest.report(bridgeTest.logs('resolveRequest unknown id').join('|')), "
      "300)",
      "", 0);
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(client_->texts()[1], "[BrowserRendererIpcHelper] resolveRequest unknown id " +
                                     std::to_string(client_->asks[0]));
}

TEST_F(RendererAppTest, AReloadRejectsPendingRequestsWithContextReleased) {
  // Session storage survives the reload and tells the two loads apart. The first load asks twice
  // for "hold", which the client records but never answers, so both requests are still pending
  // when the page goes.
  client_->pages["/index.html"] = R"(<script>
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      bridgeTest.ask('hold');
      bridgeTest.ask('hold');
      bridgeTest.report('asked');
    } else {
      bridgeTest.report('new page ' + typeof cef.events.on);
    }
  </script>)";
  open("/index.html");
  ASSERT_TRUE(runUntil([&] { return client_->hasText("asked"); }));
  // Both asks are sent before the "asked" report, so they have been recorded by the time that text
  // is seen.
  ASSERT_EQ(client_->asks.size(), 2u);
  browser_->Reload();
  ASSERT_TRUE(runUntil([&] { return client_->hasText("new page function"); }));

  // The replies arrive too late: their ids are no longer in the table.
  for (int id : client_->asks) {
    CefRefPtr<CefListValue> late = CefListValue::Create();
    late->SetInt(0, id);
    late->SetString(1, "late");
    send(renderer_app_test::kAnswer, late);
  }
  // The new page can read what was logged while the old one was released, because the log belongs
  // to the web process and not to the page.
  browser_->GetMainFrame()->ExecuteJavaScript(R"(setTimeout(() => bridgeTest.report(
      bridgeTest.logs('clearRequests').concat(bridgeTest.logs('unknown id'),
                      bridgeTest.logs('context recreated')).join('|')), 300))",
                                              "", 0);
  std::string logs;
  // Looks for the text by content, as the reports of the first and the second load are in the same
  // list.
  ASSERT_TRUE(runUntil([&] {
    for (const std::string& t : client_->texts()) {
      if (t.find("clearRequests") != std::string::npos)
        logs = t;
    }
    return !logs.empty();
  }));
  // The count matches the two held asks: none was settled before the release, and both were still
  // in the table.
  EXPECT_NE(logs.find("[BrowserRendererIpcHelper] clearRequests - rejecting 2 pending requests"),
            std::string::npos)
      << logs;
  for (int id : client_->asks) {
    EXPECT_NE(
        logs.find("[BrowserRendererIpcHelper] resolveRequest unknown id " + std::to_string(id)),
        std::string::npos)
        << logs;
  }
  EXPECT_NE(logs.find("[RendererApp] player main-frame V8 context recreated — any in-flight "
                      "cef.net.download callbacks from the prior context are orphaned"),
            std::string::npos)
      << logs;
}

TEST_F(RendererAppTest, ClicksFromTheBrowserReachTheEventHandlers) {
  // The same function is added twice and runs twice for each click. One handler removes itself
  // while the click is being delivered, which must not make the next one be skipped, and one
  // throws, which must not stop those after it.
  client_->pages["/index.html"] = R"(<script>
    const f = (...a) => bridgeTest.report('f ' + JSON.stringify(a));
    const once = (...a) => { bridgeTest.report('once ' + JSON.stringify(a)); cef.events.off('click', once); };
    cef.events.on('click', f);
    cef.events.on('click', once);
    cef.events.on('click', f);
    cef.events.on('Click', (...a) => bridgeTest.report('Click ' + JSON.stringify(a)));
    cef.events.on('click', () => { throw new Error('handler fails'); });
    cef.events.on('click', () => bridgeTest.report('after the failing one'));
    window.stop = () => cef.events.off('click', f);
    bridgeTest.report('ready');
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(1));
  // Only numbers are passed on to the handlers: 10, 2.5, a text and 20 arrive as [10,2.5,20].
  CefRefPtr<CefListValue> click = CefListValue::Create();
  click->SetInt(0, 10);
  click->SetDouble(1, 2.5);
  click->SetString(2, "skipped");
  click->SetInt(3, 20);
  send(messages::kClick, click);
  // Five is "ready" plus four calls: f, once, f again and the handler after the failing one.
  ASSERT_TRUE(waitReports(5));
  send(messages::kClick, CefListValue::Create());
  // Three more, since `once` has removed itself. The empty argument list still calls the handlers,
  // with no arguments.
  ASSERT_TRUE(waitReports(8));
  // Names are compared exactly: near names are not routed.
  CefRefPtr<CefListValue> xy = CefListValue::Create();
  xy->SetInt(0, 1);
  // The page has a handler for the event type "Click", yet the message of that name must not reach
  // it: message names and event types are separate.
  for (const char* near : {"Click", "CLICK", "click ", "clicks", ""})
    send(near, xy);
  // A single off() call takes away both registrations of f, so the click sent next reaches only
  // the last handler. This needs the script to run before that click is handled.
  browser_->GetMainFrame()->ExecuteJavaScript("stop()", "", 0);
  send(messages::kClick, xy);
  browser_->GetMainFrame()->ExecuteJavaScript(
      "setTimeout(() => bridgeTest.report(bridgeTest.logs('unhandled message').join('|')), 300)",
      "", 0);
  // Eight so far, one from the click after stop(), and the log report itself.
  ASSERT_TRUE(waitReports(10));
  EXPECT_EQ(client_->texts(),
            (std::vector<std::string>{"ready", "f [10,2.5,20]", "once [10,2.5,20]", "f [10,2.5,20]",
                                      "after the failing one", "f []", "f []",
                                      "after the failing one", "after the failing one",
                                      "[RendererApp] unhandled message:  Click|"
                                      "[RendererApp] unhandled message:  CLICK|"
                                      "[RendererApp] unhandled message:  click |"
                                      "[RendererApp] unhandled message:  clicks|"
                                      "[RendererApp] unhandled message:  "}));
}

// The browser's native-frame events reach the frame element's _triggerEvent; a message
// with too few arguments, an unknown uuid and a media error only log.
TEST_F(RendererAppTest, NativeFrameEventsReachTheFrameElement) {
  client_->pages["/index.html"] = R"(<script>
    const element = {id: 'F1', _src: '', _geometry: {x: 0, y: 0, width: 1, height: 1},
      _triggerEvent(type, e) {
        bridgeTest.report(type + ' ' + (this === element) + ' ' + (e.target === element) + ' ' +
                          Object.keys(e).join(',') + ' ' + (e.error || '') + (e.data || '') +
                          (e.origin ? ' ' + e.origin : ''));
      }};
    cef.nativeFrame.create(element);
    cef.nativeFrame.create({id: 'F2', _src: '', _geometry: {}});
    window.logs = () => bridgeTest.report(
        bridgeTest.logs('[MediaPlayerRenderer] ').concat(bridgeTest.logs('[RendererApp] Invalid'))
            .filter((l) => /not found|not registered|Invalid|reportMediaErrorEvent|_triggerEvent method/.test(l))
            .join('|'));
    bridgeTest.report('ready');
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(1));
  // Builds an argument list of texts; slots can be overwritten or added afterwards, as the error
  // message below does.
  auto list = [](std::initializer_list<const char*> texts) {
    CefRefPtr<CefListValue> values = CefListValue::Create();
    size_t i = 0;
    for (const char* text : texts)
      values->SetString(i++, text);
    return values;
  };
  send("webPlayerLoadStart", list({"F1"}));
  send("webPlayerLoadEnd", list({"F1"}));
  // Slots are the frame id, the numeric code, the error text and the address. Only the error text
  // shows up in the event that the page receives.
  CefRefPtr<CefListValue> error = list({"F1"});
  error->SetInt(1, -102);
  error->SetString(2, "refused");
  error->SetString(3, "http://127.0.0.1:1/");
  send("webPlayerLoadError", error);
  send("sendToParent", list({"F1", "{\"a\":1}", "https://content"}));
  // Leaves out the origin, so this one is refused with a log line and causes no event.
  send("sendToParent", list({"F1", "{}"}));
  send("webPlayerLoadEnd", list({"unknown"}));
  // F2 was registered without a _triggerEvent method, so it is found but cannot be told.
  send("webPlayerLoadEnd", list({"F2"}));
  send("mediaPlaybackError", list({"one", "two", "three"}));
  // "ready" and the four events for F1; the remaining messages produce log lines only.
  ASSERT_TRUE(waitReports(5));
  browser_->GetMainFrame()->ExecuteJavaScript("setTimeout(logs, 300)", "", 0);
  ASSERT_TRUE(waitReports(6));
  // The last text lists the [MediaPlayerRenderer] lines before the [RendererApp] one because the
  // script joins two separate searches. The incomplete sendToParent was sent earlier than the
  // messages logged in front of it.
  EXPECT_EQ(client_->texts(),
            (std::vector<std::string>{
                "ready", "loadstart true true type,target ", "loadend true true type,target ",
                "loaderror true true type,target,error refused",
                "message true true type,target,data,origin {\"a\":1} https://content",
                "[MediaPlayerRenderer] Frame object not found for UUID:  unknown|"
                "[MediaPlayerRenderer] _triggerEvent method not found on frame element for UUID:  "
                "F2|[MediaPlayerRenderer] reportMediaErrorEvent one|"
                "[MediaPlayerRenderer] media error callback not registered|"
                "[RendererApp] Invalid sendToParent arguments or missing media_player_renderer"}));
}

TEST_F(RendererAppTest, PageValuesAreConvertedAndCyclesDoNotCrashTheWebProcess) {
  // Six values in one report: a list of plain values, a function, undefined, an object containing
  // itself, an object reached twice without a cycle, and 100000 nested arrays.
  client_->pages["/index.html"] = R"(<script>
    const cyclic = {name: 'a', list: [1]};
    cyclic.self = cyclic;
    cyclic.list.push(cyclic.list);
    const shared = {k: 1};
    let deep = 'bottom';
    for (let i = 0; i < 100000; ++i) deep = [deep];
    bridgeTest.report([1, 2.5, 'a', true, null, {k: 4294967295}], function named() {}, undefined,
                      cyclic, {x: shared, y: shared}, deep);
    bridgeTest.report('still alive');
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(2));
  CefRefPtr<CefListValue> r = client_->reports[0];
  ASSERT_EQ(r->GetSize(), 6u);
  CefRefPtr<CefListValue> first = r->GetList(0);
  ASSERT_EQ(first->GetSize(), 6u);
  EXPECT_EQ(first->GetType(0), VTYPE_INT);
  EXPECT_EQ(first->GetInt(0), 1);
  EXPECT_EQ(first->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(first->GetDouble(1), 2.5);
  EXPECT_EQ(first->GetString(2).ToString(), "a");
  EXPECT_EQ(first->GetType(3), VTYPE_BOOL);
  EXPECT_EQ(first->GetType(4), VTYPE_NULL);
  // 4294967295 does not fit a signed 32-bit integer, so it travels as a double, whereas the 1
  // above stays an integer.
  EXPECT_EQ(first->GetDictionary(5)->GetType("k"), VTYPE_DOUBLE);
  EXPECT_EQ(first->GetDictionary(5)->GetDouble("k"), 4294967295.0);
  // A function becomes an empty dictionary; undefined, below, becomes null.
  EXPECT_EQ(r->GetType(1), VTYPE_DICTIONARY);
  EXPECT_EQ(r->GetDictionary(1)->GetSize(), 0u);
  EXPECT_EQ(r->GetType(2), VTYPE_NULL);
  // A reference back to an object still being converted becomes null, in the list as well as in
  // the dictionary, and the rest is kept.
  EXPECT_EQ(CefWriteJSON(r->GetValue(3), JSON_WRITER_DEFAULT).ToString(),
            R"({"list":[1,null],"name":"a","self":null})");
  // The shared object is no cycle, so it has to be written out in full both times.
  EXPECT_EQ(CefWriteJSON(r->GetValue(4), JSON_WRITER_DEFAULT).ToString(),
            R"({"x":{"k":1},"y":{"k":1}})");
  // The deep value is cut at the depth bound.
  CefRefPtr<CefValue> level = r->GetValue(5);
  int depth = 0;
  // Goes down one list at a time and counts them. The innermost list must hold null in place of
  // the next level, so the text "bottom" is never reached.
  while (level->GetType() == VTYPE_LIST) {
    ASSERT_EQ(level->GetList()->GetSize(), 1u);
    level = level->GetList()->GetValue(0);
    ++depth;
  }
  EXPECT_EQ(depth, BrowserRendererIpcHelper::kMaxValueDepth);
  EXPECT_EQ(level->GetType(), VTYPE_NULL);
  // Proves that the web process survived converting the first report.
  EXPECT_EQ(client_->texts().back(), "still alive");
}

TEST_F(RendererAppTest, ConsolePrefixForEmbeddedApplicationsAndStyleOutsideAuthPages) {
  // The prefix needs both a frame name and an address that matches the pattern: app2 fails on the
  // underscore and the unnamed frame on its name. The quote in app'3 must come through unchanged.
  // "/v4/aut" is one letter short of the auth path and so still gets the style.
  client_->pages["/index.html"] = R"(
    <iframe name="app1" src="/sub.html#signage-abc123-x"></iframe>
    <iframe name="app2" src="/sub.html#signage-a_b-x"></iframe>
    <iframe name="" src="/sub.html#signage-abc123-x"></iframe>
    <iframe name="app'3" src="/sub.html?a#signage-Z9-"></iframe>
    <iframe name="auth" src="/v4/auth/start"></iframe>
    <iframe name="near" src="/v4/aut"></iframe>)";
  // Reports the frame's name, the arguments its console call ended up with, and the text of the
  // style elements in its head.
  const std::string sub = R"(<script>
    console.log('hi', 2);
    addEventListener('DOMContentLoaded', () => setTimeout(() => bridgeTest.report(
        (name || '(no name)') + ' ' + JSON.stringify(window.__logged) + ' ' +
        Array.from(document.head.querySelectorAll('style')).map(s => s.textContent).join(''))));
  </script>)";
  // The same body is served on all three paths, so any difference in the reports comes from the
  // address or the frame name.
  client_->pages["/sub.html"] = sub;
  client_->pages["/v4/auth/start"] = sub;
  client_->pages["/v4/aut"] = sub;
  open("/index.html");
  ASSERT_TRUE(waitReports(6));
  std::vector<std::string> texts = client_->texts();
  // Frames finish in any order. In the sorted list "(" comes before letters, and "app'3" before
  // "app1" because the quote sorts before digits.
  std::sort(texts.begin(), texts.end());
  const std::string style =
      "* { user-select: none !important; outline-style: none !important; cursor: default "
      "!important; }";
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "(no name) [[\"hi\",2]] " + style,
                       "app'3 [[\"[app-app'3]\",\"hi\",2]] " + style,
                       "app1 [[\"[app-app1]\",\"hi\",2]] " + style,
                       "app2 [[\"hi\",2]] " + style,
                       "auth [[\"hi\",2]] ",
                       "near [[\"hi\",2]] " + style,
                   }));
}

// A frame URL far longer than a recursive matcher's stack allows: the web process lives
// on, and the prefix still depends on what follows the letters.
TEST_F(RendererAppTest, AFrameUrlOfFiftyThousandLettersLeavesTheWebProcessAlive) {
  // app1 has only letters after "#signage-" and lacks the hyphen that completes the pattern; app2
  // has it. Both have to be read to the end before that can be decided.
  client_->pages["/index.html"] = R"(<script>
    const letters = 'a'.repeat(50000);
    for (const [name, tail] of [['app1', ''], ['app2', '-x']]) {
      const frame = document.createElement('iframe');
      frame.name = name;
      frame.src = 'https://content/f.html#signage-' + letters + tail;
      document.documentElement.appendChild(frame);
    }
  </script>)";
  client_->pages["/f.html"] = R"(<script>
    console.log('hi');
    bridgeTest.report(name + ' ' + location.hash.length + ' ' + JSON.stringify(window.__logged));
  </script>)";
  open("/index.html");
  ASSERT_TRUE(waitReports(2));
  std::vector<std::string> texts = client_->texts();
  std::sort(texts.begin(), texts.end());
  // "#signage-" has 9 characters, so the hashes measure 9 + 50000 = 50009 and, with "-x", 50011.
  // This shows that the address was not cut short on its way.
  EXPECT_EQ(texts, (std::vector<std::string>{"app1 50009 [[\"hi\"]]",
                                             "app2 50011 [[\"[app-app2]\",\"hi\"]]"}));
  // Asks the main frame as well, so that a lost page is noticed even after both frames have
  // reported.
  browser_->GetMainFrame()->ExecuteJavaScript("bridgeTest.report('main alive')", "", 0);
  ASSERT_TRUE(waitReports(3));
  EXPECT_EQ(client_->texts()[2], "main alive");
}

// A reload: the build makes the handlers in its order, the release tells them in its
// order and empties the tables, the next build starts over.
TEST_F(RendererAppTest, BuildAndReleaseTellTheHandlersInTheirOrder) {
  // The second load reads the whole log of the web process and keeps the lines about building and
  // releasing. The replacement cuts constructor and release lines after the keyword, so details
  // that follow there do not matter.
  client_->pages["/index.html"] = R"(<script>
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      bridgeTest.report('first');
    } else {
      const wanted = /^(\[RendererApp\] (registering|creating|passing|OnContextReleased released)|\[(DownloadRenderer|TtsRenderer)\] ctor|\[\w+\] onContextReleased)/;
      bridgeTest.report(bridgeTest.logs('').filter((l) => wanted.test(l))
          .map((l) => l.replace(/^(\[\w+\] (ctor|onContextReleased)).*/, '$1')).join('\n'));
    }
  </script>)";
  open("/index.html");
  ASSERT_TRUE(runUntil([&] { return client_->hasText("first"); }));
  browser_->Reload();
  ASSERT_TRUE(waitReports(2));
  // Used twice below, since the log holds the first page's build, its release and then the
  // reloaded page's build. A handler made in a different order breaks both places.
  const std::string build =
      "[RendererApp] registering cef object for player\n"
      "[RendererApp] creating MessageRenderer\n"
      "[RendererApp] passing MessageRenderer\n"
      "[DownloadRenderer] ctor\n"
      "[RendererApp] creating TtsRenderer\n"
      "[TtsRenderer] ctor\n"
      "[RendererApp] creating cef object";
  EXPECT_EQ(client_->texts()[1], build +
                                     "\n"
                                     "[MediaPlayerRenderer] onContextReleased\n"
                                     "[MessageRenderer] onContextReleased\n"
                                     "[PlatformRenderer] onContextReleased\n"
                                     "[TtsRenderer] onContextReleased\n"
                                     "[LocalWebApiRenderer] onContextReleased\n"
                                     "[PlaybackSyncRenderer] onContextReleased\n"
                                     "[DownloadRenderer] onContextReleased\n"
                                     "[RendererApp] OnContextReleased released main frame\n" +
                                     build);
}

// What each routed message writes to the web process's log: with the handlers of a
// player page held, and in a process where no player page was ever built.
TEST_F(RendererAppTest, RoutedMessagesAreLoggedByName) {
  // The filter lets through only the lines that the routed messages write, in the order they were
  // logged, so other output of the application does not disturb the comparison.
  const std::string page = R"(<script>
    window.routed = () => bridgeTest.report(bridgeTest.logs('[RendererApp] ').filter((l) =>
        /media playback error|web_player_load|pre-click|requestError|got |Triggering|Invalid sendToParent|received dr=|unhandled message/.test(l))
        .join('\n'));
    bridgeTest.report('ready');
  </script>)";
  // Pages are found by path, so this entry serves both the player address and the content address
  // used later.
  client_->pages["/index.html"] = page;
  auto list = [](std::initializer_list<const char*> texts) {
    CefRefPtr<CefListValue> values = CefListValue::Create();
    size_t i = 0;
    for (const char* text : texts)
      values->SetString(i++, text);
    return values;
  };
  // Sends the same messages in the same order to whichever page is open. The last name differs
  // from a routed one only in its case and must end up as unhandled.
  auto sendAll = [&] {
    send("mediaPlaybackError", list({"one", "two", "three"}));
    send("webPlayerLoadStart", list({"F1"}));
    send("webPlayerLoadEnd", list({"F1"}));
    CefRefPtr<CefListValue> error = list({"F1"});
    error->SetInt(1, -102);
    error->SetString(2, "refused");
    send("webPlayerLoadError", error);
    send("click", CefListValue::Create());
    send("requestError", CefListValue::Create());
    send("sendToParent", list({"F1", "{}", "https://content"}));
    send("sendToParent", list({"F1", "{}"}));
    send("ttsFinished", CefListValue::Create());
    send("ttsError", CefListValue::Create());
    // Two values here and one in the completion message, which is what the "args= 2" and "args= 1"
    // in the expected lines count.
    CefRefPtr<CefListValue> progress = CefListValue::Create();
    progress->SetInt(0, 7);
    progress->SetString(1, "{}");
    send("downloadProgress", progress);
    CefRefPtr<CefListValue> complete = CefListValue::Create();
    complete->SetInt(0, 7);
    send("downloadComplete", complete);
    send("downloadprogress", progress);
    browser_->GetMainFrame()->ExecuteJavaScript("setTimeout(routed, 300)", "", 0);
  };
  // Every line of the table, in order; "P" stands for a handler's identity, "I" for the
  // frame's. Each streamed value is preceded by the logger's blank.
  auto shape = [](const std::string& lines) {
    std::string out = std::regex_replace(lines, std::regex(" 0x[0-9a-f]+"), " P");
    // Frame identifiers may be negative, hence the optional minus sign.
    return std::regex_replace(out, std::regex("frame= -?[0-9]+ "), "frame= I ");
  };
  // `held` is "P" or "0" and also decides how the complete sendToParent ends: with the handlers
  // there it triggers the event, without them it is refused in the same words as the one with a
  // missing argument.
  auto expected = [](const std::string& held, const std::string& url, const std::string& main) {
    return "[RendererApp] media playback error one\n"
           "[RendererApp] web_player_load_start F1 " +
           held +
           "\n"
           "[RendererApp] web_player_load_end F1\n"
           "[RendererApp] web_player_load_error F1\n"
           "[RendererApp] pre-click " +
           held +
           "\n"
           "[RendererApp] requestError\n"
           "[RendererApp] got sendToParent\n" +
           (held == "P" ? "[RendererApp] Triggering message event for UUID:  F1\n"
                        : "[RendererApp] Invalid sendToParent arguments or missing "
                          "media_player_renderer\n") +
           "[RendererApp] got sendToParent\n"
           "[RendererApp] Invalid sendToParent arguments or missing media_player_renderer\n"
           "[RendererApp] got ttsFinished\n"
           "[RendererApp] got ttsError\n"
           "[RendererApp] downloadProgress received dr= " +
           held + "  args= 2  frame= I  frame_url= " + url + "  is_main= " + main +
           "\n"
           "[RendererApp] downloadComplete received dr= " +
           held + "  args= 1  frame= I  frame_url= " + url + "  is_main= " + main +
           "\n"
           "[RendererApp] unhandled message:  downloadprogress";
  };

  open("/index.html");
  ASSERT_TRUE(waitReports(1));
  sendAll();
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(shape(client_->texts()[1]), expected("P", "https://player/index.html", "1"));
  // The first page is closed here because `window_` is about to be replaced, and TearDown closes
  // only the window it finds there.
  velkor::test::closePage(window_);

  // No player page in this process: nothing is held, the identity is the null pointer.
  client_->reports.clear();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  browser_ = engine::createBrowser(client_, "https://content/index.html", GTK_CONTAINER(window_));
  gtk_widget_show_all(window_);
  ASSERT_TRUE(waitReports(1));
  sendAll();
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(shape(client_->texts()[1]), expected("0", "https://content/index.html", "1"));
}

// Follows one window through shown, hidden and shown again. The probe reports each change as 1 or
// 0, while the alive messages have to stop in the hidden phase and start again afterwards.
TEST_F(RendererAppTest, PaintAliveArrivesWhileThePagePaintsAndStopsWhenHidden) {
  client_->pages["/index.html"] = "<body style='background:#345'>painting</body>";
  open("/index.html");
  ASSERT_TRUE(runUntil([&] { return !client_->probes.empty(); }, 60));
  EXPECT_EQ(client_->probes[0], 1);
  ASSERT_TRUE(runUntil([&] { return !client_->alive.empty(); }, 60));

  gtk_widget_hide(window_);
  // Waits for the probe's own message about hiding, so that the alive count below is taken when
  // the page already knows it is hidden.
  ASSERT_TRUE(runUntil([&] { return client_->probes.size() >= 2; }, 60));
  EXPECT_EQ(client_->probes.back(), 0);
  // The stamps made before hiding may still be reported once (the report runs on its own
  // period, late on a loaded machine); after that, nothing over three report periods.
  const size_t beforeHidden = client_->alive.size();
  // A condition that is never true makes this a plain wait of 17 seconds, during which the loop
  // keeps running and messages are still received.
  runUntil([] { return false; }, 17);
  const size_t reported = client_->alive.size();
  EXPECT_LE(reported, beforeHidden + 1);

  gtk_widget_show_all(window_);
  // The third probe is the page noticing that it is shown again.
  ASSERT_TRUE(runUntil([&] { return client_->probes.size() >= 3; }, 60));
  EXPECT_EQ(client_->probes.back(), 1);
  // Compared with the count from the end of the hidden phase, so only messages that came after it
  // can satisfy this.
  EXPECT_TRUE(runUntil([&] { return client_->alive.size() > reported; }, 60));
}

TEST_F(RendererAppTest, TheSettingsPageGetsTheCefObjectButNoPaintProbe) {
  // This page is on the player origin too, so it is the path that makes the difference: the object
  // is there, the probe is not.
  client_->pages["/playersettings.html"] =
      "<script>bridgeTest.report(typeof cef.events.on + ' ' + typeof window.__paintProbe__)"
      "</script>";
  open("/playersettings.html");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->texts()[0], "function undefined");
  // The probe would have reported at once; give it the time of a round trip or two.
  runUntil([] { return false; }, 1);
  EXPECT_TRUE(client_->probes.empty());
}

TEST_F(RendererAppTest, AMainFrameWithNoUrlAndNoNameIsAPlayerFrame) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  browser_ = engine::createBrowser(client_, "", GTK_CONTAINER(window_));
  gtk_widget_show_all(window_);
  // An empty page has no script of its own to report, so the condition runs one on each try and
  // gives it a tenth of a second. In a frame without the object the script throws before it
  // reports, and the wait times out.
  ASSERT_TRUE(runUntil([&] {
    browser_->GetMainFrame()->ExecuteJavaScript(
        "bridgeTest.report(location.href + ' ' + typeof cef.events.on)", "", 0);
    runUntil([] { return false; }, 0.1);
    return !client_->reports.empty();
  }));
  // Several tries may have reported; the first is enough.
  EXPECT_EQ(client_->texts()[0], "about:blank function");
}

// The test-mode page of the bridge (run by the player in test mode) passes here too.
TEST_F(RendererAppTest, BridgeTestModePagePasses) {
  const std::string page =
      velkor::test::readFile(velkor::test::sourceDir() / "tests/cef-api/test/bridge.html");
  // Fails here if the page cannot be read, instead of waiting later for a summary that would never
  // come.
  ASSERT_FALSE(page.empty());
  client_->pages["/test/bridge.html"] = page;
  client_->pages["/test/harness.js"] =
      velkor::test::readFile(velkor::test::sourceDir() / "tests/cef-api/test/harness.js");
  open("/test/bridge.html");
  // Gets a function and not a list, so it can read the texts again as they come in.
  const std::string summary =
      renderer_app_test::pageSummary(browser_, [&] { return client_->texts(); });
  ASSERT_FALSE(summary.empty());
  // The number of passed checks is part of the comparison, so adding a check to the bridge page or
  // removing one means changing the 19 here.
  EXPECT_EQ(summary, R"(summary __TEST_COMPLETE__ {"passed":19,"failed":0,"failures":[]})");
}

}  // namespace
