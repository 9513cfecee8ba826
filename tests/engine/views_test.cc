// Views and handlers in real GTK windows and WebKit pages under the test display with
// its window manager: geometry and pixels read back from X, popups, console lines, the
// context menu on a real right click, failing loads, a self-signed TLS server on
// loopback, a killed web process, closing, keys and zoom.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "engine/browser/create_browser.h"
#include "support/test_env.h"
#include "support/views_test_support.h"

// Last: Xlib's macros would clash with the test framework.
#include <X11/Xlib.h>

// Passed to posix_spawnp so that the test servers run with this process's own environment.
extern char** environ;

namespace {

using namespace views_test;

// With no margin and a plain background the colour reaches every edge of the view, so a single
// pixel tells which page is drawn there.
constexpr char kRedPage[] = "<body style='margin:0;background:#ff0000'></body>";
constexpr char kGreenPage[] = "<body style='margin:0;background:#00ff00'></body>";

// Keeps its panel at a fixed rectangle on every layout pass, its children filling it.
class FixedPanel : public CefPanelDelegate {
 public:
  explicit FixedPanel(CefRect rect) : rect_(rect) {}
  // The bounds passed in are ignored and the panel is put back to its own rectangle. AsPanel gives
  // null for a view that is not a panel; then only the count goes up.
  void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect&) override {
    ++layouts;
    if (CefRefPtr<CefPanel> panel = view->AsPanel()) {
      panel->SetBounds(rect_);
      panel->SetToFillLayout();
    }
  }
  // Records true for each time the view is added to a parent and false for each removal, in order.
  void OnParentViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView>) override {
    parentChanges.push_back(added);
  }
  int layouts = 0;
  std::vector<bool> parentChanges;

 private:
  CefRect rect_;
  IMPLEMENT_REFCOUNTING(FixedPanel);
};

// Takes popups into windows of its own when `take` holds.
class PopupDelegate : public CefBrowserViewDelegate {
 public:
  // The popup is recorded before the decision, so a test sees it either way. Returning false
  // leaves the view to the engine, which then puts it into a plain window; returning true means
  // that a window was made here.
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView>,
                                 CefRefPtr<CefBrowserView> popup,
                                 bool) override {
    popups.push_back(popup);
    if (!take)
      return false;
    windows.push_back(CefWindow::CreateTopLevelWindow(
        new FillWindowDelegate(popup, CefRect(10, 10, 300, 200), false)));
    return true;
  }
  void OnBrowserCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowser> browser) override {
    created.push_back(browser->GetIdentifier());
  }
  bool take = false;
  std::vector<CefRefPtr<CefBrowserView>> popups;
  // Keeps the popup windows referenced. A test that takes a popup copies its window into the
  // fixture's list so that TearDown closes it.
  std::vector<CefRefPtr<CefWindow>> windows;
  std::vector<int> created;
  IMPLEMENT_REFCOUNTING(PopupDelegate);
};

// GTK shows menus in toplevels of the popup type and may keep them after they close, so the window
// must be mapped as well to count.
bool popupMenuShown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(window)))
      shown = true;
  }
  // Frees only the list nodes; the windows in it belong to GTK.
  g_list_free(toplevels);
  return shown;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
// Closing the socket gives the port up again, for a server started next or for a connection that
// is meant to be refused. The result is -1 if either call fails.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

// Tells whether something listens on the loopback port by opening a connection and dropping it at
// once. Tests poll it after starting a server, since the spawn returns long before the server
// listens.
bool accepting(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// The web processes started by this process.
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes have no readable stat file, and neither has a
    // process that ended meanwhile; both fail at getline and are skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // The process name stands in parentheses and may hold spaces or parentheses itself, so it runs
    // from the first "(" to the last ")". From "42 (a) b) S 7" the name is "a) b", and the text
    // after it gives state S and parent 7.
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts process names to 15 characters, so the 16 of WebKitWebProcess lose their
    // last letter. The parent check leaves out web processes of other tests running at the same
    // time.
    if (parent == getpid() && comm.rfind("WebKitWebProces", 0) == 0)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Puts `window` above the other test windows on the display (tests may run at once)
// and gives it the input focus, for real pointer and key events.
bool frontmost(CefRefPtr<CefWindow> window) {
  // The window stays on top after this returns. Activation goes through the window manager and
  // takes effect later, hence the wait; the result is false if the window did not become active in
  // time.
  window->SetAlwaysOnTop(true);
  window->BringToTop();
  window->Activate();
  return runUntil([&] { return window->IsActive(); });
}

// The engine is started once for the whole suite, while googletest builds a new fixture for each
// test, so the client's records start empty every time. Every window a test opens belongs in
// windows_, or TearDown will not close it.
class ViewsTest : public ::testing::Test {
 protected:
  // The test pages call window.open from a script without any click, which the switch is there to
  // let through.
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({"disable-popup-blocking"})); }
  static void TearDownTestSuite() { stopEngine(); }

  void TearDown() override {
    // The list may include windows that the test has already closed, so Close also runs on those.
    for (CefRefPtr<CefWindow>& window : windows_)
      window->Close();
    // Closing is not immediate, because a browser may first have to agree. Waiting here keeps one
    // test's windows from covering the next one's and lets them go before the engine stops. With
    // no windows the condition holds at once.
    runUntil([this] {
      return std::all_of(windows_.begin(), windows_.end(),
                         [](const CefRefPtr<CefWindow>& w) { return w->IsClosed(); });
    });
  }

  // A window filled by a browser view showing `html`, loaded when this returns.
  CefRefPtr<CefWindow> openWindow(const std::string& html,
                                  CefRect bounds,
                                  bool frameless,
                                  cef_color_t background = 0,
                                  CefRefPtr<CefBrowserViewDelegate> viewDelegate = nullptr) {
    // Expectations are used in this function and not assertions, because a googletest assertion
    // can only return from a void function.
    CefBrowserSettings settings;
    settings.background_color = background;
    view_ = CefBrowserView::CreateBrowserView(client_, dataUrl(html), settings, nullptr, nullptr,
                                              viewDelegate);
    EXPECT_TRUE(view_);
    // view_ and delegate_ refer to the window opened last; a second call in the same test replaces
    // them, while windows_ keeps both windows.
    delegate_ = new FillWindowDelegate(view_, bounds, frameless);
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate_);
    windows_.push_back(window);
    // The browser exists once its view sits in a created window. Its identifier is needed because
    // one client records the events of all browsers of a test.
    int id = view_->GetBrowser()->GetIdentifier();
    EXPECT_TRUE(runUntil([&] { return client_->count("end", id) > 0; }));
    // A loaded page does not mean a visible window: the X server and the window manager map it in
    // their own time, and pixels or clicks need it mapped.
    EXPECT_TRUE(runUntil([&] { return isViewable(window->GetWindowHandle()); }));
    return window;
  }

  CefRefPtr<RecordingClient> client_ = new RecordingClient;
  CefRefPtr<CefBrowserView> view_;
  CefRefPtr<FillWindowDelegate> delegate_;
  std::vector<CefRefPtr<CefWindow>> windows_;
};

TEST_F(ViewsTest, WindowAndPanelLandWhereTheirBoundsSay) {
  // A frameless window has no title bar or borders, so its bounds, its client area and the X
  // geometry must all be the same rectangle.
  CefRefPtr<CefWindow> window = openWindow(kRedPage, CefRect(100, 80, 640, 480), true);
  // Pixels of a window are only defined where no other window covers it.
  ASSERT_TRUE(frontmost(window));
  unsigned long xid = window->GetWindowHandle();
  ASSERT_NE(xid, 0u);
  Geometry geometry = rootGeometry(xid);
  EXPECT_EQ(geometry.x, 100);
  EXPECT_EQ(geometry.y, 80);
  EXPECT_EQ(geometry.width, 640);
  EXPECT_EQ(geometry.height, 480);
  EXPECT_EQ(window->GetBounds(), CefRect(100, 80, 640, 480));
  EXPECT_EQ(window->GetClientAreaBoundsInScreen(), CefRect(100, 80, 640, 480));
  EXPECT_EQ(view_->GetWindow().get(), window.get());

  CefBrowserSettings green;
  green.background_color = 0xFF00FF00;
  CefRefPtr<CefBrowserView> panelView = CefBrowserView::CreateBrowserView(
      client_, dataUrl(kGreenPage), green, nullptr, nullptr, nullptr);
  CefRefPtr<FixedPanel> panelDelegate = new FixedPanel(CefRect(50, 40, 200, 100));
  CefRefPtr<CefPanel> panel = CefPanel::CreatePanel(panelDelegate);
  panel->AddChildView(panelView);
  // The panel is not in a window yet, so its child finds none either; after AddChildView on the
  // window both do.
  EXPECT_FALSE(panelView->GetWindow());
  window->AddChildView(panel);
  // The layout pass calls the panel's delegate, which sets the fixed rectangle the checks below
  // expect.
  window->Layout();
  EXPECT_EQ(panelDelegate->parentChanges, std::vector<bool>{true});
  EXPECT_EQ(panel->GetParentView().get(), window.get());
  EXPECT_EQ(panelView->GetWindow().get(), window.get());
  EXPECT_EQ(panel->GetBounds(), CefRect(50, 40, 200, 100));
  // Bounds are relative to the parent: the view fills the panel, so it starts at 0,0 although the
  // panel itself sits at 50,40.
  EXPECT_EQ(panelView->GetBounds(), CefRect(0, 0, 200, 100));
  int panelId = panelView->GetBrowser()->GetIdentifier();
  ASSERT_TRUE(runUntil([&] { return client_->count("end", panelId) > 0; }));

  // Inside the panel green, outside it the page that fills the window.
  EXPECT_TRUE(runUntil([&] { return pixelAt(xid, 60, 50) == 0x00FF00; }));
  // The panel covers x from 50 to 249 and y from 40 to 139. So 248,138 lies just inside its lower
  // right corner, 252,142 just outside it, and 45,35 just before the upper left one.
  EXPECT_EQ(pixelAt(xid, 248, 138), 0x00FF00);
  EXPECT_EQ(pixelAt(xid, 252, 142), 0xFF0000);
  EXPECT_EQ(pixelAt(xid, 45, 35), 0xFF0000);
  EXPECT_EQ(pixelAt(xid, 600, 400), 0xFF0000);

  // A hidden panel browser shows nothing and goes on loading.
  panelView->SetVisible(false);
  EXPECT_FALSE(panelView->IsVisible());
  EXPECT_TRUE(runUntil([&] { return pixelAt(xid, 60, 50) == 0xFF0000; }));
  // The first load has already been counted, so the count is taken before the new load and the
  // wait is for a higher one.
  int ends = client_->count("end", panelId);
  panelView->GetBrowser()->GetMainFrame()->LoadURL(
      dataUrl("<body style='margin:0;background:#0000ff'></body>"));
  EXPECT_TRUE(runUntil([&] { return client_->count("end", panelId) > ends; }));
  panelView->SetVisible(true);
  // The page loaded while hidden must appear without another load.
  EXPECT_TRUE(runUntil([&] { return pixelAt(xid, 60, 50) == 0x0000FF; }));

  // Layout passes keep the rectangle.
  window->Layout();
  EXPECT_EQ(panel->GetBounds(), CefRect(50, 40, 200, 100));

  // Taken out of the window, the panel and its page leave the picture.
  window->RemoveChildView(panel);
  EXPECT_FALSE(panel->GetParentView());
  EXPECT_TRUE(runUntil([&] { return pixelAt(xid, 60, 50) == 0xFF0000; }));
  // The view no longer has a window to close, so the close shows only in GetBrowser turning null
  // and in the client's record, which must hold this browser exactly once.
  panelView->GetBrowser()->GetHost()->CloseBrowser(false);
  EXPECT_TRUE(runUntil([&] { return !panelView->GetBrowser(); }));
  EXPECT_EQ(std::count(client_->closed.begin(), client_->closed.end(), panelId), 1);
}

TEST_F(ViewsTest, WindowNotShownByItsDelegateStaysHidden) {
  view_ = CefBrowserView::CreateBrowserView(client_, dataUrl(kRedPage), CefBrowserSettings(),
                                            nullptr, nullptr, nullptr);
  // The last argument keeps the delegate from showing the window, so the usual helper, which waits
  // for a viewable window, cannot be used here.
  delegate_ = new FillWindowDelegate(view_, CefRect(120, 90, 320, 240), true, false);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate_);
  windows_.push_back(window);
  int id = view_->GetBrowser()->GetIdentifier();
  // The page loads while the window is hidden.
  EXPECT_TRUE(runUntil([&] { return client_->count("end", id) > 0; }));
  EXPECT_EQ(client_->created, std::vector<int>{id});
  EXPECT_FALSE(isViewable(window->GetWindowHandle()));
  EXPECT_FALSE(window->IsVisible());
  window->Show();
  EXPECT_TRUE(runUntil([&] { return isViewable(window->GetWindowHandle()); }));
  // The bounds were given while the window was hidden and must still hold once it is mapped.
  Geometry geometry = rootGeometry(window->GetWindowHandle());
  EXPECT_EQ(geometry.x, 120);
  EXPECT_EQ(geometry.y, 90);
  EXPECT_EQ(geometry.width, 320);
  EXPECT_EQ(geometry.height, 240);
}

TEST_F(ViewsTest, TitleAlwaysOnTopHideShowAndFullscreen) {
  CefRefPtr<CefWindow> window = openWindow(kRedPage, CefRect(200, 150, 400, 300), false);
  unsigned long xid = window->GetWindowHandle();
  // The bounds take in the frame; the content sits inside it.
  EXPECT_TRUE(runUntil([&] {
    // The window manager adds the frame after mapping, so the geometry is polled until it settles
    // and not read once.
    Geometry g = rootGeometry(xid);
    return g.x == 200 && g.y == 150 && g.width == 400 && g.height == 300;
  }));
  EXPECT_TRUE(runUntil([&] { return window->GetClientAreaBoundsInScreen().height < 300; }));
  EXPECT_LE(window->GetClientAreaBoundsInScreen().width, 400);

  window->SetTitle("Views Test #3 - title");
  // The title is read back from the X property, which shows that it reached the window manager's
  // side and not just the object's own field.
  EXPECT_TRUE(runUntil([&] { return netWmName(xid) == "Views Test #3 - title"; }));
  EXPECT_EQ(window->GetTitle().ToString(), "Views Test #3 - title");

  // Reads the property afresh on each call, because the window manager changes it some time after
  // the request.
  auto has = [&](const std::string& state) {
    std::vector<std::string> states = netWmState(xid);
    return std::find(states.begin(), states.end(), state) != states.end();
  };
  window->SetAlwaysOnTop(true);
  EXPECT_TRUE(runUntil([&] { return has("_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(window->IsAlwaysOnTop());
  window->SetAlwaysOnTop(false);
  EXPECT_TRUE(runUntil([&] { return !has("_NET_WM_STATE_ABOVE"); }));

  // Moving a framed window places its frame; the content sits inside it.
  window->SetBounds(CefRect(300, 200, 500, 400));
  EXPECT_TRUE(runUntil([&] {
    Geometry g = rootGeometry(xid);
    return g.x == 300 && g.y == 200 && g.width == 500 && g.height == 400;
  }));
  EXPECT_TRUE(runUntil([&] { return window->GetBounds() == CefRect(300, 200, 500, 400); }));
  CefRect client = window->GetClientAreaBoundsInScreen();
  // Side borders may have no width, so the content may start at x 300 exactly; the title bar has
  // height, so y must be greater than 200.
  EXPECT_GE(client.x, 300);
  EXPECT_GT(client.y, 200);  // below the title bar
  EXPECT_LT(client.height, 400);

  window->Hide();
  EXPECT_TRUE(runUntil([&] { return !isViewable(xid); }));
  EXPECT_FALSE(window->IsVisible());
  window->Show();
  EXPECT_TRUE(runUntil([&] { return isViewable(xid); }));
  window->Activate();
  EXPECT_TRUE(runUntil([&] { return window->IsActive(); }));
  // The window may be activated and deactivated several times on the way, so a single true
  // anywhere in the record is enough.
  EXPECT_NE(std::find(delegate_->activations.begin(), delegate_->activations.end(), true),
            delegate_->activations.end());

  int screenWidth = WidthOfScreen(DefaultScreenOfDisplay(xDisplay()));
  int screenHeight = HeightOfScreen(DefaultScreenOfDisplay(xDisplay()));
  window->SetFullscreen(true);
  EXPECT_TRUE(runUntil([&] { return has("_NET_WM_STATE_FULLSCREEN"); }));
  EXPECT_TRUE(runUntil([&] {
    Geometry g = rootGeometry(xid);
    return g.x == 0 && g.y == 0 && g.width == screenWidth && g.height == screenHeight;
  }));
  // One change reports twice, first false when it begins and then true when it is complete.
  // Entering gives two entries and leaving brings the total to four.
  EXPECT_TRUE(runUntil([&] { return delegate_->transitions.size() == 2; }));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(delegate_->transitions, (std::vector<bool>{false, true}));
  EXPECT_TRUE(window->IsFullscreen());
  window->SetFullscreen(false);
  EXPECT_TRUE(runUntil([&] { return !has("_NET_WM_STATE_FULLSCREEN"); }));
  EXPECT_TRUE(runUntil([&] { return delegate_->transitions.size() == 4; }));
  EXPECT_FALSE(window->IsFullscreen());
}

TEST_F(ViewsTest, CancelledPopupOpensNoWindow) {
  // Must be set before the window opens, because the script asks for its popup while the page
  // loads.
  client_->cancelPopups = true;
  CefRefPtr<PopupDelegate> viewDelegate = new PopupDelegate;
  openWindow("<script>window.open('about:blank#one', 'one');</script>", CefRect(100, 100, 300, 200),
             true, 0, viewDelegate);
  EXPECT_TRUE(runUntil([&] { return client_->popups.size() == 1; }));
  EXPECT_EQ(client_->popups[0], "about:blank#one");
  // That nothing happens can only be shown by waiting a while: a popup opened late would still be
  // caught by the two checks that follow.
  runFor(500);
  EXPECT_TRUE(viewDelegate->popups.empty());
  EXPECT_EQ(client_->created.size(), 1u);
}

TEST_F(ViewsTest, AllowedPopupReachesTheBrowserViewDelegate) {
  CefRefPtr<PopupDelegate> viewDelegate = new PopupDelegate;
  // Set before the page opens, since the delegate is asked during the load.
  viewDelegate->take = true;
  CefRefPtr<CefWindow> opener =
      openWindow("<script>window.open('about:blank#two', 'two');</script>",
                 CefRect(100, 100, 300, 200), true, 0, viewDelegate);
  ASSERT_TRUE(runUntil([&] { return viewDelegate->popups.size() == 1; }));
  CefRefPtr<CefBrowserView> popup = viewDelegate->popups[0];
  // The popup's browser must exist already when the delegate receives the view, and be a different
  // one from the opener's.
  ASSERT_TRUE(popup->GetBrowser());
  EXPECT_FALSE(popup->GetBrowser()->IsSame(view_->GetBrowser()));
  EXPECT_EQ(CefBrowserView::GetForBrowser(popup->GetBrowser()).get(), popup.get());
  ASSERT_EQ(viewDelegate->windows.size(), 1u);
  // Handed to the fixture so that TearDown closes this window along with the opener.
  windows_.push_back(viewDelegate->windows[0]);
  EXPECT_EQ(popup->GetWindow().get(), viewDelegate->windows[0].get());
  EXPECT_TRUE(runUntil([&] { return isViewable(viewDelegate->windows[0]->GetWindowHandle()); }));
  EXPECT_TRUE(runUntil([&] { return client_->created.size() == 2; }));
  // Browsers are recorded in order of creation, so the opener is at index 0 and the popup at 1.
  EXPECT_EQ(client_->created[1], popup->GetBrowser()->GetIdentifier());
}

TEST_F(ViewsTest, PopupThatTheDelegateLeavesGetsAPlainWindow) {
  // The delegate's take stays false, so it declines the popup and the engine has to provide the
  // window.
  CefRefPtr<PopupDelegate> viewDelegate = new PopupDelegate;
  openWindow(
      "<script>window.open('about:blank#three', 'three', 'width=320,height=240');"
      "</script>",
      CefRect(100, 100, 300, 200), true, 0, viewDelegate);
  ASSERT_TRUE(runUntil([&] { return viewDelegate->popups.size() == 1; }));
  CefRefPtr<CefBrowserView> popup = viewDelegate->popups[0];
  CefRefPtr<CefWindow> window = popup->GetWindow();
  ASSERT_TRUE(window);
  windows_.push_back(window);
  EXPECT_TRUE(runUntil([&] { return isViewable(window->GetWindowHandle()); }));
  // The window manager frames the window after it is mapped: the size settles then.
  runUntil([&] {
    CefRect client = window->GetClientAreaBoundsInScreen();
    return client.width == 320 && client.height == 240;
  });
  // The wait above may run out without failing the test; these checks then report the size that
  // was found. The size asked for in window.open is that of the content, without the frame.
  EXPECT_EQ(window->GetClientAreaBoundsInScreen().width, 320);
  EXPECT_EQ(window->GetClientAreaBoundsInScreen().height, 240);
}

TEST_F(ViewsTest, ConsoleLinesReachOnConsoleMessage) {
  openWindow(
      "<script>\nconsole.warn('hello', 42);\nconsole.error('bad');\n"
      "console.debug('fine');\n</script><script>throw new Error('boom');</script>",
      CefRect(100, 100, 300, 200), true);
  // Four lines are expected: three calls and one uncaught exception. The exception has a script
  // element of its own, so it cannot stop the console calls.
  ASSERT_TRUE(runUntil([&] { return client_->console.size() == 4; }));
  EXPECT_EQ(client_->console[0].level, LOGSEVERITY_WARNING);
  // The arguments of one call arrive as a single text joined by a space.
  EXPECT_EQ(client_->console[0].message, "hello 42");
  EXPECT_EQ(client_->console[0].line, 2);
  // A search that may match only at position 0 is a test for the beginning; the rest of the source
  // is the page's encoded text.
  EXPECT_EQ(client_->console[0].source.rfind("data:text/html", 0), 0u)
      << client_->console[0].source;
  EXPECT_EQ(client_->console[1].level, LOGSEVERITY_ERROR);
  EXPECT_EQ(client_->console[1].message, "bad");
  EXPECT_EQ(client_->console[1].line, 3);
  EXPECT_EQ(client_->console[2].level, LOGSEVERITY_VERBOSE);
  EXPECT_EQ(client_->console[3].level, LOGSEVERITY_ERROR);
  EXPECT_EQ(client_->console[3].message, "Uncaught Error: boom");
}

TEST_F(ViewsTest, ClearedContextMenuShowsNothingOnRightClick) {
  // The client then empties the menu when it is asked about it, which must keep the menu from
  // opening at all.
  client_->clearMenu = true;
  CefRefPtr<CefWindow> window =
      openWindow("<body style='margin:0'><p>text</p></body>", CefRect(100, 100, 400, 300), true);
  ASSERT_TRUE(frontmost(window));
  // The pointer takes screen coordinates: 300,300 is the point 200,200 of a window placed at
  // 100,100. Button 3 is the right one.
  ASSERT_EQ(runProgram({"xdotool", "mousemove", "300", "300", "click", "3"}), 0);
  EXPECT_TRUE(runUntil([&] { return client_->menus == 1; }));
  // The client is asked before a menu would open, so the absence is checked only after a pause.
  runFor(500);
  EXPECT_FALSE(popupMenuShown());

  // The same click with the menu left alone shows it.
  client_->clearMenu = false;
  ASSERT_TRUE(frontmost(window));
  ASSERT_EQ(runProgram({"xdotool", "mousemove", "300", "300", "click", "3"}), 0);
  // The count goes on from the first click, so 2 means that the second click asked again.
  EXPECT_TRUE(runUntil([&] { return client_->menus == 2; }));
  EXPECT_TRUE(runUntil(popupMenuShown));
  // Closes the menu before the test ends, so that it does not stay open over the windows of later
  // tests.
  runProgram({"xdotool", "key", "Escape"});
  EXPECT_TRUE(runUntil([] { return !popupMenuShown(); }));
}

TEST_F(ViewsTest, FailingLoadReachesOnLoadError) {
  openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  int id = view_->GetBrowser()->GetIdentifier();
  struct Case {
    std::string url;
    int code;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(freePort()) + "/", ERR_CONNECTION_REFUSED},
      {"chrome://no-such-page", ERR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Both cases load in the same browser, so the wait is for one error more than before this
    // load.
    size_t errors = client_->count("error", id);
    view_->GetBrowser()->GetMainFrame()->LoadURL(c.url);
    ASSERT_TRUE(runUntil([&] { return client_->count("error", id) > static_cast<int>(errors); }))
        << c.url;
    // The error has to be the last event recorded, so the comparison also fails if another load
    // event has followed it.
    const LoadEvent& event = client_->loads.back();
    EXPECT_EQ(event.kind, "error");
    EXPECT_EQ(event.code, c.code) << c.url;
    EXPECT_EQ(event.url, c.url);
  }
}

TEST_F(ViewsTest, NavigationsPassOnBeforeResourceLoad) {
  std::filesystem::path dir = velkor::test::makeTempDir("site");
  // The page copies its user agent into the title, which the client records, so the test can read
  // what the page was given.
  std::ofstream(dir / "ua.html") << "<script>document.title = navigator.userAgent;</script>";
  std::ofstream(dir / "blocked.html") << "<title>blocked</title>";
  int port = freePort();
  std::string accept = std::to_string(port);
  std::vector<std::string> argv = {"python3",   "-m",          "http.server", "--bind",
                                   "127.0.0.1", "--directory", dir.string(),  accept};
  // posix_spawnp wants writable char pointers ending with a null. They point into the strings of
  // argv, which must stay unchanged until the call is made.
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "python3", nullptr, nullptr, args.data(), environ), 0);
  // Without this wait the first load could find nobody listening and fail for the wrong reason.
  ASSERT_TRUE(runUntil([&] { return accepting(port); }, 10));

  client_->blockWord = "blocked";
  client_->userAgent = "VelkorTest/1.0";
  openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  int id = view_->GetBrowser()->GetIdentifier();
  std::string base = "http://127.0.0.1:" + accept + "/";
  int starts = client_->count("start", id);
  view_->GetBrowser()->GetMainFrame()->LoadURL(base + "blocked.html");
  // The window's own data: page was loaded under the same client, yet the count is 1 here: only
  // the request to the server is in the list.
  EXPECT_TRUE(runUntil([&] { return client_->beforeLoad().size() == 1; }));
  runFor(500);
  // A blocked navigation must not even start. The pause gives a late start or title time to show
  // up.
  EXPECT_EQ(client_->count("start", id), starts);
  EXPECT_TRUE(client_->titles.empty());

  view_->GetBrowser()->GetMainFrame()->LoadURL(base + "ua.html");
  EXPECT_TRUE(runUntil(
      [&] { return !client_->titles.empty() && client_->titles.back() == "VelkorTest/1.0"; }));
  std::vector<std::string> seen = client_->beforeLoad();
  // The list is indexed next, so its size is asserted. Two entries mean that the blocked request
  // was not tried again.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], base + "blocked.html io main");
  EXPECT_EQ(seen[1], base + "ua.html io main");
  // The server runs until it is killed, and waitpid then collects it so that no zombie process is
  // left.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

TEST_F(ViewsTest, MediaRequestsReachThePermissionHandler) {
  // The page comes from a loopback server because browsers offer media capture only to secure
  // contexts, and plain http on loopback counts as one.
  std::filesystem::path dir = velkor::test::makeTempDir("media");
  std::ofstream(dir / "media.html")
      << "<script>navigator.mediaDevices.getUserMedia({audio: true, video: true})"
         ".then(() => document.title = 'granted')"
         ".catch((e) => document.title = 'denied ' + e.name);</script>";
  int port = freePort();
  std::string accept = std::to_string(port);
  std::vector<std::string> argv = {"python3",   "-m",          "http.server", "--bind",
                                   "127.0.0.1", "--directory", dir.string(),  accept};
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "python3", nullptr, nullptr, args.data(), environ), 0);
  // Here the pointer serves only as a scope guard: its deleter stops and collects the server on
  // every way out of the test, also when an assertion returns early. It frees no memory, as the
  // pid is a local variable.
  std::unique_ptr<pid_t, void (*)(pid_t*)> stop(&server, [](pid_t* pid) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  });
  ASSERT_TRUE(runUntil([&] { return accepting(port); }, 10));

  std::string url = "http://127.0.0.1:" + accept + "/media.html";
  struct Case {
    uint32_t grant;
    std::string title;
  };
  // The grant is a set of bits: 3 covers both audio and video, 1 covers audio alone. The page asks
  // for both, so the partial grant must turn down the whole request.
  const Case cases[] = {{3, "granted"}, {1, "denied NotAllowedError"}};
  for (const Case& c : cases) {
    // A browser of its own for each case: WebKit keeps a page's earlier answer.
    openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
    // The display has no camera or microphone: the engine's stand-in devices answer.
    webkit_settings_set_enable_mock_capture_devices(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(engine::browserWidget(view_->GetBrowser()))),
        TRUE);
    client_->grantMedia = c.grant;
    // Drops the title of the earlier case, which would otherwise end the wait below at once.
    client_->titles.clear();
    view_->GetBrowser()->GetMainFrame()->LoadURL(url);
    EXPECT_TRUE(runUntil([&] { return !client_->titles.empty(); }));
    // If the wait ran out there is no title, and back() on an empty vector is undefined; the
    // comparison then fails with an empty text.
    EXPECT_EQ(client_->titles.empty() ? "" : client_->titles.back(), c.title);
  }
  ASSERT_EQ(client_->mediaRequests.size(), 2u);
  EXPECT_EQ(client_->mediaRequests[0].first, "http://127.0.0.1:" + accept);
  // This is what the page asked for, so it names both devices in either case, whatever the client
  // went on to grant.
  EXPECT_EQ(client_->mediaRequests[0].second,
            static_cast<uint32_t>(CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE |
                                  CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE));
}

TEST_F(ViewsTest, SelfSignedServerFailsWithCertificateError) {
  std::filesystem::path dir = velkor::test::makeTempDir("tls");
  std::string key = (dir / "key.pem").string();
  std::string cert = (dir / "cert.pem").string();
  // The key is written without a passphrase, so the server can load it without a prompt. No
  // authority has signed the certificate, which is the error expected below.
  ASSERT_EQ(runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "1"}),
            0);
  // A threaded HTTPS server: a refused connection must not keep the next one waiting.
  std::string script =
      "import http.server, ssl, sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "    def do_GET(self):\n"
      "        body = b'<title>tls</title>'\n"
      "        self.send_response(200)\n"
      "        self.send_header('Content-Length', str(len(body)))\n"
      "        self.end_headers()\n"
      "        self.wfile.write(body)\n"
      "    def log_message(self, *args):\n"
      "        pass\n"
      "server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
      "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
      "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
      "server.serve_forever()\n";
  int port = freePort();
  std::string accept = std::to_string(port);
  // With -c, Python puts the arguments after the script at sys.argv[1] and up: the port, the
  // certificate and then the key, in the order the script reads them.
  std::vector<std::string> argv = {"python3", "-c", script, accept, cert, key};
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "python3", nullptr, nullptr, args.data(), environ), 0);
  ASSERT_TRUE(runUntil([&] { return accepting(port); }, 10));

  // A pixel is read from this window later, so nothing may cover it.
  ASSERT_TRUE(frontmost(openWindow(kRedPage, CefRect(100, 100, 300, 200), true)));
  int id = view_->GetBrowser()->GetIdentifier();
  // Taken after the red page has loaded, so any later rise belongs to the HTTPS page.
  int ends = client_->count("end", id);
  std::string url = "https://127.0.0.1:" + accept + "/";
  view_->GetBrowser()->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(runUntil([&] { return client_->count("error", id) == 1; }));
  ASSERT_EQ(client_->certificateErrors.size(), 1u);
  EXPECT_EQ(client_->certificateErrors[0].first, ERR_CERT_AUTHORITY_INVALID);
  EXPECT_EQ(client_->certificateErrors[0].second, url);
  EXPECT_EQ(client_->loads.back().code, ERR_CERT_AUTHORITY_INVALID);
  EXPECT_EQ(client_->loads.back().url, url);
  runFor(500);
  // The refused page must not finish loading after its error, and the pixel below shows that the
  // red page is still in view.
  EXPECT_EQ(client_->count("end", id), ends);
  EXPECT_EQ(pixelAt(windows_[0]->GetWindowHandle(), 150, 100), 0xFF0000);

  // Continued, the certificate is accepted for the host and the page loads.
  client_->continueCertificate = true;
  view_->GetBrowser()->GetMainFrame()->LoadURL(url);
  EXPECT_TRUE(runUntil([&] { return client_->count("end", id) > ends; }));
  // The earlier refusal is not remembered as an answer: the second load asks the client again, and
  // this time it continues.
  EXPECT_EQ(client_->certificateErrors.size(), 2u);
  // For a load that finished, the code recorded is the HTTP status.
  EXPECT_EQ(client_->loads.back().code, 200);

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

TEST_F(ViewsTest, KilledWebProcessReachesOnRenderProcessTerminated) {
  openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  // There may be several web processes, and nothing here tells which one serves this page, so all
  // of them are killed.
  std::vector<pid_t> processes = webProcesses();
  ASSERT_FALSE(processes.empty());
  for (pid_t pid : processes)
    kill(pid, SIGKILL);
  ASSERT_TRUE(runUntil([&] { return !client_->terminated.empty(); }));
  // A process ended by SIGKILL is reported as crashed, not under a status of its own for killed
  // processes.
  EXPECT_EQ(client_->terminated[0], TS_PROCESS_CRASHED);
}

TEST_F(ViewsTest, CloseBrowserClosesItsWindowThroughTheDelegate) {
  CefRefPtr<CefWindow> window = openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  // Kept from before the close, because the window gives 0 as its handle afterwards.
  unsigned long xid = window->GetWindowHandle();
  int id = view_->GetBrowser()->GetIdentifier();
  view_->GetBrowser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(runUntil([&] { return delegate_->destroyed; }));
  EXPECT_EQ(client_->doClose, std::vector<int>{id});
  EXPECT_EQ(client_->closed, std::vector<int>{id});
  // The browser had already agreed to close when the window was asked, so one question is enough;
  // a close that starts at the window takes two.
  EXPECT_EQ(delegate_->canClose, 1);
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(window->GetWindowHandle(), 0u);
  EXPECT_FALSE(view_->GetBrowser());
  EXPECT_FALSE(isViewable(xid));
}

TEST_F(ViewsTest, WindowCloseAsksTheBrowserFirst) {
  CefRefPtr<CefWindow> window = openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  int id = view_->GetBrowser()->GetIdentifier();
  // Begins at the window, not the browser, so the browser's close has to happen in between.
  window->Close();
  // CanClose started the browser's close and said no; the page agreed, then DoClose,
  // then CanClose again said yes.
  ASSERT_TRUE(runUntil([&] { return delegate_->destroyed; }));
  EXPECT_EQ(delegate_->canClose, 2);
  EXPECT_EQ(client_->doClose, std::vector<int>{id});
  EXPECT_EQ(client_->closed, std::vector<int>{id});
}

TEST_F(ViewsTest, ForcedCloseSkipsTheBeforeUnloadHandler) {
  openWindow(
      "<script>window.onbeforeunload = (e) => { e.preventDefault(); return 'stay'; };"
      "</script>",
      CefRect(100, 100, 300, 200), true);
  int id = view_->GetBrowser()->GetIdentifier();
  // True forces the close: the window must go although the page's handler objects, and nobody
  // answers a prompt here.
  view_->GetBrowser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runUntil([&] { return delegate_->destroyed; }));
  EXPECT_EQ(client_->closed, std::vector<int>{id});
}

TEST_F(ViewsTest, KeyEventsReachOnPreKeyEventAndSendKeyEventTypes) {
  // The field copies its text into the title on every input, so the test can follow the typing
  // through the client's titles. The focus listener puts the cursor back into the field whenever
  // the page regains focus.
  CefRefPtr<CefWindow> window = openWindow(
      "<body style='margin:0'><input id='i' style='width:280px;height:180px' "
      "oninput='document.title = this.value'><script>const i = document.getElementById('i');"
      "i.focus(); window.addEventListener('focus', () => i.focus());</script></body>",
      CefRect(100, 100, 300, 200), true);
  ASSERT_TRUE(frontmost(window));
  view_->RequestFocus();
  EXPECT_TRUE(runUntil([&] { return client_->focused > 0; }));

  // Drops whatever keys came in earlier, so that the indexes below start with this key press.
  client_->keys.clear();
  ASSERT_EQ(runProgram({"xdotool", "key", "a"}), 0);
  ASSERT_TRUE(runUntil([&] { return client_->keys.size() >= 3; }));
  EXPECT_EQ(client_->keys[0].type, KEYEVENT_RAWKEYDOWN);
  // The key code names the key and not the letter, so it is 0x41, the code of capital A, while the
  // character is the small a that was typed.
  EXPECT_EQ(client_->keys[0].windows_key_code, 0x41);
  EXPECT_EQ(client_->keys[0].character, u'a');
  EXPECT_EQ(client_->keys[0].unmodified_character, u'a');
  EXPECT_GT(client_->keys[0].native_key_code, 0);
  EXPECT_EQ(client_->keys[1].type, KEYEVENT_CHAR);
  EXPECT_EQ(client_->keys[2].type, KEYEVENT_KEYUP);
  EXPECT_TRUE(runUntil([&] { return !client_->titles.empty() && client_->titles.back() == "a"; }));

  client_->keys.clear();
  ASSERT_EQ(runProgram({"xdotool", "key", "shift+1"}), 0);
  // Shift sends events of its own, so the press of the 1 key, code 0x31, is searched for and not
  // expected at a fixed index.
  ASSERT_TRUE(runUntil([&] {
    return std::any_of(client_->keys.begin(), client_->keys.end(), [](const CefKeyEvent& k) {
      return k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 0x31;
    });
  }));
  // The wait above was asserted, so the search finds an entry and the iterator may be
  // dereferenced.
  auto one = std::find_if(client_->keys.begin(), client_->keys.end(), [](const CefKeyEvent& k) {
    return k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 0x31;
  });
  EXPECT_EQ(one->character, u'!');
  EXPECT_EQ(one->unmodified_character, u'1');
  EXPECT_TRUE(one->modifiers & EVENTFLAG_SHIFT_DOWN);

  // A synthesized key reaches the page without passing OnPreKeyEvent.
  client_->keys.clear();
  CefKeyEvent key;
  // One key-down event must be enough to insert the letter. The field already holds "a!" from the
  // real keys, so the title becomes "a!b".
  key.type = KEYEVENT_KEYDOWN;
  key.windows_key_code = 0x42;
  key.character = u'b';
  key.unmodified_character = u'b';
  view_->GetBrowser()->GetHost()->SendKeyEvent(key);
  EXPECT_TRUE(
      runUntil([&] { return !client_->titles.empty() && client_->titles.back() == "a!b"; }));
  EXPECT_TRUE(client_->keys.empty());
}

TEST_F(ViewsTest, ZoomLevelIsAPowerOfOnePointTwo) {
  openWindow(kRedPage, CefRect(100, 100, 300, 200), true);
  CefRefPtr<CefBrowserHost> host = view_->GetBrowser()->GetHost();
  GtkWidget* widget = engine::browserWidget(view_->GetBrowser());
  // Level 1 is a factor of 1.2, level 2 is 1.44 and level -7.6 is about 0.25, so zooming in,
  // zooming out and fractions are all covered.
  const double levels[] = {1.0, 2.0, -7.6};
  for (double level : levels) {
    host->SetZoomLevel(level);
    // WebKit's own value is the factor, while the host speaks in levels. Checking both directions
    // shows that the host converts on reading as well; the tolerance allows for rounding.
    EXPECT_NEAR(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget)), std::pow(1.2, level),
                1e-9);
    EXPECT_NEAR(host->GetZoomLevel(), level, 1e-9);
  }
}

}  // namespace
