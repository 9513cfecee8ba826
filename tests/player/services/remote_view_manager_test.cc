// RemoteViewManager on the test's own X server: pictures of windows painted in four
// colours, taken on the engine's I/O thread and decoded again (sizes, colours, quality,
// start and stop in any order, also while a capture runs), and the pointer and key
// events its input operations give, as a window of the test receives them.
#include "player/services/remote_view_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/thread_registry.h"
#include "support/bound_thread.h"
#include "support/engine_loop.h"
#include "support/log_mark.h"

// Xlib after GoogleTest: its macros clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <jpeglib.h>

namespace {

using velkor::test::LogMark;

// Input and start/stop run on the UI thread, which the test thread plays; captures run
// on the engine's real I/O thread.
velkor::test::BoundThread gThread(TID_UI);

// A capture made on TID_IO, waited for on this thread.
std::vector<uint8_t> captureOnIo() {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(CefPostTask(TID_IO, [&] {
    std::vector<uint8_t> result = RemoteViewManager::instance().screenCapture();
    std::lock_guard<std::mutex> hold(lock);
    jpeg = std::move(result);
    done = true;
    changed.notify_all();
  }));
  std::unique_lock<std::mutex> hold(lock);
  EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return done; }));
  return jpeg;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // The colour at (x, y) as 0xRRGGBB.
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

struct DecodeErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

bool decode(const std::vector<uint8_t>& jpeg, Picture& picture) {
  jpeg_decompress_struct info{};
  DecodeErrors errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(c->err)->jump, 1);
  };
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture.rgb[static_cast<size_t>(info.output_scanline) * picture.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Within `tolerance` on each channel (JPEG changes colours slightly).
bool near(uint32_t a, uint32_t b, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d > tolerance || d < -tolerance)
      return false;
  }
  return true;
}

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00;

CefRefPtr<CefListValue> startArguments(const std::vector<std::pair<const char*, double>>& options,
                                       bool asInt = true) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  for (const auto& [key, value] : options) {
    if (asInt)
      dictionary->SetInt(key, static_cast<int>(value));
    else
      dictionary->SetDouble(key, value);
  }
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetDictionary(0, dictionary);
  return list;
}

// The test's X connection: four override-redirect windows filling the screen's
// quadrants, and one window that takes the keyboard focus and records what reaches it.
class RemoteViewManagerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(engine::startIoThread()); }
  static void TearDownTestSuite() { engine::stopIoThread(); }

  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(display_);
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
  }
  void TearDown() override {
    RemoteViewManager::instance().stopScreenCapture();
    for (Window w : windows_)
      XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }

  Window overrideWindow(int x, int y, int w, int h, uint32_t colour, long events) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    attributes.event_mask = events | StructureNotifyMask | ExposureMask;
    Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window);
    XEvent event;
    XWindowEvent(display_, window, ExposureMask, &event);
    XSync(display_, False);
    windows_.push_back(window);
    return window;
  }

  void paintQuadrants() {
    const int w = width_ / 2, h = height_ / 2;
    overrideWindow(0, 0, w, h, kRed, 0);
    overrideWindow(w, 0, width_ - w, h, kGreen, 0);
    overrideWindow(0, h, w, height_ - h, kBlue, 0);
    overrideWindow(w, h, width_ - w, height_ - h, kYellow, 0);
  }

  void expectQuadrants(const Picture& p) {
    const int qx = p.width / 4, qy = p.height / 4;
    EXPECT_TRUE(near(p.at(qx, qy), kRed)) << std::hex << p.at(qx, qy);
    EXPECT_TRUE(near(p.at(3 * qx, qy), kGreen)) << std::hex << p.at(3 * qx, qy);
    EXPECT_TRUE(near(p.at(qx, 3 * qy), kBlue)) << std::hex << p.at(qx, 3 * qy);
    EXPECT_TRUE(near(p.at(3 * qx, 3 * qy), kYellow)) << std::hex << p.at(3 * qx, 3 * qy);
  }

  // A full-screen window with the keyboard focus that records button, motion and key
  // events until the release of F12 (sent last by each case: XTest events of one
  // connection arrive in order).
  Window recorder() {
    Window window = overrideWindow(
        0, 0, width_, height_, 0x202020,
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    return window;
  }

  struct Event {
    std::string what;  // "press 1", "release 3", "move", "key a", "key Shift_L", ...
    int x = 0, y = 0;
    Time time = 0;
  };

  // Events up to F12's release, which is not included; key releases are left out.
  std::vector<Event> recordUntilF12(int timeoutMs = 10000) {
    std::vector<Event> events;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < limit) {
      // The swipe's release is a task of the UI thread: keep its loop turning.
      g_main_context_iteration(nullptr, FALSE);
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        Event got;
        if (e.type == ButtonPress || e.type == ButtonRelease) {
          got.what = std::string(e.type == ButtonPress ? "press " : "release ") +
                     std::to_string(e.xbutton.button);
          got.x = e.xbutton.x_root;
          got.y = e.xbutton.y_root;
          got.time = e.xbutton.time;
        } else if (e.type == MotionNotify) {
          got.what = "move";
          got.x = e.xmotion.x_root;
          got.y = e.xmotion.y_root;
          got.time = e.xmotion.time;
        } else if (e.type == KeyPress || e.type == KeyRelease) {
          const KeySym sym = XLookupKeysym(&e.xkey, 0);
          if (sym == XK_F12 && e.type == KeyRelease)
            return events;
          if (e.type == KeyRelease || sym == XK_F12)
            continue;
          const char* name = XKeysymToString(sym);
          got.what = std::string("key ") + (name ? name : "?");
          if (e.xkey.state & ShiftMask)
            got.what += "+shift";
          got.time = e.xkey.time;
        } else {
          continue;
        }
        events.push_back(got);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no F12 within " << timeoutMs << " ms";
    return events;
  }

  std::vector<std::string> keys(const std::string& text) {
    recorder();
    RemoteViewManager::instance().text(text);
    RemoteViewManager::instance().text("%F12;");
    std::vector<std::string> names;
    for (const Event& e : recordUntilF12())
      if (e.what.starts_with("key "))
        names.push_back(e.what.substr(4));
    return names;
  }

  Display* display_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<Window> windows_;
};

TEST_F(RemoteViewManagerTest, NoPictureBeforeStartOrAfterStop) {
  LogMark mark;
  EXPECT_TRUE(captureOnIo().empty());
  EXPECT_TRUE(mark.has("[RemoteViewManager] screenCapture not started"));
  RemoteViewManager::instance().startScreenCapture(startArguments({{"maxsize", 0}}));
  EXPECT_FALSE(captureOnIo().empty());
  RemoteViewManager::instance().stopScreenCapture();
  EXPECT_TRUE(captureOnIo().empty());
}

TEST_F(RemoteViewManagerTest, PictureOfTheWholeScreenInItsColours) {
  paintQuadrants();
  LogMark mark;
  RemoteViewManager::instance().startScreenCapture(startArguments({{"maxsize", 0}}));
  EXPECT_TRUE(mark.has("[RemoteViewManager] maxsize = 0"));
  EXPECT_TRUE(mark.has("[RemoteViewManager] quality not provided, using default=80"));
  Picture p;
  ASSERT_TRUE(decode(captureOnIo(), p));
  EXPECT_EQ(p.width, width_);
  EXPECT_EQ(p.height, height_);
  expectQuadrants(p);
  EXPECT_TRUE(mark.has("[RemoteViewManager] returning frame size "));
}

TEST_F(RemoteViewManagerTest, WidthLimitScalesWithAveraging) {
  paintQuadrants();
  struct Case {
    int maxsize, width, height;
  };
  // The test server is 1920 x 1080.
  ASSERT_EQ(width_, 1920);
  ASSERT_EQ(height_, 1080);
  for (const Case& c :
       {Case{1280, 1280, 720}, Case{0, 1920, 1080}, Case{-1, 1920, 1080}, Case{1920, 1920, 1080},
        Case{3840, 1920, 1080}, Case{7, 7, 3}, Case{1, 1, 1}}) {
    RemoteViewManager::instance().startScreenCapture(startArguments({{"maxsize", c.maxsize}}));
    Picture p;
    ASSERT_TRUE(decode(captureOnIo(), p)) << c.maxsize;
    EXPECT_EQ(p.width, c.width) << c.maxsize;
    EXPECT_EQ(p.height, c.height) << c.maxsize;
    if (c.width >= 8)
      expectQuadrants(p);
  }
}

TEST_F(RemoteViewManagerTest, HalfWidthAveragesNeighbouringPixels) {
  // Columns alternately white and black: at half the width every pixel is their mean.
  Pixmap tile = XCreatePixmap(display_, DefaultRootWindow(display_), 2, 1,
                              DefaultDepth(display_, DefaultScreen(display_)));
  GC gc = XCreateGC(display_, tile, 0, nullptr);
  XSetForeground(display_, gc, 0xffffff);
  XDrawPoint(display_, tile, gc, 0, 0);
  XSetForeground(display_, gc, 0x000000);
  XDrawPoint(display_, tile, gc, 1, 0);
  XFreeGC(display_, gc);
  Window striped = overrideWindow(0, 0, width_, height_, 0, 0);
  XSetWindowBackgroundPixmap(display_, striped, tile);
  XClearWindow(display_, striped);
  XSync(display_, False);
  XFreePixmap(display_, tile);

  RemoteViewManager& remote = RemoteViewManager::instance();
  remote.startScreenCapture(startArguments({{"maxsize", 0}, {"quality", 100}}));
  Picture full;
  ASSERT_TRUE(decode(captureOnIo(), full));
  EXPECT_GT(full.at(100, 100) & 0xff, 0xc0u);
  EXPECT_LT(full.at(101, 100) & 0xff, 0x40u);
  remote.startScreenCapture(startArguments({{"maxsize", width_ / 2}, {"quality", 100}}));
  Picture half;
  ASSERT_TRUE(decode(captureOnIo(), half));
  ASSERT_EQ(half.width, width_ / 2);
  for (int x : {1, 100, 101, 479, half.width - 2})
    EXPECT_TRUE(near(half.at(x, 200), 0x808080, 16)) << x << " " << std::hex << half.at(x, 200);
}

TEST_F(RemoteViewManagerTest, StartArgumentsKeepOrResetSettings) {
  RemoteViewManager& remote = RemoteViewManager::instance();
  remote.startScreenCapture(startArguments({{"maxsize", 640}}));
  {
    LogMark mark;
    // A fraction is no width: the limit stays.
    remote.startScreenCapture(startArguments({{"maxsize", 100.5}}, false));
    EXPECT_TRUE(mark.has("[RemoteViewManager] maxsize not found or invalid"));
    Picture p;
    ASSERT_TRUE(decode(captureOnIo(), p));
    EXPECT_EQ(p.width, 640);
  }
  {
    LogMark mark;
    remote.startScreenCapture(startArguments({}));
    EXPECT_TRUE(mark.has("[RemoteViewManager] maxsize not found or invalid"));
    Picture p;
    ASSERT_TRUE(decode(captureOnIo(), p));
    EXPECT_EQ(p.width, 640);
  }
  // Nothing, or no dictionary first: ignored, capture stays as it was (stopped here).
  remote.stopScreenCapture();
  CefRefPtr<CefListValue> number = CefListValue::Create();
  number->SetInt(0, 5);
  CefRefPtr<CefListValue> text = CefListValue::Create();
  text->SetString(0, "{\"maxsize\": 100}");
  for (const CefRefPtr<CefListValue>& list : {CefListValue::Create(), number, text}) {
    LogMark mark;
    remote.startScreenCapture(list);
    EXPECT_TRUE(mark.has("[RemoteViewManager] Invalid arguments"));
    EXPECT_TRUE(captureOnIo().empty());
  }
}

TEST_F(RemoteViewManagerTest, QualityOutsideTheRangeIsClamped) {
  paintQuadrants();
  RemoteViewManager& remote = RemoteViewManager::instance();
  auto at = [&](int quality) {
    remote.startScreenCapture(startArguments({{"maxsize", 0}, {"quality", quality}}));
    return captureOnIo();
  };
  const std::vector<uint8_t> q100 = at(100), q0 = at(0), q80 = at(80);
  ASSERT_FALSE(q100.empty());
  EXPECT_GT(q100.size(), q80.size());
  EXPECT_GT(q80.size(), q0.size());
  {
    LogMark mark;
    EXPECT_EQ(at(150), q100);
    EXPECT_TRUE(mark.has("[RemoteViewManager] quality 150 outside 0-100, using 100"));
    EXPECT_TRUE(mark.has("[RemoteViewManager] quality= 100"));
  }
  {
    LogMark mark;
    EXPECT_EQ(at(-5), q0);
    EXPECT_TRUE(mark.has("[RemoteViewManager] quality -5 outside 0-100, using 0"));
  }
  // A start without quality goes back to 80.
  remote.startScreenCapture(startArguments({{"maxsize", 0}}));
  EXPECT_EQ(captureOnIo(), q80);
}

TEST_F(RemoteViewManagerTest, StartAndStopInAnyOrderAlsoDuringCaptures) {
  RemoteViewManager& remote = RemoteViewManager::instance();
  remote.stopScreenCapture();
  remote.stopScreenCapture();
  remote.startScreenCapture(startArguments({{"maxsize", 0}}));
  remote.startScreenCapture(startArguments({{"maxsize", 0}}));
  ASSERT_FALSE(captureOnIo().empty());

  // Captures queued on the I/O thread while the UI thread starts and stops: each gives
  // a whole picture or nothing.
  std::atomic<int> pictures{0}, empty{0}, broken{0}, left{40};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(CefPostTask(TID_IO, [&] {
      std::vector<uint8_t> jpeg = RemoteViewManager::instance().screenCapture();
      Picture p;
      if (jpeg.empty())
        ++empty;
      else if (decode(jpeg, p) && p.width > 0)
        ++pictures;
      else
        ++broken;
      --left;
    }));
  }
  for (int i = 0; left > 0 && i < 100000; ++i) {
    if (i % 2)
      remote.stopScreenCapture();
    else
      remote.startScreenCapture(startArguments({{"maxsize", 100 + i % 500}}));
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(pictures + empty, 40);
  remote.startScreenCapture(startArguments({{"maxsize", 0}}));
  EXPECT_FALSE(captureOnIo().empty());
}

TEST(RemoteViewManagerPixels, PositionsMapOntoTheDesktop) {
  struct Case {
    int32_t v, size, origin, pixel;
  };
  for (const Case& c :
       {Case{50000, 1920, 0, 959}, Case{0, 1920, 0, -1}, Case{99999, 1920, 0, 1919},
        Case{100000, 1920, 0, 1919}, Case{100000, 30720, 0, 30719}, Case{50000, 30720, 0, 15359},
        Case{50000, 1080, 0, 539}, Case{0, 1920, -1920, -1921}, Case{100000, 3840, -1920, 1919}})
    EXPECT_EQ(RemoteViewManager::toPixel(c.v, c.size, c.origin), c.pixel)
        << c.v << " " << c.size << " " << c.origin;
}

TEST_F(RemoteViewManagerTest, TouchClicksAtTheScaledPoint) {
  ASSERT_EQ(width_, 1920);
  RemoteViewManager& remote = RemoteViewManager::instance();
  EXPECT_EQ(remote.scaleX(50000), 959);
  EXPECT_EQ(remote.scaleY(50000), 539);
  EXPECT_EQ(remote.scaleX(0), -1);
  EXPECT_EQ(remote.scaleX(99999), 1919);
  EXPECT_EQ(remote.scaleX(100000), 1919);
  EXPECT_EQ(remote.scaleY(100000), 1079);

  recorder();
  remote.touch(50000, 50000, false);
  remote.touch(0, 0, false);
  remote.touch(25000, 75000, true);
  remote.text("%F12;");
  std::vector<std::string> seen;
  for (const Event& e : recordUntilF12()) {
    if (e.what != "move")
      seen.push_back(e.what + " " + std::to_string(e.x) + "," + std::to_string(e.y));
  }
  // The point 0 lies one pixel before the screen, which keeps the pointer on it. A long
  // touch is a right click at once.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"press 1 959,539", "release 1 959,539", "press 1 0,0",
                                      "release 1 0,0", "press 3 479,809", "release 3 479,809"}));
}

TEST_F(RemoteViewManagerTest, SwipePressesAndReleasesHalfASecondLater) {
  recorder();
  RemoteViewManager& remote = RemoteViewManager::instance();
  remote.swipe(10000, 20000, 90000, 80000);
  // F12 after the release: the release is a task of this thread 500 ms later.
  std::vector<Event> events;
  ASSERT_TRUE(velkor::test::runUntil(
      [&] {
        while (XPending(display_)) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type == ButtonPress || e.type == ButtonRelease || e.type == MotionNotify) {
            Event got;
            got.what = e.type == ButtonPress     ? "press"
                       : e.type == ButtonRelease ? "release"
                                                 : "move";
            got.x = e.xbutton.x_root;
            got.y = e.xbutton.y_root;
            got.time = e.xbutton.time;
            events.push_back(got);
          }
        }
        return !events.empty() && events.back().what == "release";
      },
      10));
  std::vector<Event> buttons;
  int movesBetween = 0;
  for (const Event& e : events) {
    if (e.what != "move")
      buttons.push_back(e);
    else if (buttons.size() == 1)
      ++movesBetween;
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].what, "press");
  EXPECT_EQ(buttons[0].x, 191);
  EXPECT_EQ(buttons[0].y, 215);
  EXPECT_EQ(buttons[1].x, 1727);
  EXPECT_EQ(buttons[1].y, 863);
  EXPECT_GE(buttons[1].time - buttons[0].time, 450u);
  // The pointer jumps: one motion to the end point, none on the way.
  EXPECT_EQ(movesBetween, 1);
}

TEST_F(RemoteViewManagerTest, TextTypesKeysAndTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"ab%Enter;c", {"a", "b", "Return", "c"}},
      {"A", {"Shift_L", "a+shift"}},
      {"%F5;", {"F5"}},
      {"100% sure", {"1", "0", "0"}},
      {"5%x;", {"5", "Shift_L", "5+shift"}},  // the percent sign of a US keyboard
      {"", {}},
      {"Hello%Backspace;p", {"Shift_L", "h+shift", "e", "l", "l", "o", "BackSpace", "p"}},
      {"%Home;%Escape;%F1;%F10;", {"Home", "Escape", "F1", "F10"}},
      {"%F5", {}},                       // never closed: dropped
      {"%f5;", {"Shift_L", "5+shift"}},  // tokens are compared exactly
      {"a\tb", {"a", "Tab", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keys(c.text), c.keys) << c.text;
}

TEST_F(RemoteViewManagerTest, CharacterWithoutKeyTypesNothing) {
  LogMark mark;
  // "é" in UTF-8: two bytes above ASCII, neither a key.
  EXPECT_EQ(keys("x\xc3\xa9y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(mark.has("[RemoteViewManager] invalid key code"));
  EXPECT_TRUE(mark.has("[RemoteViewManager] SendInput result 0"));
  EXPECT_EQ(RemoteViewManager::instance().keyTokenToVk("\x01"), 0);
}

TEST_F(RemoteViewManagerTest, KeyCodesFollowTheCurrentKeymap) {
  RemoteViewManager& remote = RemoteViewManager::instance();
  const int a = XKeysymToKeycode(display_, XK_a);
  EXPECT_EQ(remote.keyTokenToVk("a"), a);
  EXPECT_EQ(remote.keyTokenToVk("A"), 0x100 | a);
  EXPECT_EQ(remote.keyTokenToVk("%F5;"), XKeysymToKeycode(display_, XK_F5));
  // Put "a" on another key: the next lookup finds it there.
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(a), 1, &perCode);
  std::vector<KeySym> saved(map, map + perCode);
  XFree(map);
  const int spare = maxCode;  // no key on the test server's last code
  KeySym* spareMap = XGetKeyboardMapping(display_, static_cast<KeyCode>(spare), 1, &perCode);
  std::vector<KeySym> spareSaved(spareMap, spareMap + perCode);
  XFree(spareMap);
  std::vector<KeySym> none(perCode, NoSymbol);
  XChangeKeyboardMapping(display_, a, perCode, none.data(), 1);
  XChangeKeyboardMapping(display_, spare, perCode, saved.data(), 1);
  XSync(display_, False);
  EXPECT_EQ(remote.keyTokenToVk("a"), spare);
  XChangeKeyboardMapping(display_, spare, perCode, spareSaved.data(), 1);
  XChangeKeyboardMapping(display_, a, perCode, saved.data(), 1);
  XSync(display_, False);
  EXPECT_EQ(remote.keyTokenToVk("a"), a);
}

TEST_F(RemoteViewManagerTest, TypedTextStaysOutOfTheLog) {
  LogMark mark;
  EXPECT_EQ(keys("Zq7%Enter;"),
            (std::vector<std::string>{"Shift_L", "z+shift", "q", "7", "Return"}));
  EXPECT_TRUE(mark.has("[RemoteViewManager] text"));
  for (const char* secret : {"Zq7", "%Enter;", "Enter"})
    EXPECT_FALSE(mark.has(secret)) << secret;
}

}  // namespace
