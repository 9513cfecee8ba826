// Web-process module of the player bridge benchmark: the player's RendererApp, plus a
// `bench` object whose ask() is a request through BrowserRendererIpcHelper that the
// browser process answers, and report() that sends the result. The page's clock is
// coarse, so each round trip is timed here: from one ask to the next, which the page
// makes as soon as the previous promise has settled.
#include <glib.h>

#include <algorithm>
#include <vector>

#include "bridge_bench_shared.h"
#include "engine/renderer/renderer_module.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/renderer_app.h"

namespace {

class BenchFunctions : public CefV8Handler {
 public:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    if (name == CefString("ask")) {
      askTimes_.push_back(g_get_monotonic_time());
      uint64_t id = 0;
      retval = BrowserRendererIpcHelper::createRequest(id);
      CefRefPtr<CefListValue> list = CefListValue::Create();
      list->SetInt(0, static_cast<int>(id));
      BrowserRendererIpcHelper::sendMessageToBrowser(bridge_bench::kAsk, list);
      return true;
    }
    if (name == CefString("reset")) {
      askTimes_.clear();
      return true;
    }
    if (name == CefString("report")) {
      // The last ask only ends the last measured round trip.
      std::vector<int64_t> trips;
      for (size_t i = 1; i < askTimes_.size(); ++i)
        trips.push_back(askTimes_[i] - askTimes_[i - 1]);
      std::sort(trips.begin(), trips.end());
      CefRefPtr<CefListValue> list = CefListValue::Create();
      list->SetString(0, arguments.empty() ? "" : arguments[0]->GetStringValue());
      list->SetInt(1, static_cast<int>(trips.size()));
      list->SetDouble(2, trips.empty() ? -1 : static_cast<double>(trips[trips.size() / 2]));
      list->SetDouble(3, trips.empty() ? -1 : static_cast<double>(trips[trips.size() * 99 / 100]));
      BrowserRendererIpcHelper::sendMessageToBrowser(bridge_bench::kReport, list);
      return true;
    }
    return false;
  }

 private:
  std::vector<int64_t> askTimes_;  // monotonic microseconds of each ask
  IMPLEMENT_REFCOUNTING(BenchFunctions);
};

class BenchRendererApp : public RendererApp {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    RendererApp::OnContextCreated(browser, frame, context);
    CefRefPtr<CefV8Value> bench = CefV8Value::CreateObject();
    CefRefPtr<BenchFunctions> functions = new BenchFunctions;
    for (const char* name : {"ask", "reset", "report"})
      bench->SetValue(name, CefV8Value::CreateFunction(name, functions),
                      V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bench", bench, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString(bridge_bench::kAnswer)) {
      BrowserRendererIpcHelper::resolveRequest(
          static_cast<uint64_t>(message->GetArgumentList()->GetInt(0)), nullptr);
      return true;
    }
    return RendererApp::OnProcessMessageReceived(browser, frame, sourceProcess, message);
  }
};

}  // namespace

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  return new BenchRendererApp;
}
