// MouseManager on the test X server: the cursor over a real GTK window turns blank 10 to
// 12 s after the start without mouse activity and comes back when XTest moves the mouse
// (raw input through the input hooks); the checker ends at shutdown.
#include "player/browser/mouse_manager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/thread_registry.h"
#include "player/browser/context_menu_manager.h"
#include "player/browser/input_hooks.h"
#include "player/browser/platform_services.h"
#include "support/log_mark.h"
#include "support/x_test_input.h"

namespace {

using velkor::test::LogMark;
using velkor::test::XTestInput;

TEST(MouseManagerTest, CursorHidesAfterIdleTimeAndReturnsOnMovement) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(engine::bindThread(TID_UI, g_main_context_default()));
  XTestInput input;
  ASSERT_TRUE(input.ok());
  int ox = 0, oy = 0;
  GtkWindow* window = velkor::test::showWindow(50, 50, 500, 400, ox, oy);
  input.moveTo(ox + 250, oy + 200);
  velkor::test::pumpFor(200);
  ASSERT_FALSE(input.cursorBlank());

  InputHooks::SetupParentWindowHooks(window, std::make_shared<ContextMenuManager>(), {});
  velkor::test::pumpFor(200);  // the move above is not counted after this point
  const auto start = std::chrono::steady_clock::now();
  LogMark mark;
  initPlatformServices(ProcessType::Browser);
  EXPECT_TRUE(mark.has("[INFO] [MouseManager] init"));
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return input.cursorBlank(); }, 14000));
  const auto hiddenAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
  EXPECT_GE(hiddenAfter, 10000);
  EXPECT_LE(hiddenAfter, 12500);
  EXPECT_TRUE(MouseManager::instance().cursorHidden());
  EXPECT_TRUE(mark.has("[INFO] [MouseManager] hiding mouse"));
  EXPECT_TRUE(mark.has("[INFO] [MouseManager] hideMouse"));
  EXPECT_EQ(MouseManager::instance().hideDeadlineSeconds(), 0);

  // A real mouse move over the window shows it again and restarts the ten seconds.
  input.moveTo(ox + 260, oy + 210);
  ASSERT_TRUE(velkor::test::pumpUntil([&] { return !input.cursorBlank(); }, 3000));
  EXPECT_FALSE(MouseManager::instance().cursorHidden());
  EXPECT_TRUE(mark.has("[INFO] [MouseManager] showMouse"));
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_GE(MouseManager::instance().hideDeadlineSeconds(), now + 9);

  // After shutdown the checker stops.
  shutdownPlatformServices(ProcessType::Browser);
  velkor::test::pumpFor(1500);
  LogMark afterShutdown;
  velkor::test::pumpFor(2100);
  EXPECT_FALSE(afterShutdown.has("[MouseManager] hideChecker hidden"));
  gtk_widget_destroy(GTK_WIDGET(window));
  engine::unbindThread(TID_UI);
}

}  // namespace
