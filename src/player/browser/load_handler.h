// LoadHandler: the load handler of every browser whose client is the player's. It shows
// the player window once after the first main-frame load, reloads the application page
// 15 s after it failed to load, and runs the "onload" scripts of named frames (iframe
// apps) when they finish loading.
//
// Threads: TID_UI only (load callbacks, AddContent/RemoveContent, its delayed tasks).
#pragma once

#include <map>
#include <string>

#include "engine/browser/cef_load_handler.h"
#include "engine/cef_values.h"

class LoadHandler : public CefLoadHandler {
 public:
  LoadHandler() = default;

  // Registers the iframe app `frameName` with the script of the options' string
  // "onload" (none when absent or not a string); a second call replaces the script.
  void AddContent(const CefString& frameName, CefRefPtr<CefDictionaryValue> options);
  // Forgets the iframe app `frameName`.
  void RemoveContent(const CefString& frameName);

  // CefLoadHandler methods (all on TID_UI):
  // A main-frame load start resets the paint watchdog.
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transitionType) override;
  // First main-frame end: the window is shown 1000 ms later. A named frame with a
  // script runs it.
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  // A failed load of the application page schedules its reload in 15000 ms.
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // Loads the application page again in the main frame of `browser` unless it is loading.
  // Any thread: it moves itself to TID_UI.
  void ReloadMainApp(CefRefPtr<CefBrowser> browser);

  // The script registered for `frameName`; empty when none (or not registered).
  std::string scriptFor(const std::string& frameName) const;
  bool isRegistered(const std::string& frameName) const {
    return frameScripts.count(frameName) != 0;
  }

 private:
  bool windowShown = false;
  std::map<std::string, std::string> frameScripts;

  IMPLEMENT_REFCOUNTING(LoadHandler);
};
