// The browser-process half of the remote capture and input bridge: it recognises the
// bridge's messages and checks their argument counts for the remote view service.
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/renderer/mdm_renderer.h"
#include "player/renderer/message_names.h"

bool MdmRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  const size_t count = arguments ? arguments->GetSize() : 0;
  if (name == messages::kStartScreenCapture || name == messages::kStopScreenCapture)
    return true;
  if (name == messages::kTouch) {
    if (count <= 2)
      LOG(ERROR) << "[MdmRenderer] too few arguments for touch";
    return true;
  }
  if (name == messages::kText) {
    if (count < 1)
      LOG(ERROR) << "[MdmRenderer] too few arguments for text";
    return true;
  }
  if (name == messages::kSwipe) {
    if (count <= 3)
      LOG(ERROR) << "[MdmRenderer] too few arguments for swipe";
    return true;
  }
  return false;
}
