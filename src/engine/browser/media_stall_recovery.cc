// The stalled-media watch: a script in a world of its own that checks the media
// elements of its frame twice a second and seeks one that has been stuck for two
// seconds (see media_stall_recovery.h).
#include "engine/browser/media_stall_recovery.h"

#include <string>

#include "engine/engine_log.h"

namespace engine {

namespace {

constexpr char kWorld[] = "cefEngineMedia";
constexpr char kHandler[] = "cefEngineMediaStall";

// Stuck: playing (not paused, not ended), below HAVE_FUTURE_DATA, and a buffered range
// that holds the current time and at least one second after it, with the current time
// unchanged over four checks. After a restart the count starts again.
constexpr char kScript[] = R"JS((function() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.cefEngineMediaStall;
  const HAVE_FUTURE_DATA = 3;
  const CHECKS = 4;
  const watched = new WeakMap();
  const bufferedAhead = (media) => {
    const time = media.currentTime;
    const ranges = media.buffered;
    for (let i = 0; i < ranges.length; ++i) {
      if (ranges.start(i) <= time + 0.1 && ranges.end(i) >= time + 1)
        return ranges.end(i) - time;
    }
    return 0;
  };
  setInterval(() => {
    for (const media of document.querySelectorAll('video, audio')) {
      const seen = watched.get(media) || {time: -1, count: 0};
      watched.set(media, seen);
      const ahead = media.paused || media.ended || media.readyState >= HAVE_FUTURE_DATA ?
          0 : bufferedAhead(media);
      if (!ahead || media.currentTime !== seen.time) {
        seen.time = media.currentTime;
        seen.count = ahead ? 1 : 0;
        continue;
      }
      if (++seen.count < CHECKS)
        continue;
      seen.count = 0;
      // A seek to the pending seek's own time may be dropped: move on by a millisecond.
      const time = media.currentTime;
      media.currentTime = time + 0.001;
      try {
        if (channel)
          channel.postMessage({url: media.currentSrc || '', time: time, ahead: ahead});
      } catch (e) {}
    }
  }, 500);
})();)JS";

}  // namespace

void MediaStallRecovery::install(WebKitUserContentManager* content) {
  std::string signal = std::string("script-message-received::") + kHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&MediaStallRecovery::onStall), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void MediaStallRecovery::uninstall(WebKitUserContentManager* content) {
  g_signal_handlers_disconnect_by_func(content, reinterpret_cast<gpointer>(&onStall), nullptr);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, kHandler, kWorld);
}

void MediaStallRecovery::onStall(WebKitUserContentManager*,
                                 WebKitJavascriptResult* result,
                                 gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value))
    return;
  g_autoptr(JSCValue) url = jsc_value_object_get_property(value, "url");
  g_autoptr(JSCValue) time = jsc_value_object_get_property(value, "time");
  g_autoptr(JSCValue) ahead = jsc_value_object_get_property(value, "ahead");
  g_autofree char* urlText = jsc_value_to_string(url);
  ENGINE_LOG(WARNING) << "[MediaStallRecovery] media stuck at " << jsc_value_to_double(time)
                      << " s with " << jsc_value_to_double(ahead)
                      << " s buffered, seeking to restart it: " << urlText;
}

}  // namespace engine
