// The browser half of the native bridge: a frame's "sendToParent" goes on to the player
// page unchanged.
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/client_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/native_bridge_renderer.h"
#include "player/renderer/native_frame_names.h"

bool NativeBridgeRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  if (message->GetName().ToString() != messages::kSendToParent)
    return false;
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  LOG(INFO) << "[NativeBridgeRenderer] received sendToParent with "
            << static_cast<int32_t>(arguments->GetSize()) << " args";
  if (arguments->GetSize() < 3) {
    LOG(ERROR) << "[NativeBridgeRenderer] Invalid arguments for sendToParent";
    return false;
  }
  BrowserRendererIpcHelper::sendMessageToRenderer(messages::kSendToParent, arguments,
                                                  ClientManager::GetInstance()->GetBrowser());
  return true;
}
