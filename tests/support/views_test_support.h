// Shared pieces of the views and handler tests: the engine started once per test
// process with the application's switches, a main-loop runner, data URLs, X11 probes
// of real windows, and a client that records what its handlers hear.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_panel.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_app.h"

// Xlib's display, declared here so that its macros stay out of the tests.
typedef struct _XDisplay Display;

namespace views_test {

// Starts the engine (once) with `switches` appended in OnBeforeCommandLineProcessing;
// false when it cannot start.
bool startEngine(const std::vector<std::string>& switches);
void stopEngine();

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
bool runUntil(const std::function<bool()>& done, double seconds = 20);
// Runs the main loop for `milliseconds`.
void runFor(int milliseconds);

std::string dataUrl(const std::string& html);

// The X display GDK uses.
Display* xDisplay();
// The pixel (0xRRGGBB) at `x`, `y` of X window `window`; -1 when it cannot be read.
long pixelAt(unsigned long window, int x, int y);
// Outer geometry of a top-level X window: its position on the root window and size
// (the frame included when the window manager gave it one).
struct Geometry {
  int x, y, width, height;
};
Geometry rootGeometry(unsigned long window);
// The window manager's _NET_WM_STATE atoms of `window`, by name.
std::vector<std::string> netWmState(unsigned long window);
// _NET_WM_NAME of `window`.
std::string netWmName(unsigned long window);
// True when the X window is mapped and viewable.
bool isViewable(unsigned long window);
// Runs a program (argv) to its end; its exit status.
int runProgram(const std::vector<std::string>& argv);

struct LoadEvent {
  std::string kind;  // "start", "end", "error"
  int browser;
  int code;
  std::string url;
};

struct ConsoleLine {
  cef_log_severity_t level;
  std::string message;
  std::string source;
  int line;
};

// A client whose handlers record what they hear; popups are cancelled when
// `cancelPopups` holds; the context menu is cleared when `clearMenu` holds.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefContextMenuHandler,
                        public CefRequestHandler,
                        public CefResourceRequestHandler,
                        public CefKeyboardHandler,
                        public CefPermissionHandler,
                        public CefFocusHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  // Grants `grantMedia` of what is asked.
  bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      const CefString& requestingOrigin,
                                      uint32_t requestedPermissions,
                                      CefRefPtr<CefMediaAccessCallback> callback) override;

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& targetUrl,
                     const CefString& targetFrameName,
                     bool userGesture,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transitionType) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                          cef_errorcode_t certError,
                          const CefString& requestUrl,
                          CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
  // With `blockWord` or `userAgent` set: every request goes through OnBeforeResourceLoad
  // (on TID_IO), which cancels URLs holding the word and sets the User-Agent.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool isNavigation,
      bool isDownload,
      const CefString& requestInitiator,
      bool& disableDefaultHandling) override;
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;
  std::vector<std::string> beforeLoad();
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

  // Load events of browser `id` of kind `kind`.
  int count(const std::string& kind, int id = 0) const;

  bool cancelPopups = false;
  bool clearMenu = false;
  bool continueCertificate = false;
  uint32_t grantMedia = 0;
  std::vector<std::pair<std::string, uint32_t>> mediaRequests;
  std::string blockWord;  // set before the browser loads; read on TID_IO
  std::string userAgent;
  std::vector<std::string> popups;
  std::vector<int> created;
  std::vector<int> doClose;
  std::vector<int> closed;
  std::vector<LoadEvent> loads;
  std::vector<std::string> titles;
  std::vector<ConsoleLine> console;
  int menus = 0;
  std::vector<std::pair<int, std::string>> certificateErrors;
  std::vector<TerminationStatus> terminated;
  std::vector<CefKeyEvent> keys;
  int focused = 0;

 private:
  std::mutex mutex_;
  std::vector<std::string> beforeLoad_;  // guarded by mutex_

 public:
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// A window delegate that fills its window with one view, at given bounds.
class FillWindowDelegate : public CefWindowDelegate {
 public:
  FillWindowDelegate(CefRefPtr<CefView> view, CefRect bounds, bool frameless, bool show = true)
      : view_(std::move(view)), bounds_(bounds), frameless_(frameless), show_(show) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(view_);
    if (show_)
      window->Show();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override {
    destroyed = true;
    view_ = nullptr;
  }
  void OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool isCompleted) override {
    transitions.push_back(isCompleted);
  }
  void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) override {
    activations.push_back(active);
  }
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return bounds_; }
  bool IsFrameless(CefRefPtr<CefWindow> window) override { return frameless_; }
  bool CanClose(CefRefPtr<CefWindow> window) override;

  bool destroyed = false;
  std::vector<bool> transitions;
  std::vector<bool> activations;
  int canClose = 0;

 private:
  CefRefPtr<CefView> view_;
  CefRect bounds_;
  bool frameless_;
  bool show_;
  IMPLEMENT_REFCOUNTING(FillWindowDelegate);
};

}  // namespace views_test
