// The browser-process half of the remote capture and input bridge: it hands the bridge's
// messages to the remote view service, after checking their argument counts.
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/renderer/mdm_renderer.h"
#include "player/renderer/message_names.h"
#include "player/services/remote_view_manager.h"

bool MdmRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  const size_t count = arguments ? arguments->GetSize() : 0;
  RemoteViewManager& remote = RemoteViewManager::instance();
  if (name == messages::kStartScreenCapture) {
    remote.startScreenCapture(arguments);
    return true;
  }
  if (name == messages::kStopScreenCapture) {
    remote.stopScreenCapture();
    return true;
  }
  if (name == messages::kTouch) {
    if (count <= 2)
      LOG(ERROR) << "[MdmRenderer] too few arguments for touch";
    else
      remote.touch(arguments->GetInt(0), arguments->GetInt(1), arguments->GetBool(2));
    return true;
  }
  if (name == messages::kText) {
    if (count < 1)
      LOG(ERROR) << "[MdmRenderer] too few arguments for text";
    else
      remote.text(arguments->GetString(0).ToString());
    return true;
  }
  if (name == messages::kSwipe) {
    if (count <= 3)
      LOG(ERROR) << "[MdmRenderer] too few arguments for swipe";
    else
      remote.swipe(arguments->GetInt(0), arguments->GetInt(1), arguments->GetInt(2),
                   arguments->GetInt(3));
    return true;
  }
  return false;
}
