// Window bounds under a window manager: the outer rectangle (frame included) that X
// reports equals the bounds set, whether they are set at creation, before the first
// show, right after it (before the window manager has framed the window) or once the
// window is on screen; for framed and frameless, resizable and fixed-size windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/views_test_support.h"

// Last: Xlib's macros would clash with the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace views_test;

enum class When { kAtCreation, kBeforeShow, kRightAfterShow, kOnScreen };

// A window whose content is a plain panel, not shown by the delegate.
class BoundsDelegate : public CefWindowDelegate {
 public:
  BoundsDelegate(CefRect initial, bool frameless, bool resizable)
      : initial_(initial), frameless_(frameless), resizable_(resizable) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(CefPanel::CreatePanel(nullptr));
  }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return initial_; }
  bool IsFrameless(CefRefPtr<CefWindow>) override { return frameless_; }
  bool CanResize(CefRefPtr<CefWindow>) override { return resizable_; }

 private:
  CefRect initial_;
  bool frameless_;
  bool resizable_;
  IMPLEMENT_REFCOUNTING(BoundsDelegate);
};

// _NET_FRAME_EXTENTS of `window` summed per axis (physical pixels); -1 while unset.
std::pair<long, long> frameSums(unsigned long window) {
  Display* display = xDisplay();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                     False, XA_CARDINAL, &type, &format, &count, &after, &data);
  std::pair<long, long> sums{-1, -1};
  if (data && count == 4) {
    const long* values = reinterpret_cast<const long*>(data);
    sums = {values[0] + values[1], values[2] + values[3]};
  }
  if (data)
    XFree(data);
  return sums;
}

class WindowBoundsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({})); }
  static void TearDownTestSuite() { stopEngine(); }
};

TEST_F(WindowBoundsTest, OuterBoundsAreTheBoundsSet) {
  int scale = std::getenv("GDK_SCALE") ? std::atoi(std::getenv("GDK_SCALE")) : 1;
  ASSERT_GE(scale, 1);
  // Physical pixels can only follow DIP in steps of the scale.
  int slack = scale - 1;
  const CefRect target = scale == 1 ? CefRect(140, 110, 520, 640) : CefRect(60, 40, 300, 400);
  struct Case {
    const char* name;
    bool frameless;
    bool resizable;
    When when;
  };
  const Case cases[] = {
      {"framed, fixed size, right after show", false, false, When::kRightAfterShow},
      {"framed, resizable, right after show", false, true, When::kRightAfterShow},
      {"framed, fixed size, at creation", false, false, When::kAtCreation},
      {"framed, resizable, before show", false, true, When::kBeforeShow},
      {"framed, resizable, on screen", false, true, When::kOnScreen},
      {"frameless, fixed size, right after show", true, false, When::kRightAfterShow},
      {"frameless, resizable, at creation", true, true, When::kAtCreation},
      {"frameless, resizable, before show", true, true, When::kBeforeShow},
      {"frameless, resizable, on screen", true, true, When::kOnScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRect initial = c.when == When::kAtCreation ? target : CefRect();
    CefRefPtr<CefWindow> window =
        CefWindow::CreateTopLevelWindow(new BoundsDelegate(initial, c.frameless, c.resizable));
    ASSERT_TRUE(window);
    unsigned long xid = window->GetWindowHandle();
    ASSERT_NE(xid, 0u);
    if (c.when == When::kBeforeShow)
      window->SetBounds(target);
    window->Show();
    if (c.when == When::kRightAfterShow)
      window->SetBounds(target);
    if (c.when == When::kOnScreen) {
      // Framed and at its default content size first.
      ASSERT_TRUE(runUntil([&] {
        return isViewable(xid) && frameSums(xid).first >= 0 &&
               window->GetClientAreaBoundsInScreen().width == 800;
      }));
      window->SetBounds(target);
    }

    auto near = [slack](int a, int b) { return std::abs(a - b) <= slack; };
    auto landed = [&] {
      if (!isViewable(xid))
        return false;
      Geometry g = rootGeometry(xid);
      return g.x == target.x * scale && g.y == target.y * scale &&
             near(g.width, target.width * scale) && near(g.height, target.height * scale);
    };
    EXPECT_TRUE(runUntil(landed, 10));
    Geometry g = rootGeometry(xid);
    EXPECT_EQ(g.x, target.x * scale);
    EXPECT_EQ(g.y, target.y * scale);
    EXPECT_NEAR(g.width, target.width * scale, slack);
    EXPECT_NEAR(g.height, target.height * scale, slack);

    // The content fills what the frame leaves.
    std::pair<long, long> frame = frameSums(xid);
    if (c.frameless) {
      EXPECT_EQ(frame, std::make_pair(0L, 0L));
    } else {
      EXPECT_GT(frame.second, 0);
    }
    auto clientFills = [&] {
      CefRect client = window->GetClientAreaBoundsInScreen();
      return near(client.width * scale + frame.first, target.width * scale) &&
             near(client.height * scale + frame.second, target.height * scale);
    };
    EXPECT_TRUE(runUntil(clientFills));
    CefRect client = window->GetClientAreaBoundsInScreen();
    EXPECT_NEAR(client.width * scale + frame.first, target.width * scale, slack);
    EXPECT_NEAR(client.height * scale + frame.second, target.height * scale, slack);

    EXPECT_TRUE(runUntil([&] {
      CefRect bounds = window->GetBounds();
      return bounds.x == target.x && bounds.y == target.y && near(bounds.width, target.width) &&
             near(bounds.height, target.height);
    }));
    CefRect bounds = window->GetBounds();
    EXPECT_EQ(bounds.x, target.x);
    EXPECT_EQ(bounds.y, target.y);
    EXPECT_NEAR(bounds.width, target.width, slack);
    EXPECT_NEAR(bounds.height, target.height, slack);

    window->Close();
    EXPECT_TRUE(runUntil([&] { return window->IsClosed(); }));
  }
}

}  // namespace
