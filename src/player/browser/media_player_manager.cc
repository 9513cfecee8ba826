// The native-frame manager's lifetime: parent view hand-over and shutdown.
#include "player/browser/media_player_manager.h"

#include "common/logger.h"

MediaPlayerManager& MediaPlayerManager::instance() {
  static MediaPlayerManager* manager = new MediaPlayerManager();
  return *manager;
}

void MediaPlayerManager::setParentView(CefRefPtr<CefView> view) {
  parent_view_ = view;
}

void MediaPlayerManager::shutdown() {
  LOG(INFO) << "[MediaPlayerManager] shutdown - clearing " << static_cast<int32_t>(players_.size())
            << " active players";
  players_.clear();
  parent_view_ = nullptr;
}
