// The browser half of the platform functions: what the player page's platform
// messages do in the browser process.
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"

bool PlatformRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefBrowser> browser,
                                                         CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  if (name == messages::kWatchdog) {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    const std::string command =
        arguments && arguments->GetSize() > 0 ? arguments->GetString(0).ToString() : "";
    BrowserApp::sendToMonitor("<" + command);
    return true;
  }
  return false;
}
