// InputHooks on the test X server: XTest clicks on a real GTK window become taps in
// client coordinates, edges and outside points do not, a right press opens the player's
// menu at the cursor, activation and stacking changes re-raise; the mapping arithmetic and
// the touch de-duplication.
#include "player/browser/input_hooks.h"

#include <gtest/gtest.h>

#include "player/browser/context_menu_manager.h"
#include "support/bound_thread.h"
#include "support/log_mark.h"
#include "support/x_test_input.h"

namespace {

// The hooks run on the UI thread; the test thread plays it.
velkor::test::BoundThread gThread(TID_UI);

using velkor::test::LogMark;
using velkor::test::XTestInput;

class InputHooksTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    ASSERT_TRUE(input_.ok());
    window_ = velkor::test::showWindow(120, 90, 640, 480, ox_, oy_);
    menu_ = std::make_shared<ContextMenuManager>();
    menu_->setBuilder([this] {
      menu_->clear();
      menu_->registerAction("Quit", [this] { ++quits_; });
    });
    InputHooks::Targets targets;
    targets.raiseWindow = [this] { ++raises_; };
    targets.injectLeftMouseClick = [this](int x, int y) { taps_.emplace_back(x, y); };
    targets.endPlayer = [this] { ++ends_; };
    InputHooks::SetupParentWindowHooks(window_, menu_, std::move(targets));
    velkor::test::pumpFor(200);
  }
  void TearDown() override { gtk_widget_destroy(GTK_WIDGET(window_)); }

  void clickAt(int x, int y, unsigned int button) {
    input_.moveTo(x, y);
    velkor::test::pumpFor(150);
    input_.click(button);
    velkor::test::pumpFor(150);
  }

  XTestInput input_;
  GtkWindow* window_ = nullptr;
  int ox_ = 0, oy_ = 0;
  std::shared_ptr<ContextMenuManager> menu_;
  std::vector<std::pair<int, int>> taps_;
  int raises_ = 0, ends_ = 0, quits_ = 0;
  int menuX_ = 0, menuY_ = 0;
};

TEST_F(InputHooksTest, LeftClickBecomesTapInClientCoordinates) {
  LogMark mark;
  clickAt(ox_ + 150, oy_ + 300, 1);
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return !taps_.empty(); }));
  EXPECT_EQ(taps_, (std::vector<std::pair<int, int>>{{150, 300}}));
  EXPECT_TRUE(mark.has("[INFO] [InputHooks] PARENT Left click at X= 150 , Y= 300  For hwnd"));
}

TEST_F(InputHooksTest, ClicksOnTheEdgeOrOutsideGiveNoTap) {
  clickAt(ox_, oy_ + 100, 1);        // left edge
  clickAt(ox_ + 100, oy_, 1);        // top edge
  clickAt(ox_ + 640, oy_ + 100, 1);  // right edge (x == width)
  clickAt(ox_ + 700, oy_ + 100, 1);  // outside
  clickAt(ox_ + 1, oy_ + 1, 1);      // just inside
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return !taps_.empty(); }));
  velkor::test::pumpFor(200);
  EXPECT_EQ(taps_, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(InputHooksTest, RightPressOpensTheMenuAtTheCursor) {
  int menuX = 0, menuY = 0;
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        GtkWidget* menu = velkor::test::openPopupMenu();
        if (!menu)
          return G_SOURCE_CONTINUE;
        auto* self = static_cast<InputHooksTest*>(data);
        velkor::test::popupOrigin(menu, self->menuX_, self->menuY_);
        velkor::test::pumpFor(150);
        int x = 0, y = 0;
        velkor::test::menuItemCenter(menu, "Quit", x, y);
        self->input_.moveTo(x, y);
        velkor::test::pumpFor(150);
        // Chosen with the keyboard: raw pointer input reaches the hooks during the menu's
        // grab too, so a click on the entry over the window would be a tap of its own.
        self->input_.key(XK_Return);
        return G_SOURCE_REMOVE;
      },
      this);
  clickAt(ox_ + 200, oy_ + 100, 3);
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return quits_ == 1; }, 5000));
  menuX = menuX_;
  menuY = menuY_;
  EXPECT_EQ(menuX, ox_ + 200);
  EXPECT_EQ(menuY, oy_ + 100);
  // The right press itself is no tap.
  EXPECT_TRUE(taps_.empty());
}

TEST_F(InputHooksTest, ActivationAndStackingChangesReRaise) {
  int ax = 0, ay = 0;
  const int before = raises_;
  GtkWindow* other = velkor::test::showWindow(200, 150, 300, 200, ax, ay);
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return raises_ > before; }));
  const int afterOther = raises_;
  gtk_window_present(window_);
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return raises_ > afterOther; }));
  gtk_widget_destroy(GTK_WIDGET(other));
}

TEST(InputHooksMapTest, ClientPointsScaleByDpiAndEdgesFail) {
  struct Case {
    int x, y, width, height, dpi;
    bool ok;
    int outX, outY;
  };
  const Case cases[] = {
      {150, 300, 1000, 800, 144, true, 100, 200}, {150, 300, 1000, 800, 96, true, 150, 300},
      {101, 99, 1000, 800, 192, true, 50, 49},  // truncated toward zero
      {0, 10, 1000, 800, 96, false, 0, 10},       {10, 0, 1000, 800, 96, false, 10, 0},
      {1000, 10, 1000, 800, 96, false, 1000, 10}, {10, 800, 1000, 800, 96, false, 10, 800},
      {-5, 10, 1000, 800, 96, false, -5, 10},     {999, 799, 1000, 800, 96, true, 999, 799},
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    EXPECT_EQ(InputHooks::mapClientPoint(x, y, c.width, c.height, c.dpi), c.ok)
        << c.x << "," << c.y;
    EXPECT_EQ(x, c.outX);
    EXPECT_EQ(y, c.outY);
  }
  LogMark mark;
  EXPECT_FALSE(InputHooks::AdjustPoint(nullptr, nullptr));
  EXPECT_TRUE(mark.has("[ERROR] [InputHooks] cannot adjust null pt"));
}

TEST_F(InputHooksTest, TouchPressesAtOnePointWithin50MsCountOnce) {
  const int x = ox_ + 40, y = oy_ + 60;
  InputHooks::onTouchPress(x, y, 100000);
  InputHooks::onTouchPress(x, y, 100050);          // duplicate
  InputHooks::onTouchPress(x, y, 100101);          // 51 ms after the last accepted
  InputHooks::onTouchPress(x + 1, y, 100102);      // another point
  InputHooks::onTouchPress(ox_ + 700, y, 100500);  // outside the window
  EXPECT_EQ(taps_, (std::vector<std::pair<int, int>>{{40, 60}, {40, 60}, {41, 60}}));
}

}  // namespace
