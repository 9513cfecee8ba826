// Web-process module of the bridge benchmark: `window.bench` with a synchronous native
// function and a promise that the browser process answers; the round trips are timed
// here, from the call until the page's continuation marks it.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/cef_app.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/renderer/renderer_module.h"

namespace {

using Clock = std::chrono::steady_clock;

// What it takes to settle a promise later, from a message callback that runs outside the script
// call that made it.
struct Pending {
  CefRefPtr<CefV8Value> promise;
  CefRefPtr<CefV8Context> context;
  Clock::time_point start;
};

// Keyed by the id the page passed to `ask`; an entry lives from the call until its answer arrives,
// so ids must not repeat while a promise is open.
std::map<int, Pending> g_pending;
// Kept apart from g_pending because `mark` needs the start time after the answer has already
// erased the pending entry.
std::map<int, Clock::time_point> g_started;
std::vector<double> g_roundTrips;  // microseconds

void send(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  browser->GetMainFrame()->SendProcessMessage(PID_BROWSER, message);
}

class BenchHandler : public CefV8Handler {
 public:
  // One handler serves all four functions and tells them apart by name. `mark` and `report` leave
  // `retval` unset, so the page gets undefined from them.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& args,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    const std::string& n = name.ToString();
    if (n == "native") {
      // Adds one like the page's plain function, so both loops do the same work: 7 gives 8.
      // Without an argument the result is 0, not 1.
      retval = CefV8Value::CreateInt(args.empty() ? 0 : args[0]->GetIntValue() + 1);
    } else if (n == "ask") {
      // The promise can only be resolved inside its own context, so that is remembered here while
      // it is current.
      CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
      int id = args[0]->GetIntValue();
      retval = CefV8Value::CreatePromise();
      g_started[id] = Clock::now();
      // Stored before the message is sent, so the answer is sure to find its entry.
      g_pending[id] = {retval, context, Clock::now()};
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ask");
      message->GetArgumentList()->SetInt(0, id);
      send(context->GetBrowser(), message);
    } else if (n == "mark") {
      int id = args[0]->GetIntValue();
      // Expects an earlier `ask` with the same id. The time covers both messages, the resolving of
      // the promise and the page's resumption after `await`.
      std::chrono::duration<double, std::micro> spent = Clock::now() - g_started[id];
      g_roundTrips.push_back(spent.count());
    } else if (n == "report") {
      // The two percentiles below are read by position, which needs ascending order.
      std::sort(g_roundTrips.begin(), g_roundTrips.end());
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("report");
      CefRefPtr<CefListValue> list = message->GetArgumentList();
      list->SetString(0, args[0]->GetStringValue());
      size_t count = g_roundTrips.size();
      list->SetInt(1, static_cast<int>(count));
      // With 2000 samples this is index 1000, the upper of the two middle values, and the 99th
      // percentile is index 2000 * 99 / 100 = 1980. Without samples both are sent as 0.
      list->SetDouble(2, count ? g_roundTrips[count / 2] : 0);
      list->SetDouble(3, count ? g_roundTrips[std::min(count - 1, count * 99 / 100)] : 0);
      send(CefV8Context::GetCurrentContext()->GetBrowser(), message);
    } else {
      return false;
    }
    return true;
  }
  IMPLEMENT_REFCOUNTING(BenchHandler);
};

class BenchRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // Runs as a script context is created, so `bench` is in place before the page's own script uses
  // it.
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    CefRefPtr<CefV8Value> bench = CefV8Value::CreateObject();
    CefRefPtr<CefV8Handler> handler = new BenchHandler;
    // These names are also what Execute compares against; a name added here needs a branch there.
    for (const char* name : {"native", "ask", "mark", "report"})
      bench->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bench", bench, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != CefString("answer"))
      return false;
    auto it = g_pending.find(message->GetArgumentList()->GetInt(0));
    // An answer without a waiting promise is still ours, so it is consumed and ignored.
    if (it == g_pending.end())
      return true;
    // Copied first, because erasing the entry drops the map's references to the promise and
    // context.
    Pending pending = it->second;
    g_pending.erase(it);
    // There is no current context in this callback, so the saved one is entered around the
    // resolving.
    pending.context->Enter();
    pending.promise->ResolvePromise(CefV8Value::CreateInt(message->GetArgumentList()->GetInt(0)));
    pending.context->Exit();
    return true;
  }

  IMPLEMENT_REFCOUNTING(BenchRendererApp);
};

}  // namespace

// Stands outside the unnamed namespace so that it has external linkage and can be called from
// other code.
CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine>) {
  return new BenchRendererApp;
}
