// The script bridge end to end: real WebKit pages under the test display, the engine's
// web-process side with the tests' module (bridge_test_module.cc) in real web processes,
// real process messages, and a real SIGKILL of a web process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_shared.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_task.h"
#include "support/engine_loop.h"
#include "support/test_env.h"

namespace {

// Path of a text file that the web processes write to and eventLines reads. It still tells what
// happened after a page has closed and can no longer send messages to its client.
std::filesystem::path g_eventFile;

// App and browser process handler in one object, so a single reference count covers both roles.
class TestBrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { initialized = true; }
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override {
    // Hands the path to each child process on its command line. g_eventFile therefore has to be
    // set before the engine starts.
    commandLine->AppendSwitchWithValue(bridge_test::kLogSwitch, g_eventFile.string());
  }
  bool initialized = false;
  IMPLEMENT_REFCOUNTING(TestBrowserApp);
};

// Holds the app until CefShutdown has returned; only then does the fixture let it go.
CefRefPtr<TestBrowserApp> g_app;

using velkor::test::runUntil;

// One decoded kLifecycle message, with the fields in the order of its arguments. The 64-bit frame
// identifier travels as text and is turned back into a number on arrival.
struct Lifecycle {
  std::string event;
  int browser;
  int64_t frame;
  bool main;
  std::string url;
  int pid;
  std::string name;
};

// Client with two uses, chosen by its name. Without a name it only collects what the pages send;
// with one it also answers resource requests itself. The collected results are filled while the
// test runs the loop, whereas served_ is filled from the request side and has a mutex.
class TestClient : public CefClient, public CefRequestHandler, public CefResourceRequestHandler {
 public:
  explicit TestClient(std::string name = "") : name_(std::move(name)) {}

  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // Internal origins, on TID_IO: pages "<name>.html" carry `page`, anything else is a
  // text naming this client. OnBeforeResourceLoad goes on later, from another thread.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool isNavigation,
      bool isDownload,
      const CefString& requestInitiator,
      bool& disableDefaultHandling) override {
    // A null handler leaves the requests of an unnamed client to the default handling.
    return name_.empty() ? nullptr : this;
  }
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override {
    // The lambda keeps its own reference to the callback, which therefore outlives this call.
    // Continue may run before or after the return below, and both orders have to work.
    std::thread([callback] { callback->Continue(); }).detach();
    return RV_CONTINUE_ASYNC;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    std::string url = request->GetURL().ToString();
    {
      // The lock covers just the append. It is needed because the test reads the list through
      // served() while requests may still be coming in.
      std::lock_guard<std::mutex> lock(mutex_);
      served_.push_back(url + (CefCurrentlyOn(TID_IO) ? " io" : " elsewhere") + " browser " +
                        std::to_string(browser->GetIdentifier()));
    }
    std::string body = url.ends_with(".html") ? page : "from " + name_;
    return new CefStreamResourceHandler(url.ends_with(".html") ? "text/html" : "text/plain",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }
  std::vector<std::string> served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }
  // Read without the lock when a request is answered, so it has to be set before the browser is
  // created.
  std::string page;

  // Sorts the messages by name: reports, events and type results are stored for the test to check,
  // and questions are answered at once. Returning false marks a name this client does not know.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    EXPECT_EQ(source, PID_RENDERER);
    EXPECT_TRUE(frame && frame->IsValid());
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == bridge_test::kReport) {
      reports.push_back(args->GetString(0).ToString());
    } else if (name == bridge_test::kLifecycle) {
      events.push_back({args->GetString(0).ToString(), args->GetInt(1),
                        std::stoll(args->GetString(2).ToString()), args->GetBool(3),
                        args->GetString(4).ToString(), args->GetInt(5),
                        args->GetString(6).ToString()});
    } else if (name == bridge_test::kAsk) {
      std::string text = args->GetString(1).ToString();
      // Leaves the page's promise pending, which the reload test needs to see what becomes of it
      // when its context goes.
      if (text == "hold")
        return true;  // never answered
      bool refuse = text == "no";
      CefRefPtr<CefProcessMessage> reply =
          CefProcessMessage::Create(refuse ? bridge_test::kRefuse : bridge_test::kAnswer);
      // Argument 0 is copied from the question into the answer, so the sending side can tell which
      // promise to settle when several are open.
      reply->GetArgumentList()->SetInt(0, args->GetInt(0));
      reply->GetArgumentList()->SetString(1, refuse ? "refused: " + text : text + "!");
      frame->SendProcessMessage(PID_RENDERER, reply);
      // Sending uses the message up, so the reply object must be invalid afterwards.
      EXPECT_FALSE(reply->IsValid());
    } else if (name == bridge_test::kTypes) {
      typesEqual = args->IsEqual(bridge_test::sampleList());
      // After the comparison here, a copy goes back to the web process, whose own verdict arrives
      // as kTypesBack. Together the two results cover both directions.
      CefRefPtr<CefProcessMessage> back = message->Copy();
      browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, back);
    } else if (name == bridge_test::kTypesBack) {
      typesBackEqual = args->GetBool(0);
    } else {
      return false;
    }
    return true;
  }

  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override {
    terminated.push_back(status);
  }

  std::vector<std::string> reports;
  std::vector<Lifecycle> events;
  std::vector<TerminationStatus> terminated;
  // -1 means no result yet; then 0 or 1. This lets a test tell a failed comparison from one that
  // has not arrived.
  int typesEqual = -1;
  int typesBackEqual = -1;

 private:
  std::string name_;
  std::mutex mutex_;
  std::vector<std::string> served_;

 public:
  IMPLEMENT_REFCOUNTING(TestClient);
};

std::string dataUrl(const std::string& html) {
  // Escapes reserved and non-ASCII characters, so "#" does not start a fragment and "ü" becomes
  // %C3%BC. The returned buffer belongs to the caller and is released with g_free.
  char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  std::string url = std::string("data:text/html;charset=utf-8,") + escaped;
  g_free(escaped);
  return url;
}

// Reads the whole file again on each call, so it can be polled while processes still append. A
// file that does not exist yet gives an empty list.
std::vector<std::string> eventLines() {
  std::ifstream in(g_eventFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// One engine serves the whole suite, while open gives a test its own client and window, so the
// reports and events of that test start empty.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes before startEngine, since a child process launched by the engine is given this path.
    g_eventFile = velkor::test::makeTempDir("bridge") / "events.txt";
    g_app = new TestBrowserApp;
    velkor::test::startEngine(g_app, "bridge_tests");
  }

  static void TearDownTestSuite() {
    CefShutdown();
    g_app = nullptr;
  }

  void TearDown() override {
    // Null when the test opened no window through open, or has already destroyed it.
    if (window_)
      gtk_widget_destroy(window_);
  }

  // Shows `html` in a new browser and returns without waiting for it to load; tests wait for a
  // report instead. The page is passed as a data: URL, so no server or file is involved.
  CefRefPtr<CefBrowser> open(const std::string& html) {
    client_ = new TestClient;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    // A script error shows up as a report of its own.
    std::string page =
        "<script>window.onerror = (m, s, l) => bridge.report('error ' + m + ' line ' + l);"
        "</script>" +
        html;
    CefRefPtr<CefBrowser> browser =
        engine::createBrowser(client_, dataUrl(page), GTK_CONTAINER(window_));
    gtk_widget_show_all(window_);
    return browser;
  }

  bool waitReports(size_t count) {
    // Counts all reports since open, not just new ones: after a reload, a page that reports once
    // per load needs a wait for 2. Waiting also runs the loop that delivers the messages.
    return runUntil([&] { return client_->reports.size() >= count; });
  }

  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    // Reduces events to texts such as "created main", so that a test can compare the whole order
    // in one step.
    for (const Lifecycle& e : client_->events)
      names.push_back(e.event + (e.main ? " main" : " sub"));
    return names;
  }

  CefRefPtr<TestClient> client_;
  GtkWidget* window_ = nullptr;
};

TEST_F(BridgeTest, SynchronousFunctionsReturnValuesAndThrowExactMessages) {
  open(R"(<script>
    const r = [];
    r.push(bridge.twice(21));
    try { bridge.fail("exact text: ünïcode"); r.push("no throw"); }
    catch (e) { r.push(e instanceof Error, e.message); }
    try { bridge.twice("x"); r.push("no throw"); } catch (e) { r.push(e.message); }
    r.push(bridge.self() === bridge, bridge.twice.name);
    bridge.report(JSON.stringify(r));
  </script>)");
  // The page collects its results in an array and sends them as one JSON text, so a single report
  // covers both returned values and caught errors.
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->reports[0],
            R"([42,true,"exact text: ünïcode","twice needs an integer",true,"twice"])");
}

TEST_F(BridgeTest, V8ValuesSeenAndMadeByNativeCode) {
  open(R"JS(<script>
    var marker = 3;
    const r = [];
    function named() {}
    for (const v of [1, -1, 2.5, 4294967295, "a", true, null, undefined, {k: 4294967295},
                     [1, [2]], named, Promise.resolve(1)])
      r.push(bridge.describe(v));
    const built = bridge.build();
    const d = (k) => { const p = Object.getOwnPropertyDescriptor(built, k);
                       return [p.writable, p.enumerable, p.configurable].join("/"); };
    r.push(built.list.length, built.list[0], 1 in built.list, built.list[2], built.edits,
           d("list"), d("readOnly"), d("hidden"), d("fixed"), Object.keys(built).join());
    r.push(bridge.callWith(function (a, b) { return this.base + a + b; }, {base: 10}, 1, 2));
    r.push(bridge.callWith(() => { throw new Error("inner"); }, null));
    r.push(bridge.evalHere("marker * 2"), bridge.evalHere("\n throw new TypeError('bad')"));
    r.push(bridge.contexts());
    bridge.report(JSON.stringify(r));
  </script>)JS");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->reports[0],
            R"(["int:1","int:-1","double:2.5","uint:4294967295","string:a","bool:true",)"
            R"("null","undefined","object{k=uint:4294967295}","array[int:1,array[int:2]]",)"
            R"("function:named","promise",3,4294967295,false,null,"had deleted absent",)"
            R"("true/true/true","false/true/true","true/false/true","true/true/false",)"
            R"("list,readOnly,fixed,edits",13,"threw","ok int:6",)"
            R"("exception TypeError: bad at eval.js:2","in same main browser int:3"])");
}

// Strings made by native code reach the page whole, whatever their length and wherever
// their first non-ASCII character sits (texts are checked a word of 8 bytes at a time).
TEST_F(BridgeTest, NativeStringsReachThePageWhole) {
  // The list holds 32 texts: the empty one, 17 ASCII prefixes, two for each of six positions, and
  // two special ones. Positions 7, 8 and 9 put the first non-ASCII character just before, at and
  // just after a word boundary. The last text has 1048576 letters before its "é". Only the lengths
  // of wrong texts are reported, which keeps a failure readable.
  open(R"JS(<script>
    const texts = [""];
    for (let n = 1; n <= 17; ++n) texts.push("abcdefghijklmnopq".slice(0, n));
    for (const at of [0, 7, 8, 9, 15, 16])
      texts.push("x".repeat(at) + "ü" + "y".repeat(20), "x".repeat(at) + "😀z");
    texts.push("line\nand\ttab ~\x7f", "a".repeat(1 << 20) + "é");
    const wrong = texts.filter(t => bridge.describe(t) !== "string:" + t).map(t => t.length);
    bridge.report("wrong: " + JSON.stringify(wrong) + " of " + texts.length);
  </script>)JS");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->reports[0], "wrong: [] of 32");
}

TEST_F(BridgeTest, PromisesAreSettledByTheBrowserProcess) {
  open(R"(<script>
    bridge.ask("hello").then(v => bridge.report("resolved " + v),
                             e => bridge.report("rejected " + e.message));
    bridge.ask("no").then(v => bridge.report("resolved " + v),
                          e => bridge.report("rejected " + (e instanceof Error) + " " + e.message));
  </script>)");
  // The client answers each question as it arrives, so the reports follow the order of the two
  // calls.
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(client_->reports[0], "resolved hello!");
  EXPECT_EQ(client_->reports[1], "rejected true refused: no");
}

TEST_F(BridgeTest, StoredCallbackIsCalledFromAPostedTask) {
  // The counter lives in the page, so "second 2" shows that the same stored function ran again
  // with its variables intact.
  open(R"(<script>
    let calls = 0;
    bridge.keep(v => bridge.report("called " + v + " " + (++calls)));
    bridge.later(30, "first");
    bridge.later(60, "second");
  </script>)");
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(client_->reports[0], "called first 1");
  EXPECT_EQ(client_->reports[1], "called second 2");
}

TEST_F(BridgeTest, EveryValueTypeCrossesBothWays) {
  open("<script>bridge.types();</script>");
  // Waiting for the second result is enough: typesEqual is set by the same handler that sends the
  // message back, and so comes first.
  ASSERT_TRUE(runUntil([&] { return client_->typesBackEqual != -1; }));
  EXPECT_EQ(client_->typesEqual, 1);
  EXPECT_EQ(client_->typesBackEqual, 1);
}

TEST_F(BridgeTest, FrameAndBrowserIdentitiesAgreeAcrossProcesses) {
  CefRefPtr<CefBrowser> browser =
      open(R"(<iframe name="child" srcdoc="<script>bridge.report('child')</script>"></iframe>)");
  ASSERT_TRUE(waitReports(1));
  // The child's report comes from a script in its own context, so by then both creation events
  // must have arrived, with the main frame's first.
  ASSERT_EQ(client_->events.size(), 2u);
  const Lifecycle& main = client_->events[0];
  const Lifecycle& child = client_->events[1];
  EXPECT_TRUE(main.main);
  EXPECT_FALSE(child.main);
  EXPECT_EQ(main.browser, browser->GetIdentifier());
  EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(), main.frame);
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  CefRefPtr<CefFrame> frame = browser->GetFrame(child.frame);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsMain());
  EXPECT_EQ(frame->GetName().ToString(), "child");
  EXPECT_EQ(child.name, "child");
  EXPECT_EQ(frame->GetURL().ToString(), "about:srcdoc");
  EXPECT_TRUE(frame->GetBrowser()->IsSame(browser));
  // An identifier made up from the two known ones belongs to neither frame, and the lookup must
  // give null.
  EXPECT_FALSE(browser->GetFrame(main.frame + child.frame + 1000));

  // Run through the browser side's frame objects, these scripts show that each object reaches its
  // own frame: one reports 2 * 2, the other the iframe's name.
  browser->GetMainFrame()->ExecuteJavaScript("bridge.report('main ' + bridge.twice(2))", "", 0);
  frame->ExecuteJavaScript("bridge.report('sub ' + window.name)", "", 0);
  ASSERT_TRUE(waitReports(3));
  EXPECT_EQ(client_->reports[1], "main 4");
  EXPECT_EQ(client_->reports[2], "sub child");

  // The sub-frame navigates on its own: its context goes, the main frame's stays.
  std::string next = dataUrl("<script>bridge.report('moved ' + window.name)</script>");
  frame->LoadURL(next);
  ASSERT_TRUE(waitReports(4));
  EXPECT_EQ(client_->reports[3], "moved child");
  // The old sub-frame context is released before the new one is created, and no second main event
  // appears.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"created main", "created sub", "released sub",
                                                    "created sub"}));
  EXPECT_EQ(frame->GetURL().ToString(), next);
}

TEST_F(BridgeTest, LoadingStateOnBothSides) {
  // `during` is read while the page is still being parsed. The second value is read from a timer,
  // so that the load handler has returned before the state is asked for.
  CefRefPtr<CefBrowser> browser = open(R"(<script>
    const during = bridge.loading();
    window.onload = () => setTimeout(() => bridge.report(during + " " + bridge.loading()), 0);
  </script>)");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->reports[0], "true false");
  EXPECT_TRUE(runUntil([&] { return !browser->IsLoading(); }));
  browser->Reload();
  // Checked without running the loop in between: the browser side has to count as loading as soon
  // as Reload returns.
  EXPECT_TRUE(browser->IsLoading());
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(client_->reports[1], "true false");
}

TEST_F(BridgeTest, ReloadReleasesTheOldContextBeforeCreatingTheNew) {
  // The first load leaves two things behind, a stored callback and an unanswered promise. The
  // second load then tries to call the stored callback from its new context.
  CefRefPtr<CefBrowser> browser = open(R"(<script>
    if (bridge.loadCount() === 1) {
      bridge.keep(box => { box.ran = true; });
      bridge.ask("hold");
      bridge.report("first");
    } else {
      const box = {};
      const r = bridge.fireKept(box);
      bridge.report(JSON.stringify([r.valid, r.ran, box.ran === undefined]));
    }
  </script>)");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(client_->reports[0], "first");
  browser->Reload();
  // Three reports: "first", the one for the promise rejected by the reload, and the result of the
  // second load.
  ASSERT_TRUE(waitReports(3));
  EXPECT_EQ(client_->reports[1], "rejected 1");
  // The old callback is no longer valid, did not run and left the new page's object untouched.
  EXPECT_EQ(client_->reports[2], "[false,false,true]");
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"created main", "released main", "created main"}));
}

TEST_F(BridgeTest, NavigationAndFrameRemovalReleaseContexts) {
  CefRefPtr<CefBrowser> browser = open(R"(<iframe id="f" srcdoc="<script>1</script>"></iframe>
    <script>
      window.onload = () => {
        document.getElementById("f").remove();
        setTimeout(() => bridge.report("removed"), 50);
      };
    </script>)");
  ASSERT_TRUE(waitReports(1));
  // The release event is waited for separately from the "removed" report, so the test does not
  // depend on which of them arrives first.
  ASSERT_TRUE(runUntil([&] { return client_->events.size() >= 3; }));
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"created main", "created sub", "released sub"}));
  int64_t sub = client_->events[1].frame;
  // Once its element has been removed, the frame can no longer be found by its identifier.
  EXPECT_FALSE(browser->GetFrame(sub));

  std::string next = dataUrl("<script>bridge.report('next ' + location.protocol)</script>");
  browser->GetMainFrame()->LoadURL(next);
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(client_->reports[1], "next data:");
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"created main", "created sub", "released sub",
                                                    "released main", "created main"}));
  // Index 4 is the fifth event, the creation of the new main context, so it must carry the address
  // just loaded.
  EXPECT_EQ(client_->events[4].url, next);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), next);
}

TEST_F(BridgeTest, ClosingThePageReleasesItsContexts) {
  CefRefPtr<CefBrowser> browser =
      open(R"(<iframe srcdoc="<script>bridge.report('child up')</script>"></iframe>)");
  ASSERT_TRUE(waitReports(1));
  std::string id = std::to_string(browser->GetIdentifier());
  // Clears window_ while destroying the window, so that TearDown does not destroy it a second
  // time.
  gtk_widget_destroy(std::exchange(window_, nullptr));
  EXPECT_FALSE(browser->GetMainFrame()->IsValid());
  std::vector<std::string> released;
  EXPECT_TRUE(runUntil([&] {
    // The file is read from its start on each round, so lines found earlier have to be dropped
    // first.
    released.clear();
    for (const std::string& line : eventLines()) {
      // The space after the number keeps browser 1 from matching lines of browser 12. "released "
      // has 9 characters, so the inner search from 9 finds the space behind the number and the
      // outer one the space behind the frame kind. "released 12 sub ..." is thus cut to "released
      // 12 sub".
      if (line.rfind("released " + id + " ", 0) == 0)
        released.push_back(line.substr(0, line.find(' ', line.find(' ', 9) + 1)));
    }
    return released.size() >= 2;
  }));
  EXPECT_EQ(released,
            (std::vector<std::string>{"released " + id + " sub", "released " + id + " main"}));
}

TEST_F(BridgeTest, ModuleGetsTheSwitchesOfTheBrowserProcess) {
  open("<script>bridge.report('up')</script>");
  ASSERT_TRUE(waitReports(1));
  std::vector<std::string> lines = eventLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "start type=renderer"), lines.end());
}

TEST_F(BridgeTest, KilledWebProcessIsReported) {
  CefRefPtr<CefBrowser> browser = open("<script>bridge.report('up')</script>");
  ASSERT_TRUE(waitReports(1));
  ASSERT_FALSE(client_->events.empty());
  int pid = client_->events[0].pid;
  // kill with 0 or a negative number addresses whole groups of processes, so a bad value must stop
  // the test before the next line.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(runUntil([&] { return !client_->terminated.empty(); }));
  EXPECT_EQ(client_->terminated, (std::vector<TerminationStatus>{TS_PROCESS_CRASHED}));

  // The browser comes back on a new web process.
  browser->Reload();
  ASSERT_TRUE(waitReports(2));
  // The context created after the reload reports its own process number, which has to differ from
  // that of the killed process.
  EXPECT_NE(client_->events.back().pid, pid);
}

TEST_F(BridgeTest, InternalOriginRequestsReachTheClientOfTheirBrowser) {
  // Two browsers run side by side here, so the test keeps its own lists instead of the fixture's
  // single client and window.
  std::vector<CefRefPtr<TestClient>> clients;
  std::vector<CefRefPtr<CefBrowser>> browsers;
  std::vector<GtkWidget*> windows;
  // Browser a on the player origin, b on the content origin; each page fetches a file of
  // its own origin, claiming to be another browser in the routing header.
  for (std::string name : {"a", "b"}) {
    std::string origin = name == "a" ? "https://player" : "https://content";
    CefRefPtr<TestClient> client = new TestClient(name);
    // The page reports its name, its origin, whether it is a secure context and the fetched text.
    // That text names the client that served it, so a request sent to the wrong client shows up in
    // the report.
    client->page =
        "<script>fetch('/data.txt', {headers: {'X-Velkor-Browser': '999999'}})"
        ".then(r => r.text()).then(t =>"
        " bridge.report('" +
        name +
        " ' + location.origin + ' ' +"
        " isSecureContext + ' ' + t))</script>";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string url = origin;
    url += "/";
    url += name;
    url += ".html";
    browsers.push_back(engine::createBrowser(client, url, GTK_CONTAINER(window)));
    gtk_widget_show_all(window);
    clients.push_back(client);
    windows.push_back(window);
  }
  bool reported =
      runUntil([&] { return !clients[0]->reports.empty() && !clients[1]->reports.empty(); });
  // Browser a moves to the other origin (a cross-site navigation) and is still itself.
  bool moved = reported && [&] {
    browsers[0]->GetMainFrame()->LoadURL("https://content/a.html");
    return runUntil([&] { return clients[0]->reports.size() >= 2; });
  }();
  // Destroyed before the assertions, because a failing ASSERT leaves the function at once and
  // TearDown knows nothing of these windows.
  for (GtkWidget* window : windows)
    gtk_widget_destroy(window);
  ASSERT_TRUE(reported);
  ASSERT_TRUE(moved);
  EXPECT_EQ(clients[0]->reports[0], "a https://player true from a");
  EXPECT_EQ(clients[1]->reports[0], "b https://content true from b");
  // After the move to the content origin the text is still "from a": requests follow the browser,
  // not the origin.
  EXPECT_EQ(clients[0]->reports[1], "a https://content true from a");
  std::string a = std::to_string(browsers[0]->GetIdentifier());
  std::string b = std::to_string(browsers[1]->GetIdentifier());
  // The exact lists show that each client saw only its own browser's requests, on TID_IO and with
  // the real identifier in place of the 999999 from the header.
  EXPECT_EQ(
      clients[0]->served(),
      (std::vector<std::string>{
          "https://player/a.html io browser " + a, "https://player/data.txt io browser " + a,
          "https://content/a.html io browser " + a, "https://content/data.txt io browser " + a}));
  EXPECT_EQ(clients[1]->served(),
            (std::vector<std::string>{"https://content/b.html io browser " + b,
                                      "https://content/data.txt io browser " + b}));
}

TEST_F(BridgeTest, MessageLoopRunsTasksOfBothThreadsUntilQuit) {
  bool ranOnIo = false;
  CefPostTask(TID_IO, [&ranOnIo] {
    // Written on the other thread before the quit task is posted, and read only after the loop has
    // ended, so no lock is needed.
    ranOnIo = CefCurrentlyOn(TID_IO) && !CefCurrentlyOn(TID_UI);
    CefPostTask(TID_UI, [] { CefQuitMessageLoop(); });
  });
  CefRunMessageLoop();
  EXPECT_TRUE(ranOnIo);
}

TEST_F(BridgeTest, QuitAfterTheLoopHasEndedDoesNothing) {
  CefPostTask(TID_UI, [] { CefQuitMessageLoop(); });
  CefRunMessageLoop();
  int complaints = 0;
  // GTK logs a critical message when its main loop is told to quit while none is running. The
  // handler counts such messages; it captures nothing, since GLib takes a plain function pointer,
  // and gets the counter through the user data.
  const guint handler = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
        ++*static_cast<int*>(count);
      },
      &complaints);
  CefQuitMessageLoop();
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(complaints, 0);
  // Nothing of it is left for the next loop: that one runs until its own quit.
  bool ranLater = false;
  // If the earlier quit were still pending, the next loop would end before this delayed task runs
  // and ranLater would stay false.
  CefPostDelayedTask(
      TID_UI,
      [&ranLater] {
        ranLater = true;
        CefQuitMessageLoop();
      },
      200);
  CefRunMessageLoop();
  EXPECT_TRUE(ranLater);
}

}  // namespace
