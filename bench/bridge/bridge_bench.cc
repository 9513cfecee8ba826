// Player bridge benchmark: 2000 sequential promises of a page on "https://player/", each
// a request through BrowserRendererIpcHelper answered by the browser process with
// sendMessageToRenderer (median and p99 round trip), next to a plain JavaScript call and
// an awaited plain promise. The web-process module times the round trips with the
// monotonic clock. Needs a display (DISPLAY).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge_bench_shared.h"
#include "common/logger.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_json.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "support/bench_process.h"

namespace {

constexpr char kPage[] = R"(<script>
function plain(x) { return x + 1; }
(async () => {
  const n = 100000, trips = 2000;
  let sum = 0;
  for (let i = 0; i < 1000; ++i) sum += plain(i);
  let t0 = performance.now();
  for (let i = 0; i < n; ++i) sum += plain(i);
  const plainUs = (performance.now() - t0) * 1000 / n;
  t0 = performance.now();
  for (let i = 0; i < trips; ++i) await Promise.resolve(i);
  const localUs = (performance.now() - t0) * 1000 / trips;
  for (let i = 0; i < 100; ++i) await bench.ask();
  bench.reset();
  for (let i = 0; i <= trips; ++i) await bench.ask();
  bench.report(JSON.stringify({plainUs, localUs, sum}));
})();
</script>)";

class BenchClient : public CefClient, public CefRequestHandler, public CefResourceRequestHandler {
 public:
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                 CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>,
                                                                 bool,
                                                                 bool,
                                                                 const CefString&,
                                                                 bool&) override {
    return this;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest>) override {
    return new CefStreamResourceHandler(
        "text/html", CefStreamReader::CreateForData(const_cast<char*>(kPage), sizeof kPage - 1));
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame>,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    if (name == bridge_bench::kAsk) {
      CefRefPtr<CefListValue> answer = CefListValue::Create();
      answer->SetInt(0, message->GetArgumentList()->GetInt(0));
      BrowserRendererIpcHelper::sendMessageToRenderer(bridge_bench::kAnswer, answer, browser);
      return true;
    }
    if (name == bridge_bench::kReport) {
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      report = args->GetString(0).ToString();
      trips = args->GetInt(1);
      medianUs = args->GetDouble(2);
      p99Us = args->GetDouble(3);
      done = true;
      return true;
    }
    return false;
  }
  bool done = false;
  std::string report;
  int trips = 0;
  double medianUs = -1;
  double p99Us = -1;
  IMPLEMENT_REFCOUNTING(BenchClient);
};

class BenchApp : public CefApp {
  IMPLEMENT_REFCOUNTING(BenchApp);
};

double number(CefRefPtr<CefDictionaryValue> d, const char* key) {
  return d && d->HasKey(key) ? d->GetDouble(key) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // HOME of its own, inherited by the web processes.
  const std::filesystem::path work = bench::makeWorkFolder("player-bridge");
  CefMainArgs args(argc, argv);
  CefRefPtr<CefApp> app = new BenchApp;
  CefSettings settings;
  settings.log_severity = LOGSEVERITY_WARNING;
  if (CefExecuteProcess(args, app, nullptr) >= 0 || !CefInitialize(args, settings, app, nullptr)) {
    std::fprintf(stderr, "bench_player_bridge: the engine did not start (is DISPLAY set?)\n");
    return 1;
  }
  CefRefPtr<BenchClient> client = new BenchClient;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  engine::createBrowser(client, "https://player/index.html", GTK_CONTAINER(window));
  gtk_widget_show_all(window);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!client->done && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(window);
  CefShutdown();
  std::filesystem::remove_all(work);
  if (!client->done) {
    std::fprintf(stderr, "bench_player_bridge: no result within 120 s\n");
    return 1;
  }
  CefRefPtr<CefValue> parsed = CefParseJSON(client->report, JSON_PARSER_RFC);
  CefRefPtr<CefDictionaryValue> r = parsed ? parsed->GetDictionary() : nullptr;
  const double medianMs = client->medianUs / 1000;
  std::printf(
      "plain JavaScript call: %.4f us/call; awaited plain JavaScript promise: %.4f us "
      "each (page clock, averaged)\n",
      number(r, "plainUs"), number(r, "localUs"));
  std::printf(
      "promise answered by the browser process through the request table, %d in "
      "sequence: median %.3f ms, p99 %.3f ms; target: median under 1 ms: %s\n",
      client->trips, medianMs, client->p99Us / 1000,
      client->trips > 0 && medianMs < 1 ? "met" : "NOT met");
  return 0;
}
