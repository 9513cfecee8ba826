// The native-frame manager's lifetime: parent view hand-over and shutdown.
#include "player/browser/media_player_manager.h"

#include "common/logger.h"
#include "engine/thread_check.h"

MediaPlayerManager& MediaPlayerManager::instance() {
  static MediaPlayerManager* manager = new MediaPlayerManager();
  return *manager;
}

void MediaPlayerManager::setParentView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  parent_view_ = view;
}

void MediaPlayerManager::shutdown() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MediaPlayerManager] shutdown - clearing " << static_cast<int32_t>(players_.size())
            << " active players";
  players_.clear();
  parent_view_ = nullptr;
}
