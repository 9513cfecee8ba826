// Engine start and end in the browser process. GTK's main loop is TID_UI; the IO thread
// is the engine's own. OnContextInitialized is posted, so it runs inside the loop.
#include "engine/browser/cef_initialize.h"

#include <gtk/gtk.h>

#include "engine/browser/engine_context.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_command_line.h"
#include "engine/engine_log.h"
#include "engine/thread_registry.h"
#include "platform/drm_adapters.h"

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) {
  return -1;
}

bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> app,
                   void*) {
  if (engine::EngineContext::get())
    return false;
  engine::setLogSeverity(settings.log_severity);
  int argc = args.argc;
  char** argv = args.argv;
  if (!gtk_init_check(&argc, &argv)) {
    ENGINE_LOG(ERROR) << "[CefInitialize] cannot open the display";
    return false;
  }
  if (!engine::bindThread(TID_UI, g_main_context_default())) {
    ENGINE_LOG(ERROR) << "[CefInitialize] TID_UI is already bound";
    return false;
  }
  engine::startIoThread();

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine()->Copy();
  if (app)
    app->OnBeforeCommandLineProcessing("", commandLine);

  // WebKit's processes inherit this environment. Media pipelines run on many short-lived
  // threads, and with glibc's default each thread may get a malloc arena of its own that
  // keeps what the pipeline freed: a web process that plays clip after clip then grows
  // by megabytes an hour. Two arenas keep the freed memory reusable. A value set from
  // outside stays.
  g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
  // Where GL is drawn in software only, GStreamer's GL video sink runs a GL context of its
  // own on its own thread, sharing textures with the compositor's; Mesa's software
  // rasterizer then now and then reads the other context's lists while they change, and
  // the web process dies while a clip is replaced. Without the GL sink, frames reach the
  // compositor in memory, which costs nothing more when every texture is in memory anyway.
  if (!g_getenv("WEBKIT_GST_DISABLE_GL_SINK") && platform::softwareRenderingOnly()) {
    g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", TRUE);
    ENGINE_LOG(INFO) << "[CefInitialize] GL is drawn in software: video frames reach the "
                        "compositor without GStreamer's GL sink";
  }
  std::string cacheFolder = settings.cache_path.empty() ? settings.root_cache_path.ToString()
                                                        : settings.cache_path.ToString();
  engine::EngineContext::create(app, commandLine, cacheFolder);

  CefPostTask(TID_UI, [] {
    engine::EngineContext* engine = engine::EngineContext::get();
    if (!engine)
      return;
    if (CefRefPtr<CefBrowserProcessHandler> handler = engine->browserProcessHandler())
      handler->OnContextInitialized();
  });
  return true;
}

void CefRunMessageLoop() {
  gtk_main();
}

void CefQuitMessageLoop() {
  // GTK asserts when no loop runs: a quit after the loop has ended (browsers closed by
  // CefShutdown) has nothing to end.
  if (gtk_main_level() == 0)
    return;
  gtk_main_quit();
}

void CefShutdown() {
  CefWindow::closeAllWindows();
  engine::EngineContext::destroy();
  engine::stopIoThread();
  engine::unbindThread(TID_UI);
}
