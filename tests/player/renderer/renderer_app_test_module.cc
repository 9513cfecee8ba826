// Web-process module of the renderer application tests: the player's RendererApp with a
// `window.bridgeTest` object next to `cef` (report values to the browser, make requests
// that the browser answers, read this process's log) and a console that records what
// reaches it, installed before the application's own scripts.
#include <string>

#include "common/logger.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/renderer/renderer_module.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/renderer_app.h"
#include "renderer_app_test_shared.h"

namespace {

// Each console.log call becomes one array entry in window.__logged, so a call with two values adds
// one entry holding two elements. The replacement passes nothing on to the console it displaces.
constexpr char kRecordingConsole[] =
    "window.__logged = [];"
    "console.log = function () { window.__logged.push(Array.prototype.slice.call(arguments)); };";

// One handler serves the three page functions and tells them apart by the name each was created
// with.
class TestFunctions : public CefV8Handler {
 public:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    const std::string& n = name.ToString();
    if (n == "report") {
      BrowserRendererIpcHelper::sendMessageToBrowser(renderer_app_test::kReport, arguments);
    } else if (n == "ask") {
      // createRequest fills in the id and returns the value the page receives at once. The id
      // travels with the question, and the browser's answer must carry it back to
      // OnProcessMessageReceived to settle the same request.
      uint64_t id = 0;
      retval = BrowserRendererIpcHelper::createRequest(id);
      CefRefPtr<CefListValue> list = CefListValue::Create();
      // The message list carries the id as an int, and the answer branches cast it back to 64
      // bits, which restores ids up to 2147483647.
      list->SetInt(0, static_cast<int>(id));
      list->SetString(1, arguments.empty() ? "" : arguments[0]->GetStringValue());
      BrowserRendererIpcHelper::sendMessageToBrowser(renderer_app_test::kAsk, list);
    } else if (n == "logs") {
      const std::string needle = arguments.empty() ? "" : arguments[0]->GetStringValue().ToString();
      std::vector<std::string> found;
      for (const LogEntry& entry : Logger::snapshot()) {
        // The text is "pid [LEVEL] message"; the message keeps its leading blank.
        size_t message = entry.text.find(']');
        // The needle is searched in the whole entry, pid and level included, while the page gets
        // only the message. In "7 [INFO]  x" the bracket is at 7, so the copy starts at 9 and
        // gives " x". An empty needle matches any entry that has a bracket.
        if (entry.text.find(needle) != std::string::npos && message != std::string::npos)
          found.push_back(entry.text.substr(message + 2));
      }
      retval = CefV8Value::CreateArray(static_cast<int>(found.size()));
      for (size_t i = 0; i < found.size(); ++i)
        retval->SetValue(static_cast<int>(i), CefV8Value::CreateString(found[i]));
    } else {
      // False tells CEF that the call was not handled.
      return false;
    }
    return true;
  }
  IMPLEMENT_REFCOUNTING(TestFunctions);
};

class TestRendererApp : public RendererApp {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // The recorder goes in ahead of the base class call, because console.log calls made before the
    // replacement would be missing from window.__logged.
    frame->ExecuteJavaScript(kRecordingConsole, frame->GetURL(), 0);
    RendererApp::OnContextCreated(browser, frame, context);
    CefRefPtr<CefV8Value> test = CefV8Value::CreateObject();
    CefRefPtr<TestFunctions> functions = new TestFunctions;
    for (const char* name : {"report", "ask", "logs"})
      test->SetValue(name, CefV8Value::CreateFunction(name, functions), V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bridgeTest", test, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Settles the request opened by "ask". A second argument that is not a string resolves it with
    // nullptr, which is how the browser side answers null.
    if (name == renderer_app_test::kAnswer) {
      BrowserRendererIpcHelper::resolveRequest(static_cast<uint64_t>(args->GetInt(0)),
                                               args->GetType(1) == VTYPE_STRING
                                                   ? CefV8Value::CreateString(args->GetString(1))
                                                   : nullptr);
      return true;
    }
    if (name == renderer_app_test::kRefuse) {
      BrowserRendererIpcHelper::rejectRequest(static_cast<uint64_t>(args->GetInt(0)),
                                              args->GetString(1).ToString());
      return true;
    }
    // Only the two test messages are consumed here; any other message still reaches the
    // application's own handling.
    return RendererApp::OnProcessMessageReceived(browser, frame, sourceProcess, message);
  }
};

}  // namespace

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  return new TestRendererApp;
}
