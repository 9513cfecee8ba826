// Names and layouts of the user messages that the engine's two halves exchange
// between the browser process and a web process (WebKitUserMessage). Shared by both.
#pragma once

namespace engine::messages {

// A CefProcessMessage, either way: (t frame id, s name, av arguments); the arguments
// are encoded as in engine/value_variant.h.
inline constexpr char kProcessMessage[] = "engine.process-message";
// Web process to browser: a frame has a new document. (t frame id, b main, s name,
// s url, i the web process's id). Sent before OnContextCreated runs for the frame.
inline constexpr char kFrameCommitted[] = "engine.frame-committed";
// Web process to browser: a sub-frame's document has loaded (its load event). (t frame id).
inline constexpr char kFrameLoaded[] = "engine.frame-loaded";
// Web process to browser: a frame is gone. (t frame id).
inline constexpr char kFrameDetached[] = "engine.frame-detached";
// Web process to browser: the request filter refused the main document being loaded.
// (s url).
inline constexpr char kMainResourceRefused[] = "engine.main-resource-refused";
// Browser to web process: run script in a frame. (t frame id, s code, s url, i line).
inline constexpr char kExecuteJavaScript[] = "engine.execute-javascript";
// Browser to web process: navigate a frame. (t frame id, s url).
inline constexpr char kLoadUrl[] = "engine.load-url";
// Browser to web process, with a reply: the name of the frame element (iframe or frame)
// of any frame of the page whose address is the URL, fragments aside. (s url); the reply
// (s name), empty when no element has that address.
inline constexpr char kFrameNameForUrl[] = "engine.frame-name-for-url";

// The module's initialisation data: (as argv, i engine log severity, av extra info,
// s request filter) — the command line of the web process as the browser process built
// it, the extra info of the browsers whose pages the process holds (one dictionary, or
// none for the engine's shared processes), and the abstract socket name of the request
// filter that such processes ask before each request (empty for none).
inline constexpr char kInitDataType[] = "(asiavs)";

// Header that the web process puts on requests to the internal hosts, naming the
// browser that asked.
inline constexpr char kBrowserHeader[] = "X-Velkor-Browser";

}  // namespace engine::messages
