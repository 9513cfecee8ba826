// Test helpers for the internal origins over real WebKit and curl.
#include "support/origin_test_support.h"

#include <gtk/gtk.h>

#include <chrono>

#include "engine/thread_registry.h"

namespace velkor::test {

void startEngineThreads() {
  static bool started = false;
  if (started)
    return;
  started = true;
  gtk_init(nullptr, nullptr);
  engine::bindThread(TID_UI, g_main_context_default());
  engine::startIoThread();
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(500);
  }
  return true;
}

WebPage::WebPage(engine::InternalOriginProxy& proxy, const std::filesystem::path& dataDir)
    : WebPage(&proxy, dataDir) {}

WebPage::WebPage(const std::filesystem::path& dataDir) : WebPage(nullptr, dataDir) {}

WebPage::WebPage(engine::InternalOriginProxy* proxy, const std::filesystem::path& dataDir) {
  std::string data = (dataDir / "data").string();
  std::string cache = (dataDir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (proxy)
    proxy->install(context_);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  g_object_ref_sink(view_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

WebPage::~WebPage() {
  gtk_widget_destroy(window_);
  g_object_unref(view_);
  g_object_unref(context_);
  // Let WebKit finish tearing down its processes' connections.
  runUntil([] { return false; }, 50);
}

namespace {

struct LoadState {
  bool done = false;
  std::string error;
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED)
    static_cast<LoadState*>(data)->done = true;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* state = static_cast<LoadState*>(data);
  state->error = error->message;
  if (state->error.empty())
    state->error = "load failed";
  return FALSE;
}

struct RunState {
  bool done = false;
  std::string result;
};

void onRunFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<RunState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    state->result = std::string("error: ") + error->message;
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    state->result = text ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  state->done = true;
}

}  // namespace

std::string WebPage::load(const std::string& url) {
  LoadState state;
  gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), &state);
  gulong failed = g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), &state);
  webkit_web_view_load_uri(view_, url.c_str());
  bool finished = runUntil([&] { return state.done; }, 30000);
  g_signal_handler_disconnect(view_, changed);
  g_signal_handler_disconnect(view_, failed);
  if (!finished)
    return "timed out";
  return state.error;
}

std::string WebPage::run(const std::string& body, int timeoutMs) {
  RunState state;
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, onRunFinished, &state);
  if (!runUntil([&] { return state.done; }, timeoutMs))
    return "timed out";
  return state.result;
}

CurlResult runCurl(const std::vector<std::string>& args, int uid) {
  std::vector<std::string> argv;
  if (uid >= 0) {
    argv = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
            "--clear-groups", "--"};
  }
  argv.push_back("curl");
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  CurlResult result;
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  // The caller's main loop keeps running meanwhile only on other threads; the proxy
  // serves on the engine's IO thread, so a blocking run is fine.
  if (!g_spawn_sync(nullptr, cargv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &status, &error)) {
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velkor::test
