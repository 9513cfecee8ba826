// Names of the native-frame messages and script functions, shared by the player page's
// web process, the browser process and the web processes of the frames.
#pragma once

namespace messages {

// Player page to browser process.
inline constexpr char kCreate[] = "create";                      // [uuid, url, geometry, options]
inline constexpr char kDestroy[] = "destroy";                    // [uuid]
inline constexpr char kLoadUrl[] = "loadUrl";                    // [uuid, url, options?]
inline constexpr char kSetVisibility[] = "setVisibility";        // [uuid, visible]
inline constexpr char kSetGeometry[] = "setGeometry";            // [uuid, rectangle]
inline constexpr char kPostMessage[] = "postMessage";            // [uuid, JSON text, origin?]
inline constexpr char kPrepareIframeApp[] = "prepareIframeApp";  // [frame name, options]
inline constexpr char kStopIframeApp[] = "stopIframeApp";        // [frame name]

// Browser process to the player page.
inline constexpr char kWebPlayerLoadStart[] = "webPlayerLoadStart";  // [uuid]
inline constexpr char kWebPlayerLoadEnd[] = "webPlayerLoadEnd";      // [uuid]
// [uuid, error code, error text, failed URL]
inline constexpr char kWebPlayerLoadError[] = "webPlayerLoadError";
inline constexpr char kMediaPlaybackError[] = "mediaPlaybackError";  // [text, text, text]

// A frame to the browser process, and the browser process on to the player page:
// [uuid, JSON text of the message, origin of the sending document].
inline constexpr char kSendToParent[] = "sendToParent";

}  // namespace messages

namespace script_names {

// cef.nativeFrame, in the order in which they are set (the last two also on cef).
inline constexpr char kCreate[] = "create";
inline constexpr char kDestroy[] = "destroy";
inline constexpr char kLoadUrl[] = "loadUrl";
inline constexpr char kPrepareIframeApp[] = "prepareIframeApp";
inline constexpr char kStopIframeApp[] = "stopIframeApp";
inline constexpr char kSetVisibility[] = "setVisibility";
inline constexpr char kSetGeometry[] = "setGeometry";
inline constexpr char kPostMessage[] = "postMessage";

// The bridge object of a frame's pages and its one function.
inline constexpr char kCefNativeBridge[] = "cefNativeBridge";
inline constexpr char kSendToParent[] = "sendToParent";

}  // namespace script_names

// The key of the extra info that marks a frame's browser.
inline constexpr char kNativeFrameInfoKey[] = "nativeFrame";
