// MediaStallRecovery: restarts media elements that GStreamer left stuck before their
// first frame. GStreamer 1.22's stream synchronizer loses a stream's start when a flush
// (the seek hls.js makes to the first buffered time) reaches it between the audio and the
// video stream's start: the video stream then waits for ever, the element stays at
// HAVE_METADATA with its whole buffer ahead. Without an audio device the audio branch is
// ready long before the video branch, so this happens often on screens with no sound.
// A seek to the same time flushes both streams again and the pipeline prerolls.
#pragma once

#include <webkit2/webkit2.h>

namespace engine {

class MediaStallRecovery {
 public:
  // Adds the watch to every frame shown through `content` (a script of its own world,
  // so pages neither see nor disturb it); each restart is logged.
  static void install(WebKitUserContentManager* content);
  // Takes the watch out of `content` again (its scripts are removed by the caller).
  static void uninstall(WebKitUserContentManager* content);

 private:
  static void onStall(WebKitUserContentManager* manager,
                      WebKitJavascriptResult* result,
                      gpointer data);
};

}  // namespace engine
