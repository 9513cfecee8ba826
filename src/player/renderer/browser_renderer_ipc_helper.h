// BrowserRendererIpcHelper: what every script-bridge class uses to talk across the
// process boundary. In a web process: the table of promises waiting for a browser reply,
// the table of stored page callbacks, V8-to-CEF value conversion and the senders to the
// browser process. In both processes: sending through a browser's main frame and a
// readable log dump of a list. Process-wide state, TID_RENDERER only, no lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"
#include "engine/renderer/cef_v8_handler.h"

class CefV8Context;
class CefV8Value;

// Reasons that rejected promises carry.
namespace RequestError {

// The page's context went away while the request waited.
inline constexpr char kContextReleased[] = "context-released";
// A "requestError" reply without a reason.
inline constexpr char kRequestError[] = "request-error";
// No update reply in time.
inline constexpr char kUpdateTimeout[] = "update-timeout";
// No uninstall command was found.
inline constexpr char kUninstallNoPath[] = "uninstall-no-path";
// The browser got the request `name` with too few arguments.
inline std::string badRequest(const std::string& name) {
  return name + "-bad-request";
}
// The reply to `name` had the wrong number of values.
inline std::string badReply(const std::string& name) {
  return name + "-bad-reply";
}
// The reply to `name` reported failure.
inline std::string failed(const std::string& name) {
  return name + "-failed";
}

}  // namespace RequestError

namespace BrowserRendererIpcHelper {

// Deepest nesting of lists and objects that toCefValue converts; deeper values become
// null. The engine carries about 62 nested containers between the processes.
inline constexpr int kMaxValueDepth = 60;

// The request id handed out after `id`: ids run 0 .. 2147483647, then start at 0 again.
constexpr uint64_t followingRequestId(uint64_t id) {
  return (id + 1) & 0x7fffffffu;
}

// Web process, TID_RENDERER: a new promise of the current context, stored under a new
// id (put at index 0 of the request message). Off that thread: undefined and id -1.
CefRefPtr<CefV8Value> createRequest(uint64_t& id);
// Web process: settles the promise of `id` (resolved with `value`, undefined when null;
// or rejected with `reason`) inside its context, and forgets it.
void resolveRequest(uint64_t id, CefRefPtr<CefV8Value> value);
void rejectRequest(uint64_t id, const std::string& reason);
// Web process: rejects every pending promise of a valid context with "context-released"
// and empties the table (on a main frame's context release).
void clearRequests();
// Web process, TID_RENDERER: stores `function` under a new id; -1 off that thread.
int64_t storeCallback(CefRefPtr<CefV8Value> function);
// Web process: calls the function of `id` with [value] in `context`; it stays stored.
void executeCallback(int64_t id, CefRefPtr<CefV8Value> value, CefRefPtr<CefV8Context> context);
// Web process: forgets the function of `id`.
void eraseCallback(int64_t id);
// Web process: forgets every stored function (on a main frame's context release).
void clearCallbacks();
// Web process: calls `function` with `arguments` in `context`, no receiver.
void invokeFunction(CefRefPtr<CefV8Value> function,
                    const CefV8ValueList& arguments,
                    CefRefPtr<CefV8Context> context);
// Web process: true when `context` is set and valid and has a browser and a valid frame;
// each failed check logs a warning.
bool isContextValid(CefRefPtr<CefV8Context> context);

// Web process: `value` as a new CEF value (arrays as lists, other objects as
// dictionaries of their enumerable keys). A reference back to an object that encloses
// it, and anything nested deeper than kMaxValueDepth, becomes null with an error line.
CefRefPtr<CefValue> toCefValue(CefRefPtr<CefV8Value> value);

// Web process, inside a V8 handler: sends `name` to the browser process through the main
// frame of the current context's browser, with no arguments, the list's values, or the
// V8 values converted by toCefValue.
void sendMessageToBrowser(const std::string& name);
void sendMessageToBrowser(const std::string& name, CefRefPtr<CefListValue> arguments);
void sendMessageToBrowser(const std::string& name, const CefV8ValueList& arguments);
// Web process: sends `name` with the converted V8 values to `process` through the main
// frame of `browser`.
void sendMessageToProcess(CefProcessId process,
                          const std::string& name,
                          const CefV8ValueList& arguments,
                          CefRefPtr<CefBrowser> browser);

// Both processes: sends `name` with the list's values to `process` through the main frame
// of `browser`; nothing is sent (an error line) without a browser or main frame.
void sendMessageToProcess(CefProcessId process,
                          const std::string& name,
                          CefRefPtr<CefListValue> arguments,
                          CefRefPtr<CefBrowser> browser);
// Browser process, TID_UI: sends `name` with the list's values to the web process of
// `browser`.
void sendMessageToRenderer(const std::string& name,
                           CefRefPtr<CefListValue> arguments,
                           CefRefPtr<CefBrowser> browser);
// Both processes: one log line per item of `list` (may be null), nested values indented.
void dumpList(CefRefPtr<CefListValue> list, int indent);

}  // namespace BrowserRendererIpcHelper
