// Web-process module of the bridge tests: builds `window.bridge` in every context and
// reports what the engine does (contexts, messages, calls) to the browser side and to an
// event file named by a switch.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bridge_test_shared.h"
#include "engine/cef_app.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/renderer/renderer_module.h"

namespace {

// Stays empty until engineCreateRendererApp fills it from the command line; while it is empty,
// logEvent writes nothing.
std::string g_logPath;

void logEvent(const std::string& line) {
  if (g_logPath.empty())
    return;
  // Append mode keeps earlier lines, and the stream's destructor flushes and closes the file
  // before returning, so a reader sees each line at once.
  std::ofstream out(g_logPath, std::ios::app);
  out << line << "\n";
}

// Always goes through the main frame, even when a subframe's context is the caller, so a payload
// must identify its frame where that matters. A null browser or missing main frame drops the
// message silently.
void send(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  if (browser && browser->GetMainFrame())
    browser->GetMainFrame()->SendProcessMessage(PID_BROWSER, message);
}

// The value as the engine's V8 API sees it.
std::string describe(CefRefPtr<CefV8Value> v) {
  if (!v)
    return "none";
  if (v->IsUndefined())
    return "undefined";
  if (v->IsNull())
    return "null";
  if (v->IsBool())
    return v->GetBoolValue() ? "bool:true" : "bool:false";
  // The order of the number tests matters because V8's number kinds overlap: 5 also passes the
  // later tests. It yields "int:5", 4294967295 is too big for int32 and yields "uint:4294967295",
  // and 0.5 falls through to the double case.
  if (v->IsInt())
    return "int:" + std::to_string(v->GetIntValue());
  if (v->IsUInt())
    return "uint:" + std::to_string(v->GetUIntValue());
  if (v->IsDouble()) {
    char text[32];
    std::snprintf(text, sizeof text, "double:%g", v->GetDoubleValue());
    return text;
  }
  if (v->IsString())
    return "string:" + v->GetStringValue().ToString();
  // Functions, arrays and promises are objects too, so these narrower tests must stay ahead of
  // IsObject.
  if (v->IsFunction())
    return "function:" + v->GetFunctionName().ToString();
  if (v->IsArray()) {
    std::string out = "array[";
    // An index that was never set reads as undefined, so the list made by `build` comes out as
    // "array[uint:4294967295,undefined,null]".
    for (int i = 0; i < v->GetArrayLength(); ++i)
      out += (i ? "," : "") + describe(v->GetValue(i));
    return out + "]";
  }
  if (v->IsPromise())
    return "promise";
  if (v->IsObject()) {
    std::vector<CefString> keys;
    v->GetKeys(keys);
    std::string out = "object{";
    for (size_t i = 0; i < keys.size(); ++i)
      out += (i ? "," : "") + keys[i].ToString() + "=" + describe(v->GetValue(keys[i]));
    return out + "}";
  }
  return v->IsValid() ? "other" : "invalid";
}

// A promise that `ask` handed to script, with the context it belongs to. The answer arrives in a
// message callback, so that context has to be entered again before the promise is settled.
struct Pending {
  CefRefPtr<CefV8Value> promise;
  CefRefPtr<CefV8Context> context;
};

// Shared by the contexts of every browser in this process. It has no lock: the V8 callbacks, the
// message callback and the task posted to TID_RENDERER all run on the renderer's main thread.
struct State {
  int nextId = 0;
  // Keyed by the id sent with kAsk. An entry leaves when its answer or refusal arrives or when its
  // context is released, whichever comes first.
  std::map<int, Pending> pending;
  CefRefPtr<CefV8Value> kept;
  CefRefPtr<CefV8Context> keptContext;
  std::map<int, int> loads;  // contexts created per browser (main frames)
};

State& state() {
  static State s;
  return s;
}

// Implements all the bridge functions, choosing by the name each was created with. The object
// holds no data of its own, so one instance can back a whole bridge.
class BridgeHandler : public CefV8Handler {
 public:
  // Returning true means the call was handled: a non-empty `exception` is thrown into script,
  // otherwise `retval` is the result, and script gets undefined if neither is set.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& args,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    const std::string& n = name.ToString();
    if (n == "twice") {
      if (args.size() != 1 || !args[0]->IsInt()) {
        exception = "twice needs an integer";
        return true;
      }
      retval = CefV8Value::CreateInt(args[0]->GetIntValue() * 2);
    } else if (n == "fail") {
      exception = args.empty() ? CefString("no text") : args[0]->GetStringValue();
    } else if (n == "self") {
      // `object` is the receiver of the call, so bridge.self() gives back the bridge object
      // itself.
      retval = object;
    } else if (n == "loadCount") {
      retval = CefV8Value::CreateInt(state().loads[browser->GetIdentifier()]);
    } else if (n == "ask") {
      int id = state().nextId++;
      retval = CefV8Value::CreatePromise();
      // Stored before the message is sent, so an answer carrying this id finds its entry.
      state().pending[id] = {retval, context};
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge_test::kAsk);
      message->GetArgumentList()->SetInt(0, id);
      message->GetArgumentList()->SetString(1, args.empty() ? "" : args[0]->GetStringValue());
      send(browser, message);
    } else if (n == "keep") {
      // Calling `keep` without arguments clears the kept value.
      state().kept = args.empty() ? nullptr : args[0];
      state().keptContext = context;
    } else if (n == "later") {
      int delay = args.size() > 0 ? args[0]->GetIntValue() : 0;
      CefString value = args.size() > 1 ? args[1]->GetStringValue() : CefString();
      // The lambda copies the text because the call's arguments are gone when it runs. The kept
      // function is looked up only then, so a `keep` made during the delay decides which function
      // is called.
      CefPostDelayedTask(
          TID_RENDERER,
          [value] {
            State& s = state();
            if (s.kept && s.kept->IsFunction())
              s.kept->ExecuteFunctionWithContext(s.keptContext, nullptr,
                                                 {CefV8Value::CreateString(value)});
          },
          delay);
    } else if (n == "fireKept") {
      State& s = state();
      bool valid = s.kept && s.kept->IsValid();
      // Runs the kept function in the calling context, whereas `later` uses the context it was
      // kept in. A null result, as when the function throws, shows up as ran=false.
      CefRefPtr<CefV8Value> result =
          s.kept ? s.kept->ExecuteFunctionWithContext(context, nullptr, args) : nullptr;
      retval = CefV8Value::CreateObject();
      retval->SetValue("valid", CefV8Value::CreateBool(valid), V8_PROPERTY_ATTRIBUTE_NONE);
      retval->SetValue("ran", CefV8Value::CreateBool(result != nullptr),
                       V8_PROPERTY_ATTRIBUTE_NONE);
    } else if (n == "loading") {
      retval = CefV8Value::CreateBool(browser->IsLoading());
    } else if (n == "describe") {
      retval = CefV8Value::CreateString(args.empty() ? "" : describe(args[0]));
    } else if (n == "build") {
      CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(3);
      list->SetValue(0, CefV8Value::CreateUInt(4294967295u));
      list->SetValue(2, CefV8Value::CreateNull());
      retval = CefV8Value::CreateObject(nullptr, nullptr);
      retval->SetValue("list", list, V8_PROPERTY_ATTRIBUTE_NONE);
      retval->SetValue("readOnly", CefV8Value::CreateDouble(0.5), V8_PROPERTY_ATTRIBUTE_READONLY);
      // DONTENUM keeps this property out of key enumeration, so `describe` does not list it,
      // though script can still read it by name.
      retval->SetValue("hidden", CefV8Value::CreateBool(false), V8_PROPERTY_ATTRIBUTE_DONTENUM);
      retval->SetValue("fixed", CefV8Value::CreateString("f"), V8_PROPERTY_ATTRIBUTE_DONTDELETE);
      retval->SetValue("gone", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE);
      // Presence is read before and after the deletion, so a successful delete gives "had deleted
      // absent".
      bool had = retval->HasValue("gone");
      bool deleted = retval->DeleteValue("gone");
      retval->SetValue("edits",
                       CefV8Value::CreateString(std::string(had ? "had" : "lacked") +
                                                (deleted ? " deleted " : " kept ") +
                                                (retval->HasValue("gone") ? "present" : "absent")),
                       V8_PROPERTY_ATTRIBUTE_NONE);
    } else if (n == "callWith") {
      // The first argument is the function and the second its receiver: callWith(f, o, 1, 2) calls
      // f with `this` set to o and the arguments 1 and 2.
      CefV8ValueList rest(args.begin() + 2, args.end());
      CefRefPtr<CefV8Value> result = args[0]->ExecuteFunction(args[1], rest);
      retval = result ? result : CefV8Value::CreateString("threw");
    } else if (n == "evalHere") {
      CefRefPtr<CefV8Value> result;
      CefRefPtr<CefV8Exception> thrown;
      // `result` is filled on success and `thrown` on failure, so each is read only in its own
      // branch. Numbering starts at 1, so an error on the first line of the text ends in "at
      // eval.js:1".
      if (context->Eval(args[0]->GetStringValue(), "eval.js", 1, result, thrown))
        retval = CefV8Value::CreateString("ok " + describe(result));
      else
        retval = CefV8Value::CreateString("exception " + thrown->GetMessage().ToString() + " at " +
                                          thrown->GetScriptResourceName().ToString() + ":" +
                                          std::to_string(thrown->GetLineNumber()));
    } else if (n == "contexts") {
      CefRefPtr<CefV8Context> entered = CefV8Context::GetEnteredContext();
      // With a global `marker` of "a", a plain call from a main frame gives "in same main browser
      // string:a"; without a marker the last part is "undefined".
      std::string out = std::string(CefV8Context::InContext() ? "in" : "out") +
                        (entered && entered->IsSame(context) ? " same" : " other") +
                        (context->GetFrame()->IsMain() ? " main" : " sub") +
                        (context->GetBrowser()->IsSame(browser) ? " browser" : " stranger") + " " +
                        describe(context->GetGlobal()->GetValue("marker"));
      retval = CefV8Value::CreateString(out);
    } else if (n == "report") {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge_test::kReport);
      message->GetArgumentList()->SetString(0, args.empty() ? "" : args[0]->GetStringValue());
      send(browser, message);
    } else if (n == "types") {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge_test::kTypes);
      CefRefPtr<CefListValue> sample = bridge_test::sampleList();
      for (size_t i = 0; i < sample->GetSize(); ++i)
        message->GetArgumentList()->SetValue(i, sample->GetValue(i));
      send(browser, message);
    } else {
      // False tells the engine that no function of this name was handled here.
      return false;
    }
    return true;
  }

  IMPLEMENT_REFCOUNTING(BridgeHandler);
};

class TestRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // Counted before the page's scripts run, so `loadCount` in a browser's first main-frame
    // context returns 1. Subframes do not add to it.
    if (frame->IsMain())
      ++state().loads[browser->GetIdentifier()];
    CefRefPtr<CefV8Value> bridge = CefV8Value::CreateObject();
    CefRefPtr<CefV8Handler> handler = new BridgeHandler;
    for (const char* name :
         {"twice", "fail", "self", "loadCount", "ask", "keep", "later", "fireKept", "report",
          "types", "describe", "build", "callWith", "evalHere", "contexts", "loading"}) {
      // The name serves both as the property key and as the function name that Execute receives
      // and compares.
      bridge->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    context->GetGlobal()->SetValue("bridge", bridge, V8_PROPERTY_ATTRIBUTE_NONE);
    lifecycle("created", browser, frame);
  }

  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    lifecycle("released", browser, frame);
    // Promises still waiting in the released context are rejected inside it.
    int rejected = 0;
    // erase returns the next entry, so the iterator is advanced by hand only for entries of other
    // contexts. A matching entry is removed even if its context can no longer be entered.
    for (auto it = state().pending.begin(); it != state().pending.end();) {
      if (!it->second.context->IsSame(context)) {
        ++it;
        continue;
      }
      if (context->IsValid() && context->Enter()) {
        rejected += it->second.promise->RejectPromise("context-released") ? 1 : 0;
        context->Exit();
      }
      it = state().pending.erase(it);
    }
    if (rejected) {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge_test::kReport);
      message->GetArgumentList()->SetString(0, "rejected " + std::to_string(rejected));
      send(browser, message);
    }
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == bridge_test::kAnswer || name == bridge_test::kRefuse) {
      auto it = state().pending.find(args->GetInt(0));
      // The promise was already settled or was dropped with its context, so a late answer is
      // ignored but still counts as handled.
      if (it == state().pending.end())
        return true;
      // Copied out and erased first, because settling can run script that calls `ask` and changes
      // the map. The copy keeps the promise and context alive meanwhile.
      Pending pending = it->second;
      state().pending.erase(it);
      if (!pending.context->Enter())
        return true;
      if (name == bridge_test::kAnswer)
        pending.promise->ResolvePromise(CefV8Value::CreateString(args->GetString(1)));
      else
        pending.promise->RejectPromise(args->GetString(1));
      pending.context->Exit();
      return true;
    }
    if (name == bridge_test::kTypes) {
      CefRefPtr<CefProcessMessage> back = CefProcessMessage::Create(bridge_test::kTypesBack);
      // Compares the received list with a freshly built sample, so true means the values came
      // through with types and order intact.
      back->GetArgumentList()->SetBool(0, args->IsEqual(bridge_test::sampleList()));
      send(browser, back);
      return true;
    }
    return false;
  }

 private:
  // Records one event twice, as a log line and as a kLifecycle message. The receiver reads the
  // message's arguments by index, so their positions must match on both sides.
  void lifecycle(const char* event, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    std::string line = std::string(event) + " " + std::to_string(browser->GetIdentifier()) + " " +
                       (frame->IsMain() ? "main" : "sub") + " " + frame->GetURL().ToString();
    logEvent(line);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(bridge_test::kLifecycle);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, event);
    args->SetInt(1, browser->GetIdentifier());
    // Sent as text because the argument list has no setter for 64-bit integers.
    args->SetString(2, std::to_string(frame->GetIdentifier()));
    args->SetBool(3, frame->IsMain());
    args->SetString(4, frame->GetURL());
    args->SetInt(5, static_cast<int>(getpid()));
    args->SetString(6, frame->GetName());
    send(browser, message);
  }

  IMPLEMENT_REFCOUNTING(TestRendererApp);
};

}  // namespace

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  // Must be set before the first logEvent call, or the start line is lost.
  g_logPath = commandLine->GetSwitchValue(bridge_test::kLogSwitch).ToString();
  logEvent("start type=" + commandLine->GetSwitchValue("type").ToString());
  return new TestRendererApp;
}
