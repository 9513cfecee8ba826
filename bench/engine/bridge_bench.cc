// Script-bridge benchmark: a synchronous native function called 100000 times from page
// script next to a plain JavaScript function, and 2000 sequential promises answered by
// the browser process (median and p99 round trip). Needs a display (DISPLAY).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "support/bench_process.h"

namespace {

// Each function first runs 1000 untimed times, so the timed loops start on code that has already
// run. All results go into `sum`, which is reported, so the calls have a use. The second part
// awaits each `ask` before the next, so only one promise is open at a time, and `mark` runs as the
// first step of the continuation.
constexpr char kPage[] = R"(<script>
function plain(x) { return x + 1; }
(async () => {
  const n = 100000;
  let sum = 0;
  for (let i = 0; i < 1000; ++i) { sum += plain(i); sum += bench.native(i); }
  let t0 = performance.now();
  for (let i = 0; i < n; ++i) sum += plain(i);
  const plainMs = performance.now() - t0;
  t0 = performance.now();
  for (let i = 0; i < n; ++i) sum += bench.native(i);
  const nativeMs = performance.now() - t0;
  for (let i = 0; i < 2000; ++i) { await bench.ask(i); bench.mark(i); }
  bench.report(JSON.stringify({n, plainMs, nativeMs, sum}));
})();
</script>)";

class BenchClient : public CefClient {
 public:
  // Answers the page's `ask` messages and stores its final `report`; returning true marks a
  // message as handled, and other names are left to the caller.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString("ask")) {
      CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("answer");
      // The id goes back unchanged, because the web process uses it to find the promise to
      // resolve.
      answer->GetArgumentList()->SetInt(0, message->GetArgumentList()->GetInt(0));
      frame->SendProcessMessage(PID_RENDERER, answer);
      return true;
    }
    if (message->GetName() == CefString("report")) {
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      // The argument order is shared with the sender: 0 the page's JSON, 1 the number of round
      // trips, 2 the median, 3 the 99th percentile, both in microseconds. Change both sides
      // together.
      report = args->GetString(0).ToString();
      roundTrips = args->GetInt(1);
      medianUs = args->GetDouble(2);
      p99Us = args->GetDouble(3);
      // Set after the results, since main stops waiting once it sees this.
      done = true;
      return true;
    }
    return false;
  }
  bool done = false;
  std::string report;
  int roundTrips = 0;
  double medianUs = 0;
  double p99Us = 0;
  IMPLEMENT_REFCOUNTING(BenchClient);
};

class BenchApp : public CefApp {
  IMPLEMENT_REFCOUNTING(BenchApp);
};

double jsonNumber(const std::string& json, const std::string& key) {
  // Relies on JSON.stringify writing no space after the colon. The 3 skips two quotes and the
  // colon: in {"n":100000,...} the match is at 1, so parsing starts at 1 + 1 + 3 = 5, and stod
  // stops at the comma. A missing key gives -1.
  size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

}  // namespace

int main(int argc, char** argv) {
  // HOME of its own, inherited by the web processes.
  const std::filesystem::path work = bench::makeWorkFolder("engine-bridge");
  CefMainArgs args(argc, argv);
  CefRefPtr<CefApp> app = new BenchApp;
  CefSettings settings;
  settings.log_severity = LOGSEVERITY_WARNING;
  // CefInitialize runs only if CefExecuteProcess returned a negative value, which in CEF means
  // that this is the browser process.
  if (CefExecuteProcess(args, app, nullptr) >= 0 || !CefInitialize(args, settings, app, nullptr)) {
    std::fprintf(stderr, "bridge_bench: the engine did not start (is DISPLAY set?)\n");
    return 1;
  }
  CefRefPtr<BenchClient> client = new BenchClient;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Spaces, line breaks and markup must be escaped to survive in a data URL. The result is
  // allocated by GLib, hence the g_free once the URL string has been built from it.
  char* escaped = g_uri_escape_string(kPage, nullptr, FALSE);
  engine::createBrowser(client, std::string("data:text/html,") + escaped, GTK_CONTAINER(window));
  g_free(escaped);
  gtk_widget_show_all(window);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // TRUE lets each turn sleep until an event is ready instead of spinning; the flag and the
  // deadline are tested between turns.
  while (!client->done && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, TRUE);
  // The window holds the browser, so it goes before the engine shuts down. `client` keeps its own
  // reference, so the results stay readable afterwards.
  gtk_widget_destroy(window);
  CefShutdown();
  std::filesystem::remove_all(work);
  if (!client->done) {
    std::fprintf(stderr, "bridge_bench: no result within 120 s\n");
    return 1;
  }
  double n = jsonNumber(client->report, "n");
  // Milliseconds for all calls become microseconds per call: 250 ms over 100000 calls is 250 *
  // 1000 / 100000 = 2.5.
  double plainUs = jsonNumber(client->report, "plainMs") * 1000 / n;
  double nativeUs = jsonNumber(client->report, "nativeMs") * 1000 / n;
  std::printf(
      "synchronous call, %.0f calls: native %.3f us/call, plain JavaScript %.3f us/call "
      "(ratio %.1f); target: native under 5 us/call: %s\n",
      n, nativeUs, plainUs, plainUs > 0 ? nativeUs / plainUs : 0.0,
      nativeUs < 5 ? "met" : "NOT met");
  std::printf(
      "promise answered by the browser process, %d in sequence: median %.3f ms, "
      "p99 %.3f ms; target: median under 0.5 ms: %s\n",
      client->roundTrips, client->medianUs / 1000, client->p99Us / 1000,
      client->medianUs < 500 ? "met" : "NOT met");
  // A missed target is only printed; the exit code tells whether the measurement finished.
  return 0;
}
