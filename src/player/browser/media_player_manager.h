// MediaPlayerManager: the browser process's native frames of the player page and the
// view under whose window new frames are placed (the player browser's view).
//
// Threads: TID_UI only. One instance, made on first use, kept until the process ends.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/browser/views/cef_view.h"
#include "player/browser/web_player.h"

class MediaPlayerManager {
 public:
  // The process's one manager, made on first use with no frames and no parent view.
  static MediaPlayerManager& instance();

  // Keeps `view` as the parent of frames created from now on (replacing the earlier one).
  // Called after each browser of the player client is created. On TID_UI.
  void setParentView(CefRefPtr<CefView> view);
  // The current parent view, or null.
  CefRefPtr<CefView> parentView() const { return parent_view_; }

  // Forgets every native frame and the parent view. Called by the entry point after the
  // message loop has ended, before CefShutdown. On TID_UI.
  void shutdown();

 private:
  MediaPlayerManager() = default;

  std::map<std::string, std::shared_ptr<WebPlayer>> players_;
  CefRefPtr<CefView> parent_view_;
};
