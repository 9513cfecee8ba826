// DialogClient: the browser client of the player-settings dialog. It serves only the
// embedded files of "https://player/", forwards life-span events to the client manager,
// logs the console, hands the page's process messages to the platform functions and,
// when its web process dies, records "render-crash", sets the restart flag and closes
// only its own browser.
//
// Threads: life-span, display, context-menu, load and message callbacks on TID_UI;
// OnBeforeResourceLoad, GetResourceHandler and the provider set-up on TID_IO.
#pragma once

#include <string>

#include "player/browser/player_client_base.h"

class DialogClient : public PlayerClientBase {
 public:
  // A client for the dialog that will show `url`. Starts the provider set-up on TID_IO.
  explicit DialogClient(const std::string& url);

  // Adds the embedded files of "https://player/" to `manager`. Any thread: off TID_IO it
  // posts itself there.
  static void SetupResourceManager(CefRefPtr<CefResourceManager> manager);

  // CefClient methods:
  // The dialog's messages: the platform functions' ones are handled as for the player
  // page, every other one is logged as unknown and dropped. On TID_UI.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler methods:
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRequestHandler methods:
  // The dialog's web process died: "render-crash", restart flag, forced close of the
  // dialog only.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

 private:
  IMPLEMENT_REFCOUNTING(DialogClient);
};
