// MediaPlayerManager: the browser process's native frames of the player page. It keeps
// one record per frame, makes each frame's browser hidden in a panel of the player
// window, navigates, shows, hides and closes it, reports the frames' load events to the
// player page and replays key events into the frames.
//
// Threads: TID_UI only. One instance, made on first use, kept until the process ends.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/browser/cef_key_event.h"
#include "engine/browser/views/cef_view.h"
#include "engine/cef_values.h"
#include "player/browser/web_player.h"
#include "player/browser/web_player_load_handler.h"

class MediaPlayerManager : public WebPlayerLoadHandler {
 public:
  // The most frames with a browser at once. Each holds a web process of its own (about
  // 42 MB, and one of the X server's 256 client connections, whose loss aborts the
  // engine); a create beyond it gets a "loaderror" and no browser.
  static constexpr size_t kMaxFrames = 32;

  // The process's one manager, made on first use with no frames and no parent view.
  static MediaPlayerManager& instance();

  // A frame `uuid`: its record, and a hidden browser in a panel at the geometry's x, y,
  // width and height when the geometry has four entries and a parent view is set; then
  // `url` is loaded when not empty. A frame already there under `uuid` is closed first.
  // With kMaxFrames frames holding a browser the record gets none and the page a
  // "webPlayerLoadError".
  void createNativeFrame(const CefString& uuid,
                         const CefString& url,
                         CefRefPtr<CefDictionaryValue> geometry,
                         CefRefPtr<CefDictionaryValue> options);
  // Takes the frame's panel out of the window, closes its browser (forced when the page
  // holds the close longer than a moment) and forgets the frame.
  void destroyNativeFrame(const CefString& uuid);
  // Replaces the frame's options by `options` (none for null) and loads `url`, with a
  // leading "file://" turned into the content origin.
  void loadURL(const CefString& uuid, const CefString& url, CefRefPtr<CefDictionaryValue> options);
  // Shows (and focuses) or hides the frame's view.
  void setNativeFrameVisibility(const CefString& uuid, bool visible);
  // The frame's browser, null for an unknown uuid or a frame without one.
  CefRefPtr<CefBrowser> getBrowser(const CefString& uuid);

  // Keeps `view` as the parent of frames created from now on (replacing the earlier one).
  // Called after each browser of the player client is created. On TID_UI.
  void setParentView(CefRefPtr<CefView> view);
  // The current parent view, or null.
  CefRefPtr<CefView> parentView() const { return parent_view_; }

  // Closes every frame's browser at once and forgets the frames and the parent view.
  // Called by the entry point after the message loop has ended, before CefShutdown.
  void shutdown();

  // Replays a raw key down or key up into the main frame of every frame but `sourceUuid`
  // as a script KeyboardEvent; other event types are ignored.
  void InjectKeyEventToAllPlayers(const CefKeyEvent& event, const CefString& sourceUuid);
  // The script that replays `event` ("keydown" for a raw key down, "keyup" for a key up);
  // empty for other event types.
  static std::string keyEventScript(const CefKeyEvent& event);
  // The URL a frame loads for `url`: a leading "file://" becomes the content origin.
  static std::string frameUrl(const std::string& url);

  // WebPlayerLoadHandler methods: the page hears "webPlayerLoadStart", "webPlayerLoadEnd"
  // and "webPlayerLoadError" for frames it still has.
  void OnLoadStart(const CefString& uuid) override;
  void OnLoadEnd(const CefString& uuid) override;
  void OnLoadError(const CefString& uuid,
                   int32_t errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // The number of frames (with or without a browser).
  size_t frameCount() const { return players_.size(); }

 private:
  MediaPlayerManager() = default;

  // The frames that hold a browser.
  size_t framesWithBrowser() const;
  // Detaches the record's panel and closes its browser.
  void closeFrame(const std::shared_ptr<WebPlayer>& record);
  void sendToPage(const char* name, CefRefPtr<CefListValue> arguments);

  std::map<std::string, std::shared_ptr<WebPlayer>> players_;
  CefRefPtr<CefView> parent_view_;
};
