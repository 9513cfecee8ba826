// The web-process entry point that WebKit calls in the program's module: binds
// TID_RENDERER to the web process's main loop, rebuilds the command line that the
// browser process sent, asks the module for its application object and starts the
// engine's page tracking.
#include <signal.h>
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "engine/cef_command_line.h"
#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/renderer/render_process.h"
#include "engine/renderer/renderer_module.h"
#include "engine/thread_registry.h"
#include "engine/value_variant.h"

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* data) {
  engine::bindThread(TID_RENDERER, g_main_context_default());
  // A Ctrl+C in a terminal interrupts the whole process group: the web process ends with
  // the browser process that owns it, not on its own.
  signal(SIGINT, SIG_IGN);
  std::vector<std::string> args;
  CefRefPtr<CefDictionaryValue> extraInfo;
  std::string requestFilter;
  auto* variant = const_cast<GVariant*>(data);
  if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE(engine::messages::kInitDataType))) {
    GVariantIter* iter = nullptr;
    gint32 severity = 0;
    g_autoptr(GVariant) extra = nullptr;
    const char* filter = nullptr;
    g_variant_get(variant, "(asi@av&s)", &iter, &severity, &extra, &filter);
    requestFilter = filter ? filter : "";
    CefRefPtr<CefListValue> extraList = engine::listFromVariant(extra);
    if (extraList->GetSize() > 0 && extraList->GetType(0) == VTYPE_DICTIONARY)
      extraInfo = extraList->GetDictionary(0);
    const char* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg))
      args.emplace_back(arg);
    g_variant_iter_free(iter);
    engine::setLogSeverity(static_cast<cef_log_severity_t>(severity));
  } else {
    ENGINE_LOG(WARNING) << "[WebExtension] no command line from the browser process";
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(static_cast<int>(args.size()), argv.data());

  // Crash reporting starts inside engineCreateRendererApp. At this point SIGSEGV and
  // SIGBUS still have their default actions: JavaScriptCore installs its own handlers
  // later, by the time the first context exists, over whatever it finds, and passes the
  // faults that are not its own on to the handler it found. So a reporter installed here
  // sees native crashes (a null write in a V8 handler reaches it); it must not replace
  // JavaScriptCore's handlers later, and should end with the default action it found.
  CefRefPtr<CefApp> app = engineCreateRendererApp(commandLine);
  engine::RenderProcess::start(extension, app, extraInfo, requestFilter);
}
