// File store benchmark: cef.fs.exists 100000 times from a page on "https://player/"
// (an existing file two folders down and a missing one), next to a plain JavaScript
// call, timed by the page. The campaigns folder lives in a temporary data folder of the
// benchmark's own. Needs a display (DISPLAY).
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge_bench_shared.h"
#include "common/path.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_json.h"
#include "support/bench_process.h"

namespace {

constexpr char kPage[] = R"(<script>
function plain(x) { return x.length > 3; }
const n = 100000;
let hits = 0;
for (let i = 0; i < 2000; ++i) hits += cef.fs.exists('media/day/a.jpg') ? 1 : 0;
let t0 = performance.now();
for (let i = 0; i < n; ++i) hits += plain('media/day/a.jpg') ? 1 : 0;
const plainUs = (performance.now() - t0) * 1000 / n;
t0 = performance.now();
for (let i = 0; i < n; ++i) hits += cef.fs.exists('media/day/a.jpg') ? 1 : 0;
const existsUs = (performance.now() - t0) * 1000 / n;
t0 = performance.now();
for (let i = 0; i < n; ++i) hits += cef.fs.exists('media/day/missing.jpg') ? 1 : 0;
const missingUs = (performance.now() - t0) * 1000 / n;
bench.report(JSON.stringify({plainUs, existsUs, missingUs, hits}));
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
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>,
                                CefRefPtr<CefFrame>,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName().ToString() != bridge_bench::kReport)
      return false;
    report = message->GetArgumentList()->GetString(0).ToString();
    done = true;
    return true;
  }
  bool done = false;
  std::string report;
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
  // The benchmark's own HOME (data and settings folders), inherited by the web processes.
  const std::filesystem::path folder = bench::makeWorkFolder("fs-exists");
  std::filesystem::path media = Path::getCampaignsFolderPath() / "media" / "day";
  std::filesystem::create_directories(media);
  std::ofstream(media / "a.jpg") << "jpeg";

  CefMainArgs args(argc, argv);
  CefRefPtr<CefApp> app = new BenchApp;
  CefSettings settings;
  settings.log_severity = LOGSEVERITY_WARNING;
  if (CefExecuteProcess(args, app, nullptr) >= 0 || !CefInitialize(args, settings, app, nullptr)) {
    std::fprintf(stderr, "bench_fs_exists: the engine did not start (is DISPLAY set?)\n");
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
  std::filesystem::remove_all(folder);
  if (!client->done) {
    std::fprintf(stderr, "bench_fs_exists: no result within 120 s\n");
    return 1;
  }
  CefRefPtr<CefValue> parsed = CefParseJSON(client->report, JSON_PARSER_RFC);
  CefRefPtr<CefDictionaryValue> r = parsed ? parsed->GetDictionary() : nullptr;
  const double existsUs = number(r, "existsUs");
  const double missingUs = number(r, "missingUs");
  // Every call on the existing file must have found it (2000 warm-up + 100000 + 100000 plain).
  const bool found = number(r, "hits") == 202000;
  std::printf("plain JavaScript call: %.4f us/call\n", number(r, "plainUs"));
  std::printf(
      "cef.fs.exists, 100000 calls: %.3f us/call (existing file), %.3f us/call "
      "(missing file)%s; target: under 20 us per call: %s\n",
      existsUs, missingUs, found ? "" : " (WRONG RESULTS)",
      found && existsUs >= 0 && existsUs < 20 && missingUs < 20 ? "met" : "NOT met");
  return found ? 0 : 1;
}
