// Test support for the views and handler tests (see the header).
#include "support/views_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

#include "engine/browser/views/cef_browser_view.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_task.h"
#include "support/test_env.h"

// Starts the CEF engine, turns the GLib main loop while tests wait, inspects real X11 windows and
// records what browser handlers are told. startEngine, runFor and runProgram all wait through
// runUntil, so engine and window events keep flowing meanwhile. RecordingClient appends callbacks
// to public members that tests inspect; only the resource-load log sits behind a mutex, because it
// is filled on the IO thread. The X11 probes share GDK's display connection, so GDK must have an
// open X11 display before they are called.
extern char** environ;

namespace views_test {

namespace {

class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit TestApp(std::vector<std::string> switches) : switches_(std::move(switches)) {}
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnBeforeCommandLineProcessing(const CefString& processType,
                                     CefRefPtr<CefCommandLine> commandLine) override {
    // Splits at the first "=", so "a=b=c" becomes switch "a" with value "b=c"; an item without "="
    // is a bare switch.
    for (const std::string& item : switches_) {
      size_t equals = item.find('=');
      if (equals == std::string::npos)
        commandLine->AppendSwitch(item);
      else
        commandLine->AppendSwitchWithValue(item.substr(0, equals), item.substr(equals + 1));
    }
  }
  void OnContextInitialized() override { initialized = true; }
  // Set by the engine's callback and polled by startEngine.
  bool initialized = false;

 private:
  std::vector<std::string> switches_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

CefRefPtr<TestApp> g_app;

}  // namespace

// While g_app is set, a further call returns true at once and ignores its switches, so the first
// caller in a process decides them.
bool startEngine(const std::vector<std::string>& switches) {
  if (g_app)
    return true;
  g_app = new TestApp(switches);
  // Static and writable, because argv holds plain char pointers and this way they stay valid after
  // the function returns.
  static char arg0[] = "views_tests";
  static char* argv[] = {arg0, nullptr};
  CefSettings settings;
  settings.no_sandbox = 1;
  // A new folder for each start, so no cookies or cached pages carry over from another run.
  settings.cache_path = velkor::test::makeTempDir("cache").string();
  if (!CefInitialize(CefMainArgs(1, argv), settings, g_app, nullptr))
    return false;
  // Initialisation may finish only in the main loop, so the loop is run until the callback has
  // come, for at most the default 20 seconds.
  return runUntil([] { return g_app->initialized; });
}

void stopEngine() {
  if (!g_app)
    return;
  CefShutdown();
  // Released only after CefShutdown, so the app object exists for as long as the engine may call
  // it.
  g_app = nullptr;
}

// Tests the condition before the clock, so one that already holds gives true even with zero
// seconds. It must be called on the thread that runs the default main context.
bool runUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    // Does not block, so the condition and the deadline are looked at again even when no event
    // arrives. The 1 ms sleep when idle keeps the loop from using a full core.
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr))
      g_usleep(1000);
  }
  return true;
}

void runFor(int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The limit lies a second past the end time so that the condition, not the limit, stops the
  // loop: 500 ms gives a limit of 1.5 s.
  runUntil([end] { return std::chrono::steady_clock::now() >= end; }, milliseconds / 1000.0 + 1);
}

std::string dataUrl(const std::string& html) {
  // Escapes reserved and non-ASCII characters: "<p>#1" becomes "%3Cp%3E%231". A bare "#" would
  // start a fragment and cut the page short.
  g_autofree char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  return std::string("data:text/html;charset=utf-8,") + escaped;
}

Display* xDisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

long pixelAt(unsigned long window, int x, int y) {
  // A window that is gone, or a point outside it, raises an X error, which would end the process
  // under GDK's default handling. The trap turns it into a null image.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XImage* image = XGetImage(xDisplay(), window, x, y, 1, 1, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (!image)
    return -1;
  // Keeps the low 24 bits, dropping the alpha byte of a 32-bit visual: 0xFFFF0000 becomes
  // 0xFF0000.
  long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return pixel;
}

// The window must still exist, as X errors are not trapped here. Its size leaves out the X border.
Geometry rootGeometry(unsigned long window) {
  Display* display = xDisplay();
  XSync(display, False);
  // The outermost ancestor below the root is the window manager's frame (or the
  // window itself without one).
  Window current = window;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // Climbs one parent per pass. For a window inside a frame, the first pass moves to the frame;
  // the second sees the root as parent and stops with current on the frame. A null parent means
  // current is the root itself.
  while (XQueryTree(display, current, &root, &parent, &children, &count)) {
    if (children)
      XFree(children);
    if (parent == root || !parent)
      break;
    current = parent;
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, current, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  // Position attributes are relative to the parent, so the window's own origin is translated into
  // root coordinates instead.
  XTranslateCoordinates(display, current, root, 0, 0, &x, &y, &child);
  return Geometry{x, y, attributes.width, attributes.height};
}

std::vector<std::string> netWmState(unsigned long window) {
  Display* display = xDisplay();
  XSync(display, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // The length counts 32-bit units, so at most 64 atoms are read. A window without the property
  // gives an empty list.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib hands out format-32 items as an array of long, not of 32-bit integers, so the cast to
    // Atom fits on 64-bit systems too.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

std::string netWmName(unsigned long window) {
  Display* display = xDisplay();
  XSync(display, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  // 1024 units of four bytes limit the name to 4096 bytes. A property of a type other than
  // UTF8_STRING yields an empty name.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// IsViewable also needs every ancestor to be mapped. A window already destroyed gives false, since
// its X error is trapped.
bool isViewable(unsigned long window) {
  XSync(xDisplay(), False);
  XWindowAttributes attributes;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  Status ok = XGetWindowAttributes(xDisplay(), window, &attributes);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return ok && attributes.map_state == IsViewable;
}

// argv must hold at least the program, which is looked up on PATH. A program that cannot be
// spawned, or that a signal ended, gives -1.
int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  // Keep the main loop going: the program may talk to our windows.
  runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser>,
                                    CefRefPtr<CefFrame>,
                                    const CefString& targetUrl,
                                    const CefString&,
                                    bool,
                                    CefRefPtr<CefClient>&,
                                    CefBrowserSettings&) {
  // Recorded before the decision, so cancelled popups are listed too; returning true cancels the
  // popup.
  popups.push_back(targetUrl.ToString());
  return cancelPopups;
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  created.push_back(browser->GetIdentifier());
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser> browser) {
  doClose.push_back(browser->GetIdentifier());
  // False lets CEF carry on with its normal close.
  return false;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  closed.push_back(browser->GetIdentifier());
}

// The three load callbacks share one list, so their order across browsers is kept. Only "end"
// carries an HTTP status and only "error" an engine error code and a URL.
void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame>,
                                  cef_transition_type_t) {
  loads.push_back({"start", browser->GetIdentifier(), 0, ""});
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame>,
                                int httpStatusCode) {
  loads.push_back({"end", browser->GetIdentifier(), httpStatusCode, ""});
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame>,
                                  cef_errorcode_t errorCode,
                                  const CefString&,
                                  const CefString& failedUrl) {
  loads.push_back({"error", browser->GetIdentifier(), errorCode, failedUrl.ToString()});
}

void RecordingClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  titles.push_back(title.ToString());
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser>,
                                       cef_log_severity_t level,
                                       const CefString& message,
                                       const CefString& source,
                                       int line) {
  console.push_back({level, message.ToString(), source.ToString(), line});
  return false;
}

void RecordingClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>,
                                          CefRefPtr<CefFrame>,
                                          CefRefPtr<CefContextMenuParams>,
                                          CefRefPtr<CefMenuModel> model) {
  // Counted before the model is cleared, so a suppressed menu still counts.
  ++menus;
  if (clearMenu)
    model->Clear();
}

bool RecordingClient::OnCertificateError(CefRefPtr<CefBrowser>,
                                         cef_errorcode_t certError,
                                         const CefString& requestUrl,
                                         CefRefPtr<CefSSLInfo>,
                                         CefRefPtr<CefCallback> callback) {
  certificateErrors.emplace_back(certError, requestUrl.ToString());
  // False makes CEF cancel the request; the certificate is accepted only when the test asked for
  // it.
  if (!continueCertificate)
    return false;
  callback->Continue();
  return true;
}

void RecordingClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) {
  terminated.push_back(status);
}

CefRefPtr<CefResourceRequestHandler> RecordingClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser>,
    CefRefPtr<CefFrame>,
    CefRefPtr<CefRequest>,
    bool,
    bool,
    const CefString&,
    bool&) {
  // With neither set, requests are not intercepted and beforeLoad() stays empty. A test that wants
  // the log must set one of them.
  return blockWord.empty() && userAgent.empty() ? nullptr : this;
}

cef_return_value_t RecordingClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser>,
                                                         CefRefPtr<CefFrame> frame,
                                                         CefRefPtr<CefRequest> request,
                                                         CefRefPtr<CefCallback>) {
  std::string url = request->GetURL().ToString();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeLoad_.push_back(url + (CefCurrentlyOn(TID_IO) ? " io" : " elsewhere") +
                          (frame && frame->IsMain() ? " main" : ""));
  }
  // Blocking comes before the header change, and a blocked URL is still in the log.
  if (!blockWord.empty() && url.find(blockWord) != std::string::npos)
    return RV_CANCEL;
  if (!userAgent.empty())
    request->SetHeaderByName("User-Agent", userAgent, true);
  return RV_CONTINUE;
}

// Returns a copy made under the lock, so the caller can walk it while requests still arrive.
std::vector<std::string> RecordingClient::beforeLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  return beforeLoad_;
}

bool RecordingClient::OnRequestMediaAccessPermission(CefRefPtr<CefBrowser>,
                                                     CefRefPtr<CefFrame>,
                                                     const CefString& requestingOrigin,
                                                     uint32_t requestedPermissions,
                                                     CefRefPtr<CefMediaAccessCallback> callback) {
  mediaRequests.emplace_back(requestingOrigin.ToString(), requestedPermissions);
  // Passes on only the bits both sides hold: 3 asked with grantMedia 1 continues with 1. The
  // default 0 grants nothing.
  callback->Continue(requestedPermissions & grantMedia);
  return true;
}

bool RecordingClient::OnPreKeyEvent(CefRefPtr<CefBrowser>,
                                    const CefKeyEvent& event,
                                    CefEventHandle,
                                    bool*) {
  keys.push_back(event);
  // False leaves the key unhandled, so the page still receives it.
  return false;
}

void RecordingClient::OnGotFocus(CefRefPtr<CefBrowser>) {
  ++focused;
}

int RecordingClient::count(const std::string& kind, int id) const {
  int n = 0;
  for (const LoadEvent& event : loads) {
    // An id of 0 counts events of all browsers.
    if (event.kind == kind && (id == 0 || event.browser == id))
      ++n;
  }
  return n;
}

bool FillWindowDelegate::CanClose(CefRefPtr<CefWindow>) {
  ++canClose;
  CefRefPtr<CefBrowserView> view = view_ ? view_->AsBrowserView() : nullptr;
  CefRefPtr<CefBrowser> browser = view ? view->GetBrowser() : nullptr;
  // TryCloseBrowser starts the browser's close and returns false until the browser is ready, so
  // the window can ask more than once and canClose can exceed 1. A view that holds no browser lets
  // the window close at once.
  return !browser || browser->GetHost()->TryCloseBrowser();
}

}  // namespace views_test
