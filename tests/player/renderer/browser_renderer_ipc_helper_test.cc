// BrowserRendererIpcHelper on this thread bound as the renderer thread, with V8 contexts
// over JavaScriptCore contexts of their own: request ids, settling and clearing of
// promises, stored callbacks, value conversion and the list dump, read through the page's
// view of the values and the log lines.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "engine/cef_json.h"
#include "engine/cef_task.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/thread_registry.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "support/bound_thread.h"

namespace ipc = BrowserRendererIpcHelper;

namespace {

// Log messages (without process id and level) written since `from` that contain `needle`.
std::vector<std::string> logsSince(size_t from, const std::string& needle) {
  std::vector<std::string> out;
  std::deque<LogEntry> entries = Logger::snapshot();
  for (size_t i = from; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    size_t message = text.find(']');
    if (text.find(needle) != std::string::npos && message != std::string::npos)
      out.push_back(text.substr(message + 2));
  }
  return out;
}

class IpcHelperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine::bindThread(TID_RENDERER, g_main_context_default()); }
  static void TearDownTestSuite() { engine::unbindThread(TID_RENDERER); }

  void SetUp() override {
    jsc_ = jsc_context_new();
    context_ = CefV8Context::create(jsc_, nullptr, nullptr);
    ASSERT_TRUE(context_->Enter());
    logStart_ = Logger::snapshot().size();
  }
  void TearDown() override {
    ipc::clearRequests();
    ipc::clearCallbacks();
    if (context_->IsValid())
      context_->Exit();
    context_->release();
    context_ = nullptr;
    g_object_unref(jsc_);
  }

  // Evaluates `code`; its result as a string (pending promise reactions have run).
  std::string eval(const std::string& code) {
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    if (!context_->Eval(code, "test.js", 1, result, exception))
      return "threw " + (exception ? exception->GetMessage().ToString() : std::string());
    return result->GetStringValue().ToString();
  }
  void setGlobal(const std::string& name, CefRefPtr<CefV8Value> value) {
    context_->GetGlobal()->SetValue(name, value, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  // Keeps the promise of a new request as globalThis[name], its outcome in out[name].
  uint64_t request(const std::string& name) {
    uint64_t id = 0;
    setGlobal(name, ipc::createRequest(id));
    eval("globalThis.out = globalThis.out || {}; " + name + ".then(v => out." + name +
         " = 'resolved ' + String(v), e => out." + name + " = 'rejected ' + e.message); ''");
    return id;
  }
  std::vector<std::string> logs(const std::string& needle) { return logsSince(logStart_, needle); }
  std::string json(CefRefPtr<CefValue> value) {
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
  }

  JSCContext* jsc_ = nullptr;
  CefRefPtr<CefV8Context> context_;
  size_t logStart_ = 0;
};

TEST(RequestIdTest, IdsRunThirtyOneBitsThenWrapToZero) {
  struct Case {
    uint64_t id, next;
  } cases[] = {{0, 1},           {1, 2},           {2147483646, 2147483647}, {2147483647, 0},
               {0xffffffffu, 0}, {0x80000000u, 1}, {0x100000005ull, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(ipc::followingRequestId(c.id), c.next) << c.id;
}

TEST_F(IpcHelperTest, RepliesSettleTheirPromisesOnceInsideTheirContext) {
  const uint64_t a = request("a"), b = request("b"), c = request("c"), d = request("d");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(d, a + 3);
  ipc::resolveRequest(a, CefV8Value::CreateString("yes"));
  ipc::resolveRequest(b, nullptr);
  ipc::rejectRequest(c, "getViewportInfo-bad-reply");
  EXPECT_EQ(eval("[out.a, out.b, out.c, String(out.d)].join(', ')"),
            "resolved yes, resolved undefined, rejected getViewportInfo-bad-reply, undefined");

  ipc::resolveRequest(a, CefV8Value::CreateString("again"));
  ipc::rejectRequest(b, "late");
  EXPECT_EQ(eval("out.a + ', ' + out.b"), "resolved yes, resolved undefined");
  EXPECT_EQ(logs("unknown id"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] resolveRequest unknown id " + std::to_string(a),
                "[BrowserRendererIpcHelper] rejectRequest unknown id " + std::to_string(b)}));

  ipc::clearRequests();
  EXPECT_EQ(eval("out.d"), "rejected context-released");
  EXPECT_EQ(logs("clearRequests"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] clearRequests - rejecting 1 pending requests"}));
  ipc::resolveRequest(d, nullptr);
  EXPECT_EQ(logs("unknown id").back(),
            "[BrowserRendererIpcHelper] resolveRequest unknown id " + std::to_string(d));
}

TEST_F(IpcHelperTest, PromisesOfAReleasedContextAreDroppedNotSettled) {
  const uint64_t id = request("p");
  const uint64_t other = request("q");
  context_->Exit();
  context_->release();
  ipc::resolveRequest(id, CefV8Value::CreateString("late"));
  ipc::rejectRequest(other, "late");
  EXPECT_EQ(logs("stale"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] resolveRequest stale promise/context for id " +
                    std::to_string(id),
                "[BrowserRendererIpcHelper] rejectRequest stale promise/context for id " +
                    std::to_string(other)}));
  // The entry is gone all the same.
  ipc::resolveRequest(id, nullptr);
  EXPECT_EQ(logs("unknown id").size(), 1u);
}

TEST_F(IpcHelperTest, RequestsAndCallbacksOffTheRendererThreadAreRefused) {
  uint64_t id = 0;
  CefRefPtr<CefV8Value> result;
  int64_t callback = 0;
  std::thread([&] {
    result = ipc::createRequest(id);
    callback = ipc::storeCallback(CefV8Value::CreateUndefined());
  }).join();
  EXPECT_EQ(id, static_cast<uint64_t>(-1));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->IsUndefined());
  EXPECT_EQ(callback, -1);
  EXPECT_EQ(logs("wrong thread"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] createRequest called from wrong thread",
                "[BrowserRendererIpcHelper] storeCallback called from wrong thread"}));
  ipc::clearRequests();
  EXPECT_EQ(logs("clearRequests").back(),
            "[BrowserRendererIpcHelper] clearRequests - rejecting 0 pending requests");
}

TEST_F(IpcHelperTest, StoredCallbacksRunUntilErased) {
  eval(
      "globalThis.calls = []; globalThis.f = (v) => calls.push(String(v)); "
      "globalThis.bad = () => { throw new Error('x'); }; ''");
  CefRefPtr<CefV8Value> global = context_->GetGlobal();
  const int64_t f = ipc::storeCallback(global->GetValue("f"));
  const int64_t text = ipc::storeCallback(CefV8Value::CreateString("not a function"));
  const int64_t bad = ipc::storeCallback(global->GetValue("bad"));
  EXPECT_EQ(text, f + 1);
  ipc::executeCallback(f, CefV8Value::CreateInt(1), context_);
  ipc::executeCallback(f, CefV8Value::CreateString("two"), context_);
  ipc::executeCallback(text, CefV8Value::CreateInt(3), context_);
  ipc::executeCallback(bad, nullptr, context_);
  ipc::executeCallback(bad, nullptr, context_);
  ipc::eraseCallback(f);
  ipc::eraseCallback(f);
  ipc::executeCallback(f, CefV8Value::CreateInt(4), context_);
  EXPECT_EQ(eval("calls.join(',')"), "1,two");
  EXPECT_EQ(logs("executeCallback"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] executeCallback id does not map to function " +
                    std::to_string(text),
                "[BrowserRendererIpcHelper] executeCallback id does not map to function " +
                    std::to_string(f)}));
  EXPECT_EQ(logs("error executing callback").size(), 2u);
  ipc::clearCallbacks();
  EXPECT_EQ(logs("clearCallbacks"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] clearCallbacks - clearing 2 stored callbacks"}));
  ipc::executeCallback(bad, nullptr, context_);
  EXPECT_EQ(logs("executeCallback").size(), 3u);
}

TEST_F(IpcHelperTest, CallbacksOfAReleasedContextAreNotCalled) {
  eval("globalThis.f = () => { throw new Error('must not run'); }; ''");
  const int64_t f = ipc::storeCallback(context_->GetGlobal()->GetValue("f"));
  context_->Exit();
  context_->release();
  ipc::executeCallback(f, CefV8Value::CreateInt(1), context_);
  EXPECT_EQ(logs("executeCallback"),
            (std::vector<std::string>{
                "[BrowserRendererIpcHelper] executeCallback id does not map to function " +
                std::to_string(f)}));
  EXPECT_TRUE(logs("error executing callback").empty());
}

TEST_F(IpcHelperTest, ContextChecksNameTheFirstFailure) {
  EXPECT_FALSE(ipc::isContextValid(nullptr));
  EXPECT_FALSE(ipc::isContextValid(context_));  // no browser in this test
  JSCContext* other = jsc_context_new();
  CefRefPtr<CefV8Context> released = CefV8Context::create(other, nullptr, nullptr);
  released->release();
  g_object_unref(other);
  EXPECT_FALSE(ipc::isContextValid(released));
  EXPECT_EQ(logs("[BrowserRendererIpcHelper]"),
            (std::vector<std::string>{"[BrowserRendererIpcHelper] context is null",
                                      "[BrowserRendererIpcHelper] browser is null",
                                      "[BrowserRendererIpcHelper] context is invalid"}));
}

TEST_F(IpcHelperTest, ValuesConvertByTheFirstTestThatHolds) {
  struct Case {
    const char* script;
    const char* json;
    CefValueType type;
  } cases[] = {
      {"[1, 2.5, 'a', true, null, {k: 4294967295}]", R"([1,2.5,"a",true,null,{"k":4294967295.0}])",
       VTYPE_LIST},
      {"2147483647", "2147483647", VTYPE_INT},
      {"-2147483648", "-2147483648", VTYPE_INT},
      {"2147483648", "2147483648.0", VTYPE_DOUBLE},
      {"false", "false", VTYPE_BOOL},
      {"''", R"("")", VTYPE_STRING},
      {"undefined", "null", VTYPE_NULL},
      {"(function named() {})", "{}", VTYPE_DICTIONARY},
      {"(() => { const f = () => 1; f.tag = 'x'; return f; })()", R"({"tag":"x"})",
       VTYPE_DICTIONARY},
      {"new Date(0)", "{}", VTYPE_DICTIONARY},
      {"({b: [{}, []], a: {c: null}})", R"({"a":{"c":null},"b":[{},[]]})", VTYPE_DICTIONARY},
      {"(() => { const s = {k: 1}; return [s, {s}]; })()", R"([{"k":1},{"s":{"k":1}}])",
       VTYPE_LIST},
      {"(() => { const o = {n: 1}; o.me = o; o.list = [o, 2]; return o; })()",
       R"({"list":[null,2],"me":null,"n":1})", VTYPE_DICTIONARY},
      {"(() => { const a = [1]; a.push(a); a.push([a]); return a; })()", "[1,null,[null]]",
       VTYPE_LIST},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefV8Value> value;
    CefRefPtr<CefV8Exception> exception;
    ASSERT_TRUE(context_->Eval(c.script, "", 1, value, exception)) << c.script;
    CefRefPtr<CefValue> converted = ipc::toCefValue(value);
    EXPECT_EQ(converted->GetType(), c.type) << c.script;
    EXPECT_EQ(json(converted), c.json) << c.script;
  }
  EXPECT_EQ(ipc::toCefValue(nullptr)->GetType(), VTYPE_NULL);
  EXPECT_EQ(logs("contains itself").size(), 2u);
}

TEST_F(IpcHelperTest, DeepNestingIsCutAtTheBoundWithAnErrorLine) {
  struct Case {
    int levels;
    int kept;
  } cases[] = {{ipc::kMaxValueDepth, ipc::kMaxValueDepth},
               {ipc::kMaxValueDepth + 1, ipc::kMaxValueDepth},
               {200000, ipc::kMaxValueDepth}};
  for (const Case& c : cases) {
    const size_t before = logs("nested deeper").size();
    CefRefPtr<CefV8Value> value;
    CefRefPtr<CefV8Exception> exception;
    ASSERT_TRUE(context_->Eval("(() => { let v = {leaf: 1}; for (let i = 1; i < " +
                                   std::to_string(c.levels) + "; ++i) v = [v]; return v; })()",
                               "", 1, value, exception));
    CefRefPtr<CefValue> level = ipc::toCefValue(value);
    int depth = 0;
    while (level->GetType() == VTYPE_LIST || level->GetType() == VTYPE_DICTIONARY) {
      ++depth;
      level = level->GetType() == VTYPE_LIST ? level->GetList()->GetValue(0)
                                             : level->GetDictionary()->GetValue("leaf");
    }
    EXPECT_EQ(depth, c.kept) << c.levels;
    EXPECT_EQ(level->GetType(), c.levels <= ipc::kMaxValueDepth ? VTYPE_INT : VTYPE_NULL)
        << c.levels;
    EXPECT_EQ(logs("nested deeper").size(), before + (c.levels > ipc::kMaxValueDepth ? 1 : 0))
        << c.levels;
  }
}

TEST_F(IpcHelperTest, ListDumpIndentsNestedValues) {
  CefRefPtr<CefValue> parsed = CefParseJSON(R"([1, {"a": {"b": true}}, [2]])", JSON_PARSER_RFC);
  ipc::dumpList(parsed->GetList(), 0);
  ipc::dumpList(nullptr, 1);
  std::vector<std::string> lines;
  std::deque<LogEntry> entries = Logger::snapshot();
  for (size_t i = logStart_; i < entries.size(); ++i)
    lines.push_back(entries[i].text.substr(entries[i].text.find(']') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " [BrowserRendererIpcHelper] List size:  3",
                       " [0] INT:  1",
                       " [1] DICTIONARY:",
                       "   a: DICTIONARY (nested)",
                       "     [BrowserRendererIpcHelper] List size:  1",
                       "     [0] DICTIONARY:",
                       "       b: BOOL:  true",
                       " [2] LIST:",
                       "   [BrowserRendererIpcHelper] List size:  1",
                       "   [0] INT:  2",
                       "   [BrowserRendererIpcHelper] List is null",
                   }));
}

class NoFrameBrowser : public CefBrowser {
 public:
  int GetIdentifier() override { return 1; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool IsLoading() override { return false; }
  void Reload() override {}
  IMPLEMENT_REFCOUNTING(NoFrameBrowser);
};

TEST_F(IpcHelperTest, NothingIsSentWithoutABrowserOrMainFrame) {
  velkor::test::BoundThread ui(TID_UI);  // the browser-process sender's thread
  ipc::sendMessageToRenderer("click", CefListValue::Create(), new NoFrameBrowser);
  ipc::sendMessageToProcess(PID_BROWSER, "paintAlive", CefListValue::Create(), nullptr);
  ipc::sendMessageToBrowser("paintProbe", CefV8ValueList{CefV8Value::CreateBool(true)});
  EXPECT_EQ(logs("sendMessageToRenderer").size(), 1u);
  EXPECT_TRUE(logs("sendMessageToRenderer")[0].starts_with(
      "[BrowserRendererIpcHelper] sendMessageToRenderer click with browser 0x"));
  EXPECT_EQ(logs(" is null"),
            (std::vector<std::string>{"[BrowserRendererIpcHelper] main frame is null",
                                      "[BrowserRendererIpcHelper] browser is null",
                                      "[BrowserRendererIpcHelper] browser is null"}));
  EXPECT_EQ(
      logs("sendMessageToBrowser"),
      (std::vector<std::string>{"[BrowserRendererIpcHelper] sendMessageToBrowser paintProbe"}));
}

}  // namespace
