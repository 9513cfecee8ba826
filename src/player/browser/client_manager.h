// ClientManager: the one owner of the browser process's top-level browsers (the player,
// the player-settings dialog and the diagnostic windows). It creates the player and its
// window, follows the browsers' life spans, closes them on request, quits the message
// loop once the player has closed and carries the restart flag behind the exit code.
//
// Threads: everything runs on TID_UI except CloseAllBrowsers, which may be called from
// any thread and then only posts itself to TID_UI. No lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "player/browser/context_menu_manager.h"
#include "player/browser/paint_watchdog.h"

class ClientManager {
 public:
  // The process's one client manager, built on first use. Any thread may take it; its
  // operations keep to the threads named below.
  static ClientManager* GetInstance();

  // Creates the player browser and its window on the start URL ("https://player/index.html",
  // or the value of the switch "test-url"), or brings the existing player window to the
  // top. Called when the browser context is ready. On TID_UI.
  void CreatePlayer();

  // The player browser, or null before it exists and after it has closed. On TID_UI.
  CefRefPtr<CefBrowser> GetBrowser();

  // A browser of ours is about to close: for the player the window bounds are saved and
  // closing starts. From the clients' DoClose. On TID_UI.
  void DoClose(CefRefPtr<CefBrowser> browser);

  // A browser of ours has closed: its field is emptied; once no player is left the UI
  // message loop quits. From the clients' OnBeforeClose. On TID_UI.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser);

  // Asks every held browser to close (no force), the player last. Any thread: off TID_UI
  // it posts itself there and returns.
  void CloseAllBrowsers();

  // Force-closes the player browser; nothing without one. On TID_UI.
  void Quit();

  // Stores the restart flag that makes the program exit with code 1. On TID_UI.
  void SetIsRestarting(bool restarting);
  // The restart flag; read by the entry point on the main thread after CefShutdown.
  bool IsRestarting();

  // Keeps `browser` as the player-settings dialog browser (replacing the previous one).
  // On TID_UI.
  void SetPlayerSettingsBrowser(CefRefPtr<CefBrowser> browser);
  // Closes the settings dialog by script and forgets it; false when there is none.
  // On TID_UI.
  bool ClosePlayerSettings();
  // Run the page functions that open the player-settings or server-settings dialog.
  // On TID_UI.
  void OpenPlayerSettings();
  void OpenServerSettings();

  // Open (or bring to the top) the diagnostic windows "chrome://gpu",
  // "chrome://media-internals" and "chrome://version". On TID_UI.
  void OpenGPUInfo();
  void OpenMediaInternals();
  void OpenVersion();

  // Hide and show the player window. On TID_UI.
  void HidePlayerWindow();
  void ShowPlayerWindow();

  // The two-letter user-interface language from the player's "intl.accept_languages"
  // preference: empty without a player or a string preference, "en" when shorter than
  // two letters. On TID_UI.
  std::string GetUiLanguage();

  // A tap at `x`, `y` (DPI-independent client coordinates of the player window): the
  // message "click" [x, y] to the player page and its registerTap script. On TID_UI.
  void InjectLeftMouseClick(int x, int y);

  // Keeps the player window active and on top while it is paired (not in developer mode,
  // no settings dialog, not hidden), again 1000 ms later, and every 15000 ms after the
  // last call that came more than a second after the one before. On TID_UI.
  void RaiseWindow();

  // The paint watchdog's inputs; messages of other browsers than the player are ignored.
  // "paintAlive": the player page painted frames. On TID_UI.
  void OnPlayerPainted(CefRefPtr<CefBrowser> browser);
  // "paintProbe": the page is visible or not. On TID_UI.
  void SetPaintingExpected(CefRefPtr<CefBrowser> browser, bool visible);
  // A main-frame load start. On TID_UI.
  void ResetPaintWatchdog(CefRefPtr<CefBrowser> browser);

  // The page's "unlock": lifts the lockPassword suppression of the menu for good; the
  // previous value. Any thread.
  bool UnlockContextMenu();

  // The label of menu item `id` in `language` (English fallback, "Unknown").
  static std::string GetMenuLabel(const std::string& language, int id);
  // Rebuilds the context menu's items from pairing, detachment, developer mode and the
  // UI language. The menu's builder, run before each showing. On TID_UI.
  void BuildContextMenu();

  // The player's menu (shared with the input hooks).
  std::shared_ptr<ContextMenuManager> contextMenu() { return context_menu_; }

  // The language rule of GetUiLanguage applied to a preference value.
  static std::string languageOfAcceptLanguages(const std::string& acceptLanguages);

 private:
  ClientManager();
  ~ClientManager();

  // Opens one diagnostic window on `url`, kept in `field`.
  void openDiagnosticWindow(const char* logText, const char* url, CefRefPtr<CefBrowser>& field);
  // Runs `script` in the main frame of `browser` (nothing without a browser or frame).
  static void executeScript(CefRefPtr<CefBrowser> browser, const std::string& script);
  // Hands the bounds of the player's window, when it has one, to the window manager.
  void savePlayerWindowGeometry();

  bool closing_ = false;
  bool restarting_ = false;
  CefRefPtr<CefBrowser> gpu_browser_;
  CefRefPtr<CefBrowser> version_browser_;
  CefRefPtr<CefBrowser> media_browser_;
  CefRefPtr<CefBrowser> player_browser_;
  CefRefPtr<CefBrowser> settings_browser_;
  bool player_hidden_ = false;
  std::shared_ptr<ContextMenuManager> context_menu_;
  PaintWatchdog paint_watchdog_;
  int64_t raise_generation_ = 0;
  int64_t last_raise_ns_ = 0;
};
