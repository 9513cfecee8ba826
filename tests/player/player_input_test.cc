// The real player under the test X server: XTest clicks reach the page as the event
// "click" at client coordinates, a right click opens the player's own menu, which closes
// itself after 15 s and whose "Quit" ends the player; the cursor hides after the idle
// time and returns on movement; "lockPassword" suppresses the menu until the page's
// cef.system.unlock, and for good after it; a page that stops
// painting is reported once as a paint stall to a local crash-report receiver; in
// screensaver mode mouse movement ends the player.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/instance_parameters.h"
#include "common/message_pipe.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "support/command_output.h"
#include "support/envelope_receiver.h"
#include "support/wait_until.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr char kInstance[] = "2";
const std::string kTitle = std::string("Velkor Signage Player #") + kInstance;
const std::string kInstanceSwitch = std::string("--instance=") + kInstance;
constexpr char kLoaded[] = "[LoadHandler] Frame finished loading. URL:  2 https://player/";

// The page on "https://player/index.html": logs each "click" event with its coordinates.
constexpr char kClickPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  cef.events.on('click', function (x, y) { console.log('CLICK ' + x + ' ' + y); });
  console.log('PAGE READY');
</script></body></html>)";

// A page that paints for a moment and then hangs its thread, so no frame follows.
constexpr char kHangingPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#321">
<script>
  console.log('PAGE READY');
  setTimeout(function () { console.log('HANGING'); for (;;) {} }, 2000);
</script></body></html>)";

// The player page that opens the settings dialog as a popup.
constexpr char kDialogPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  console.log('PAGE READY');
  // Opens the dialog once the test has written "open-dialog" next to this page.
  (function poll() {
    fetch('open-dialog', {cache: 'no-store'}).then(
        function (r) {
          if (r.ok) window.open('https://player/playersettings.html');
          else setTimeout(poll, 100);
        },
        function () { setTimeout(poll, 100); });
  })();
</script></body></html>)";

// A player page that passes on the server's window settings (a forced rectangle) once the
// test has written "send-window" next to it.
constexpr char kWindowMessagePage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  console.log('PAGE READY');
  (function poll() {
    fetch('send-window', {cache: 'no-store'}).then(
        function (r) {
          if (!r.ok) return setTimeout(poll, 100);
          cef.settings.sync(JSON.stringify({window: {mode: 'window', rect: [100, 100, 800, 600]}}));
          console.log('WINDOW SENT');
        },
        function () { setTimeout(poll, 100); });
  })();
</script></body></html>)";

// The settings dialog's page: its watchdog calls go to the platform functions, its text
// input is a message of the player page only.
constexpr char kDialogMessagesPage[] = R"(<!doctype html>
<html><body>
<script>
  // The monitor pipe takes one text at a time: the ping follows once the test has seen the
  // start and written "dialog-ping".
  cef.watchdog.start();
  (function poll() {
    fetch('dialog-ping', {cache: 'no-store'}).then(
        function (r) {
          if (!r.ok) return setTimeout(poll, 100);
          cef.watchdog.ping();
          cef.input.text('from the dialog');
          console.log('DIALOG SENT');
        },
        function () { setTimeout(poll, 100); });
  })();
</script></body></html>)";

// A shown window titled `title` whose outer size (client area and the window manager's
// frame) is `width` x `height`: its id and window-manager state, or an empty id.
struct FoundWindow {
  std::string id;
  std::string state;
};
FoundWindow windowOfSize(const std::string& title, int width, int height) {
  std::istringstream ids(commandOutput("xdotool search --onlyvisible --name '^" + title + "$'"));
  std::string id;
  while (ids >> id) {
    const std::string info = commandOutput("xwininfo -id " + id);
    int clientWidth = -1;
    int clientHeight = -1;
    if (size_t at = info.find("Width: "); at != std::string::npos)
      clientWidth = std::atoi(info.c_str() + at + 7);
    if (size_t at = info.find("Height: "); at != std::string::npos)
      clientHeight = std::atoi(info.c_str() + at + 8);
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const std::string extents = commandOutput("xprop -id " + id + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    size_t eq = extents.find("= ");
    if (eq == std::string::npos ||
        std::sscanf(extents.c_str() + eq + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
      continue;
    if (clientWidth + left + right == width && clientHeight + top + bottom == height)
      return {id, commandOutput("xprop -id " + id + " _NET_WM_STATE")};
  }
  return {};
}

// Where the frame of `window` (its ancestor just below the root) lies among the root's
// children, bottom first, as the X server stacks them; -1 when it is not there.
int stackingIndex(Display* display, Window window) {
  Window frame = window;
  for (;;) {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, frame, &root, &parent, &children, &count))
      return -1;
    if (children)
      XFree(children);
    if (parent == root)
      break;
    frame = parent;
  }
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return -1;
  int index = -1;
  for (unsigned i = 0; i < count; ++i)
    if (children[i] == frame)
      index = static_cast<int>(i);
  if (children)
    XFree(children);
  return index;
}

// A window of the test's own, always on top like the player, mapped over the screen.
Window mapCoverWindow(Display* display) {
  Window cover =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, 0, 0x202020);
  XStoreName(display, cover, "raise-test cover");
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(display, cover, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  XMapWindow(display, cover);
  XSync(display, False);
  return cover;
}

class PointerInput {
 public:
  PointerInput() : display_(XOpenDisplay(nullptr)) {}
  ~PointerInput() {
    if (display_)
      XCloseDisplay(display_);
  }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void click(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
  }
  bool cursorBlank() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image)
      return false;
    bool blank = true;
    for (int i = 0; i < image->width * image->height; ++i)
      if ((image->pixels[i] >> 24) & 0xff)
        blank = false;
    XFree(image);
    return blank;
  }
  // True while a popup menu window is shown on the screen.
  bool popupMenuShown() {
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
      return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      Atom actual;
      int format;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], type, 0, 8, False, XA_ATOM, &actual, &format,
                             &items, &after, &data) == Success &&
          data) {
        const Atom* types = reinterpret_cast<const Atom*>(data);
        for (unsigned long j = 0; j < items; ++j)
          shown = shown || types[j] == popup;
        XFree(data);
      }
    }
    if (children)
      XFree(children);
    return shown;
  }

 private:
  Display* display_;
};

class PlayerInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
  void SetUp() override {
    Settings::setString("lockPassword", "");
    Settings::setString("token", "");
  }

  // A player folder whose start page is `page`.
  static std::filesystem::path folderWith(const std::string& hint, const char* page) {
    std::filesystem::path folder = privatePlayerFolder(hint);
    std::filesystem::create_directories(folder / "html");
    std::ofstream(folder / "html" / "index.html") << page;
    return folder;
  }

  // Waits for the loaded page and the shown window; its client rectangle.
  static XWindowState shownWindow(PlayerProcess& player, XServer& x) {
    EXPECT_TRUE(player.waitForLog("[Console] PAGE READY", 60s)) << player.log();
    XWindowState shown;
    waitUntil(
        [&] {
          shown = x.window(kTitle);
          return shown.viewable;
        },
        20s);
    EXPECT_TRUE(shown.viewable) << player.log();
    x.activate(kTitle);
    std::this_thread::sleep_for(300ms);
    return shown;
  }
};

TEST_F(PlayerInputTest, ClicksReachThePageAndTheMenuClosesItselfOrQuits) {
  XServer x;
  ASSERT_TRUE(x.open()) << "needs the test X server (DISPLAY)";
  PointerInput input;
  PlayerProcess player({kInstanceSwitch}, folderWith("player-click", kClickPage));
  ASSERT_GT(player.pid(), 0);
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  ASSERT_TRUE(player.waitForLog("[MouseManager] init", 5s)) << player.log();

  // A left click 100, 80 into the client area arrives as the page's "click" event.
  input.moveTo(w.x + 100, w.y + 80);
  std::this_thread::sleep_for(200ms);
  input.click(1);
  ASSERT_TRUE(player.waitForLog("[Console] CLICK 100 80", 10s)) << player.log();
  EXPECT_NE(player.log().find("[InputHooks] PARENT Left click at X= 100 , Y= 80"),
            std::string::npos);

  // The cursor hides 10 to 12 s after the last movement and returns on the next one.
  const auto lastMove = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return input.cursorBlank(); }, 15s)) << player.log();
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - lastMove)
                        .count();
  EXPECT_GE(idle, 9500);
  EXPECT_LE(idle, 12800);
  input.moveTo(w.x + 120, w.y + 90);
  ASSERT_TRUE(waitUntil([&] { return !input.cursorBlank(); }, 3s)) << player.log();

  // A right click opens the menu; left alone it closes after 15 s and runs nothing.
  input.moveTo(w.x + 150, w.y + 120);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(player.waitForLog("[ContextMenuManager] tracking menu", 10s)) << player.log();
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 10s)) << player.log();
  ASSERT_TRUE(player.waitForLog("[ContextMenuManager] tracked menu", 20s)) << player.log();
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 14500ms);
  EXPECT_FALSE(player.waitForExit(0ms).has_value());
  // An unpaired player without developer mode shows only "Quit".
  EXPECT_NE(player.log().find("[ContextMenuManager] Registering menu action:  Quit"),
            std::string::npos);
  EXPECT_EQ(player.log().find("Registering menu action:  Player Settings"), std::string::npos);

  // Again, and choose "Quit" (the menu's first entry, just below its corner).
  ASSERT_TRUE(waitUntil([&] { return !input.popupMenuShown(); }, 10s)) << player.log();
  input.click(3);
  ASSERT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 20s)) << player.log();
  std::this_thread::sleep_for(300ms);
  input.moveTo(w.x + 150 + 20, w.y + 120 + 12);
  std::this_thread::sleep_for(300ms);
  input.click(1);
  std::optional<int> code = player.waitForExit(20s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0) << player.log();
}

// The pointer moving over the open menu counts as activity: it stays visible however
// long the menu is in use, until the menu closes itself after 15 s.
TEST_F(PlayerInputTest, PointerStaysVisibleWhileTheMenuIsInUse) {
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  PlayerProcess player({kInstanceSwitch}, folderWith("player-menu-pointer", kClickPage));
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  input.moveTo(w.x + 150, w.y + 120);
  ASSERT_TRUE(waitUntil([&] { return !input.cursorBlank(); }, 5s)) << player.log();
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 20s)) << player.log();
  const size_t opened = player.log().find("[ContextMenuManager] tracking menu");
  ASSERT_NE(opened, std::string::npos) << player.log();
  const auto start = std::chrono::steady_clock::now();

  // 13 s of small moves over the menu, past the cursor hider's 10 to 12 s.
  for (int i = 0; std::chrono::steady_clock::now() - start < 13s; ++i) {
    input.moveTo(w.x + 150 + 10 + (i % 2) * 6, w.y + 120 + 10);
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(input.popupMenuShown()) << player.log();
    ASSERT_FALSE(input.cursorBlank()) << "hidden after "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()
                                      << " ms\n"
                                      << player.log();
  }
  EXPECT_EQ(player.log().find("[MouseManager] hideMouse", opened), std::string::npos)
      << player.log();
  // Left alone, the menu still closes itself and runs nothing.
  ASSERT_TRUE(player.waitForLog("[ContextMenuManager] tracked menu", 10s)) << player.log();
  EXPECT_FALSE(player.waitForExit(0ms).has_value());
}

// In screensaver mode mouse movement ends the player: eight XTest moves 0.1 s apart,
// handled one by one, and the same moves while the player's UI thread is held up (here:
// the process stopped), so that they are handled together, after the last of them.
TEST_F(PlayerInputTest, ScreensaverModeEndsOnMouseMovement) {
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  for (const bool heldUp : {false, true}) {
    SCOPED_TRACE(heldUp ? "held up" : "one by one");
    PlayerProcess player({kInstanceSwitch, "--screensaver"},
                         folderWith("player-screensaver", kClickPage));
    XWindowState w = shownWindow(player, x);
    ASSERT_TRUE(w.viewable);
    ASSERT_TRUE(player.waitForLog("[InputHooks] SetupParentWindowHooks", 5s)) << player.log();
    if (heldUp) {
      ASSERT_EQ(kill(player.pid(), SIGSTOP), 0);
    }
    for (int i = 0; i < 8; ++i) {
      input.moveTo(w.x + 100 + 37 * i, w.y + 100 + 23 * i);
      std::this_thread::sleep_for(100ms);
    }
    if (heldUp) {
      ASSERT_EQ(kill(player.pid(), SIGCONT), 0);
    }
    std::optional<int> code = player.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << player.log();
    EXPECT_EQ(*code, 0) << player.log();
    EXPECT_NE(player.log().find(
                  "[WARNING] [InputHooks] exiting on WM_INPUT mouse move due to screensaver mode"),
              std::string::npos)
        << player.log();
  }
}

// In screensaver mode the shown player window holds the pointer: another client's grab
// is refused for as long as the player runs.
TEST_F(PlayerInputTest, ScreensaverModeHoldsThePointer) {
  XServer x;
  ASSERT_TRUE(x.open());
  PlayerProcess player({kInstanceSwitch, "--screensaver"},
                       folderWith("player-screensaver-grab", kClickPage));
  ASSERT_TRUE(shownWindow(player, x).viewable);
  auto grabbedElsewhere = [&] {
    const int status =
        XGrabPointer(x.display(), DefaultRootWindow(x.display()), False, ButtonPressMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess)
      XUngrabPointer(x.display(), CurrentTime);
    XSync(x.display(), False);
    return status == AlreadyGrabbed;
  };
  EXPECT_TRUE(waitUntil(grabbedElsewhere, 10s)) << player.log();
  EXPECT_EQ(player.log().find("[InputHooks] Failed to capture the mouse"), std::string::npos)
      << player.log();
  EXPECT_EQ(player.log().find("CRITICAL"), std::string::npos) << player.log();
}

// In screensaver mode a button press ends the player at once, as a clean quit: the left
// and the right button alike, each after one move that only records the cursor.
TEST_F(PlayerInputTest, ScreensaverModeEndsCleanlyOnAClick) {
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  for (const unsigned int button : {1u, 3u}) {
    SCOPED_TRACE("button " + std::to_string(button));
    Settings::setString("stopReason", "");
    PlayerProcess player({kInstanceSwitch, "--screensaver"},
                         folderWith("player-screensaver-click", kClickPage));
    XWindowState w = shownWindow(player, x);
    ASSERT_TRUE(w.viewable);
    ASSERT_TRUE(player.waitForLog("[InputHooks] SetupParentWindowHooks", 5s)) << player.log();
    input.moveTo(w.x + 200, w.y + 150);
    std::this_thread::sleep_for(300ms);
    input.click(button);
    std::optional<int> code = player.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << player.log();
    EXPECT_EQ(*code, 0) << player.log();
    const std::string log = player.log();
    EXPECT_NE(
        log.find("[WARNING] [InputHooks] exiting on WM_INPUT mouse click due to screensaver mode"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
    EXPECT_EQ(log.find("GLib-GObject-WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ContextMenuManager] created menu"), std::string::npos) << log;
    EXPECT_NE(log.find("[BrowserApp] ~dtor writting clean-quit"), std::string::npos) << log;
    EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
  }
}

TEST_F(PlayerInputTest, LockPasswordSuppressesTheMenu) {
  const std::string secret = "lock-pass-7731";
  Settings::setString("lockPassword", secret);
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  PlayerProcess player({kInstanceSwitch}, folderWith("player-lock", kClickPage));
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  input.moveTo(w.x + 60, w.y + 60);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(
      player.waitForLog("[ContextMenuManager] suppressing context menu due to lockPassword", 10s))
      << player.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(player.log().find("[ContextMenuManager] created menu"), std::string::npos);
  EXPECT_EQ(player.log().find(secret), std::string::npos);
  Settings::setString("lockPassword", "");
}

// The click page that also unlocks the menu once the test has written "unlock-now".
constexpr char kUnlockPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  console.log('PAGE READY');
  (function poll() {
    fetch('unlock-now', {cache: 'no-store'}).then(
        function (r) {
          if (!r.ok) return setTimeout(poll, 100);
          cef.system.unlock();
          console.log('UNLOCK SENT');
        },
        function () { setTimeout(poll, 100); });
  })();
</script></body></html>)";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(PlayerInputTest, UnlockFromThePageLetsTheMenuShowDespiteLockPassword) {
  Settings::setString("lockPassword", "lock-pass-5190");
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  const std::filesystem::path folder = folderWith("player-unlock", kUnlockPage);
  PlayerProcess player({kInstanceSwitch}, folder);
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  constexpr char kSuppressed[] =
      "[ContextMenuManager] suppressing context menu due to lockPassword";

  // Locked: a right click shows nothing.
  input.moveTo(w.x + 60, w.y + 60);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(player.waitForLog(kSuppressed, 10s)) << player.log();
  EXPECT_FALSE(input.popupMenuShown());
  EXPECT_EQ(player.log().find("[ContextMenuManager] created menu"), std::string::npos);

  // Unlocked by the page: the next right click shows the menu, and a password stored
  // after the unlock does not lock it again.
  std::ofstream(folder / "html" / "unlock-now") << "yes";
  ASSERT_TRUE(player.waitForLog("[PlatformRenderer] got message  unlock", 30s)) << player.log();
  Settings::setString("lockPassword", "lock-pass-changed");
  x.activate(kTitle);
  std::this_thread::sleep_for(300ms);
  input.moveTo(w.x + 80, w.y + 70);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(player.waitForLog("[ContextMenuManager] tracking menu", 10s)) << player.log();
  EXPECT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 10s)) << player.log();
  EXPECT_EQ(occurrences(player.log(), kSuppressed), 1u) << player.log();
  EXPECT_EQ(player.log().find("lock-pass-"), std::string::npos);
  Settings::setString("lockPassword", "");
}

TEST_F(PlayerInputTest, PageThatStopsPaintingIsReportedOnce) {
  EnvelopeReceiver receiver;
  setenv("VELKOR_SENTRY_DSN", receiver.dsn().c_str(), 1);
  XServer x;
  ASSERT_TRUE(x.open());
  PlayerProcess player({kInstanceSwitch}, folderWith("player-stall", kHangingPage));
  unsetenv("VELKOR_SENTRY_DSN");
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  ASSERT_TRUE(player.waitForLog("[Console] HANGING", 10s)) << player.log();

  auto stalls = [](const std::vector<ReceivedEnvelope>& all) {
    std::vector<json> found;
    for (const auto& request : all)
      for (const auto& item : request.items)
        if (item.header.value("type", "") == "event" &&
            item.json().value("logger", "") == "paint-stall-watchdog")
          found.push_back(item.json());
    return found;
  };
  // Creation gives 60 s of grace; the ticks come every 5 s.
  ASSERT_TRUE(receiver.waitFor([&](const auto& all) { return !stalls(all).empty(); }, 90s))
      << player.log();
  std::this_thread::sleep_for(11s);  // two more ticks
  std::vector<json> found = stalls(receiver.received());
  ASSERT_EQ(found.size(), 1u) << player.log();
  EXPECT_EQ(found[0]["message"]["formatted"],
            "player paint stalled; restart suppressed for measurement");
  EXPECT_EQ(found[0]["fingerprint"], json::array({"gpu-paint-stall"}));
  const std::string stallMs = found[0]["extra"].value("stall_ms", "");
  EXPECT_TRUE(stallMs == "unknown" || std::stol(stallMs) > 15000) << stallMs;
  EXPECT_NE(player.log().find("[ClientManager] player paint stalled ("), std::string::npos);
  EXPECT_FALSE(player.waitForExit(0ms).has_value());
}

// The player page's web process dies while the menu is open: the player records
// "render-crash" and ends with the restart code at once, the menu closing with its window,
// its engine quiet to the end.
TEST_F(PlayerInputTest, PlayerPageProcessDeathEndsWithTheRestartCode) {
  Settings::setString("stopReason", "");
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  PlayerProcess player({kInstanceSwitch}, folderWith("player-page-death", kClickPage));
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  input.moveTo(w.x + 150, w.y + 120);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 20s)) << player.log();
  std::vector<pid_t> web;
  ASSERT_TRUE(waitUntil(
      [&] {
        web = player.webProcesses();
        return web.size() == 1;
      },
      20s))
      << player.log();
  ASSERT_EQ(kill(web[0], SIGKILL), 0);
  // Well before the menu would close itself (15 s).
  std::optional<int> code = player.waitForExit(8s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 1) << player.log();
  const std::string log = player.log();
  EXPECT_NE(log.find("[WARNING] [SignagePlayerClient] Main renderer process died, let's restart"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARNING] [Player] restart requested, exiting 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
  // GTK's and GObject's own warnings; others (the accessibility bus of an earlier program
  // on the display) are not the player's.
  for (const char* warning : {"Gtk-WARNING **", "GLib-GObject-WARNING **", "GLib-WARNING **"})
    EXPECT_EQ(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(Settings::getString("stopReason"), "render-crash");
}

TEST_F(PlayerInputTest, SettingsDialogOpensOnTopAndItsCrashSetsTheRestartFlag) {
  Settings::setString("stopReason", "");
  XServer x;
  ASSERT_TRUE(x.open());
  PointerInput input;
  const std::filesystem::path folder = folderWith("player-dialog", kDialogPage);
  PlayerProcess player({kInstanceSwitch}, folder);
  XWindowState w = shownWindow(player, x);
  ASSERT_TRUE(w.viewable);
  // The page's web process, known before the dialog exists: the dialog's is the other one.
  std::vector<pid_t> web;
  ASSERT_TRUE(waitUntil(
      [&] {
        web = player.webProcesses();
        return web.size() == 1;
      },
      20s))
      << player.log();
  const pid_t pageProcess = web[0];
  std::ofstream(folder / "html" / "open-dialog") << "yes";
  ASSERT_TRUE(player.waitForLog("[SignagePlayerClient] creating player settings browser", 10s))
      << player.log();
  ASSERT_TRUE(player.waitForLog("[DialogClient] ctor https://player/playersettings.html", 5s))
      << player.log();
  FoundWindow dialog;
  ASSERT_TRUE(waitUntil(
      [&] {
        dialog = windowOfSize(kTitle, 520, 640);
        return !dialog.id.empty();
      },
      20s))
      << player.log();
  EXPECT_NE(dialog.state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << dialog.state;

  ASSERT_TRUE(waitUntil(
      [&] {
        web = player.webProcesses();
        return web.size() == 2;
      },
      20s))
      << player.log();
  ASSERT_NE(std::find(web.begin(), web.end(), pageProcess), web.end()) << player.log();
  const pid_t dialogProcess = web[0] == pageProcess ? web[1] : web[0];
  ASSERT_TRUE(player.waitForLog(
      "[LoadHandler] Frame finished loading. URL:  2 https://player/playersettings.html", 20s))
      << player.log();
  ASSERT_EQ(kill(dialogProcess, SIGKILL), 0);
  ASSERT_TRUE(player.waitForLog("[DialogClient] Render process died, let's restart", 20s))
      << player.log();
  ASSERT_TRUE(player.waitForLog("[DialogClient] OnBeforeClose", 20s)) << player.log();
  EXPECT_NE(player.log().find("[INFO] [ClientManager] SetIsRestarting\n"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return windowOfSize(kTitle, 520, 640).id.empty(); }, 10s));
  // The player stays.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(player.waitForExit(0ms).has_value()) << player.log();
  EXPECT_EQ(Settings::getString("stopReason"), "render-crash");

  // A quit from the menu now ends the program with the restart code. The player is the
  // only window with the title now.
  w = x.window(kTitle);
  x.activate(kTitle);
  input.moveTo(w.x + 30, w.y + 30);
  std::this_thread::sleep_for(200ms);
  input.click(3);
  ASSERT_TRUE(player.waitForLog("[ContextMenuManager] tracking menu", 10s)) << player.log();
  ASSERT_TRUE(waitUntil([&] { return input.popupMenuShown(); }, 20s)) << player.log();
  std::this_thread::sleep_for(300ms);
  input.moveTo(w.x + 30 + 20, w.y + 30 + 12);
  std::this_thread::sleep_for(300ms);
  input.click(1);
  std::optional<int> code = player.waitForExit(20s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 1) << player.log();
}

// The dialog offers its page's messages to the platform functions first, as the player
// client does: its watchdog calls reach the monitor pipe (the test listens there, and the
// start page here sends nothing itself); a message of the player page only is logged as
// unknown.
TEST_F(PlayerInputTest, SettingsDialogMessagesReachThePlatformFunctions) {
  MessagePipe monitor(std::string("signage") + kInstance, true);
  ASSERT_FALSE(monitor.failed());
  const std::filesystem::path folder = folderWith("player-dialog-messages", kDialogPage);
  std::ofstream(folder / "html" / "playersettings.html") << kDialogMessagesPage;
  std::ofstream(folder / "html" / "open-dialog") << "yes";
  PlayerProcess player({kInstanceSwitch}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog("[DialogClient] ctor https://player/playersettings.html", 60s))
      << player.log();
  std::vector<std::string> texts;
  auto receive = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::string text = monitor.receive();
      if (!text.empty())
        texts.push_back(text);
      else
        std::this_thread::sleep_for(25ms);
    }
  };
  receive(1);
  std::ofstream(folder / "html" / "dialog-ping") << "yes";
  ASSERT_TRUE(player.waitForLog("[Console] DIALOG SENT", 30s)) << player.log();
  receive(2);
  EXPECT_EQ(texts, (std::vector<std::string>{"<START", "<PING"})) << player.log();
  ASSERT_TRUE(player.waitForLog("[ClientImpl] Unknown browser message text", 20s)) << player.log();
  EXPECT_EQ(player.log().find("[ClientImpl] Unknown browser message watchdog"), std::string::npos);
}

// Applying the server's window settings to the shown window raises it (the client
// manager's raise, which acts for a paired player only). A window of the test's own is
// put over the player while the player is unpaired, so that nothing raises the player
// then; once paired, the window message alone must bring the player back on top.
TEST_F(PlayerInputTest, AppliedWindowSettingsRaiseTheShownWindow) {
  XServer x;
  ASSERT_TRUE(x.open());
  const std::filesystem::path folder = folderWith("player-raise", kWindowMessagePage);
  PlayerProcess player({kInstanceSwitch}, folder);
  ASSERT_TRUE(shownWindow(player, x).viewable);
  const Window playerWindow = x.windowId(kTitle);
  ASSERT_NE(playerWindow, 0u);

  const Window cover = mapCoverWindow(x.display());
  ASSERT_TRUE(waitUntil(
      [&] { return stackingIndex(x.display(), cover) > stackingIndex(x.display(), playerWindow); },
      10s))
      << player.log();
  std::this_thread::sleep_for(500ms);
  ASSERT_GT(stackingIndex(x.display(), cover), stackingIndex(x.display(), playerWindow))
      << "an unpaired player stays below";

  Settings::setString("token", "paired-for-the-raise-test");
  std::ofstream(folder / "html" / "send-window") << "yes";
  ASSERT_TRUE(player.waitForLog("[Console] WINDOW SENT", 20s)) << player.log();
  ASSERT_TRUE(player.waitForLog("[WindowManager] applySettings due to forced geometry", 10s))
      << player.log();
  EXPECT_TRUE(waitUntil(
      [&] { return stackingIndex(x.display(), playerWindow) > stackingIndex(x.display(), cover); },
      5s))
      << player.log();

  XDestroyWindow(x.display(), cover);
  XSync(x.display(), False);
  // The forced rectangle stays in this instance's store otherwise.
  for (const char* name :
       {"managed", "forceGeometry", "windowed", "left", "top", "width", "height"})
    Settings::setInt64(name, 0);
}

}  // namespace
}  // namespace velkor::test
