// ContextMenuManager on the test X server: real GTK popup menus chosen with XTest clicks,
// the 15 s self-close, the "lockPassword" suppression and the unlock, a second showing
// while a menu is open (and its window closed meanwhile), a pointer held by another client
// while the menu is tried; and the label table.
#include "player/browser/context_menu_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/settings.h"
#include "player/browser/context_menu_item.h"
#include "support/bound_thread.h"
#include "support/log_mark.h"
#include "support/x_test_input.h"

namespace {

// The menu is shown on the UI thread; the test thread plays it.
velkor::test::BoundThread gThread(TID_UI);

using velkor::test::LogMark;
using velkor::test::XTestInput;

// Base for the tests that open a real menu. show runs its own loop and returns after the menu has
// closed, so each test hands its interaction to whenOpen first, calls show, then checks what was
// recorded.
class ContextMenuManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    ASSERT_TRUE(input_.ok());
    Settings::setString("lockPassword", "");
    // The window's real screen origin comes back in originX_ and originY_. show takes screen
    // coordinates, so tests add small offsets to these rather than to the requested 100, 100.
    window_ = velkor::test::showWindow(100, 100, 400, 300, originX_, originY_);
    // The builder runs again for each showing that isn't suppressed. It clears the manager first,
    // because the five entries would otherwise pile up on those of the previous showing.
    manager_.setBuilder([this] {
      ++builds_;
      manager_.clear();
      manager_.registerAction("Player Settings", [this] { chosen_.push_back("Player Settings"); });
      manager_.addSeparator();
      manager_.registerAction("Detach Player", [this] { chosen_.push_back("Detach Player"); });
      manager_.addSeparator();
      manager_.registerAction("Quit", [this] { chosen_.push_back("Quit"); });
    });
  }
  void TearDown() override {
    // Null when the test has already destroyed the window itself; a second destroy would touch a
    // freed widget.
    if (window_)
      gtk_widget_destroy(GTK_WIDGET(window_));
  }

  // Runs `step` once the menu is open (from inside show's loop).
  void whenOpen(std::function<void(GtkWidget*)> step) {
    pending_ = std::move(step);
    // Polls every 50 ms, since the menu does not exist yet when this is called. The timer sits on
    // the default main context, which is how it gets to run inside show's loop.
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<ContextMenuManagerTest*>(data);
          GtkWidget* menu = velkor::test::openPopupMenu();
          if (!menu || !self->pending_)
            return G_SOURCE_CONTINUE;
          // Gives the menu 200 ms to map and take its grabs. This pumps the loop from within a
          // callback; GLib does not dispatch a source again while its own callback runs, so the
          // timer can't re-enter here.
          velkor::test::pumpFor(200);
          // The step is moved out and pending_ emptied before the call, so that a step may call
          // whenOpen itself. Emptying it afterwards would wipe the step just queued.
          auto step = std::move(self->pending_);
          self->pending_ = nullptr;
          step(menu);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  XTestInput input_;
  GtkWindow* window_ = nullptr;
  int originX_ = 0, originY_ = 0;
  ContextMenuManager manager_;
  // Builder runs so far. Zero after show means the menu was suppressed before it was built.
  int builds_ = 0;
  std::vector<std::string> chosen_;
  // The one step waiting for an open menu; a later whenOpen replaces a step that has not run yet.
  std::function<void(GtkWidget*)> pending_;
};

// "Quit" is the fifth row but the third action. If separators used up command ids, the click on it
// would run another action or none.
TEST_F(ContextMenuManagerTest, ChosenItemRunsItsActionAndSeparatorsTakeNoCommandIds) {
  std::vector<std::string> labels;
  int menuX = 0, menuY = 0;
  whenOpen([&](GtkWidget* menu) {
    labels = velkor::test::menuLabels(menu);
    velkor::test::popupOrigin(menu, menuX, menuY);
    int x = 0, y = 0;
    // A failed ASSERT here leaves only the lambda, not the test; show then goes on until the menu
    // closes itself.
    ASSERT_TRUE(velkor::test::menuItemCenter(menu, "Quit", x, y));
    input_.moveTo(x, y);
    // Lets GTK handle the pointer motion, so the item is already selected when the button goes
    // down.
    velkor::test::pumpFor(150);
    input_.click(1);
  });
  LogMark mark;
  manager_.show(originX_ + 40, originY_ + 30, window_);
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Player Settings", "-", "Detach Player", "-", "Quit"}));
  EXPECT_EQ(menuX, originX_ + 40);
  EXPECT_EQ(menuY, originY_ + 30);
  EXPECT_EQ(chosen_, std::vector<std::string>{"Quit"});
  EXPECT_FALSE(ContextMenuManager::menuActive());
  EXPECT_EQ(velkor::test::openPopupMenu(), nullptr);
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] created menu"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] tracking menu"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] tracked menu"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] destroying menu"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] Registering menu action:  Detach Player"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] Adding separator"));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] Clearing menu items"));
}

TEST_F(ContextMenuManagerTest, MenuLeftOpenClosesItselfAfter15SecondsAndRunsNothing) {
  bool opened = false;
  // The step only notes that the menu opened. Nothing clicks or presses a key, so the menu's own
  // timer has to end show.
  whenOpen([&](GtkWidget*) { opened = true; });
  const auto start = std::chrono::steady_clock::now();
  manager_.show(originX_ + 10, originY_ + 10, window_);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_TRUE(opened);
  // Only a lower bound: a slow machine may close the menu later, never sooner.
  EXPECT_GE(took, 15000);
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(velkor::test::openPopupMenu(), nullptr);
}

TEST_F(ContextMenuManagerTest, LockPasswordSuppressesTheMenuUntilUnlockedForGood) {
  const std::string secret = "hunter2-lock";
  Settings::setString("lockPassword", secret);
  // Taken before both showings, so the last checks cover everything logged about either password.
  LogMark mark;
  manager_.show(originX_ + 10, originY_ + 10, window_);
  EXPECT_EQ(builds_, 0);
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] suppressing context menu due to lockPassword"));
  EXPECT_FALSE(mark.has("created menu"));

  // Unlocking takes two calls: the first returns false, the second true.
  EXPECT_FALSE(manager_.unlock());
  EXPECT_TRUE(manager_.unlock());
  // A new password set after the unlock must not lock the menu again.
  Settings::setString("lockPassword", "changed-later");
  bool opened = false;
  whenOpen([&](GtkWidget*) {
    opened = true;
    input_.key(XK_Escape);
  });
  manager_.show(originX_ + 10, originY_ + 10, window_);
  EXPECT_TRUE(opened);
  EXPECT_EQ(builds_, 1);
  EXPECT_TRUE(chosen_.empty());
  EXPECT_FALSE(mark.has(secret));
  EXPECT_FALSE(mark.has("changed-later"));
  Settings::setString("lockPassword", "");
}

TEST_F(ContextMenuManagerTest, SecondShowingWhileOpenReopensAtThePointer) {
  int secondX = 0, secondY = 0;
  LogMark mark;
  // The pointer rests at +200, +150, away from both requested points (+20, +20 and +5, +5), so the
  // reopened menu's origin shows which position was used.
  input_.moveTo(originX_ + 200, originY_ + 150);
  whenOpen([&](GtkWidget*) {
    // A right-click while the menu tracks.
    manager_.show(originX_ + 5, originY_ + 5, window_);
    // Queued from inside a running step, for the reopened menu; this relies on pending_ being
    // emptied before the step is called.
    whenOpen([&](GtkWidget* second) {
      velkor::test::popupOrigin(second, secondX, secondY);
      input_.key(XK_Escape);
    });
  });
  manager_.show(originX_ + 20, originY_ + 20, window_);
  // The reopened menu runs its own loop; wait for it to close too.
  ASSERT_TRUE(velkor::test::pumpUntil(
      [&] { return secondX != 0 && !ContextMenuManager::menuActive(); }, 10000));
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] menu is active"));
  EXPECT_EQ(secondX, originX_ + 200);
  EXPECT_EQ(secondY, originY_ + 150);
  // One build for the outer show, one for the show made while the menu is open, and one for the
  // reopening.
  EXPECT_EQ(builds_, 3);
  EXPECT_TRUE(chosen_.empty());
}

// What GLib and GTK write to standard error (their warnings and criticals) while it lives.
class StderrCapture {
 public:
  // Swapping the descriptor, not the stream, also catches libraries that write to it directly. The
  // flush first sends text already buffered to the real standard error.
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Covers tests that leave early through a failed ASSERT; after text() it does nothing.
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture; what was written.
  std::string text() {
    // Restored before reading, so that failure messages printed later reach the real standard
    // error.
    restore();
    std::string all;
    // The duplicated descriptor shares its file offset with file_, which the captured writes left
    // at the end.
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      all.append(buffer, n);
    return all;
  }

 private:
  void restore() {
    // A saved_ of -1 marks the capture as already ended, which lets both text() and the destructor
    // call this.
    if (saved_ < 0)
      return;
    // Flushes while the descriptor still points at the file; buffered text would otherwise come
    // out on the real standard error.
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// The owner window goes (the player closed from the monitor) right after a second
// right-click asked for a fresh menu: nothing is reopened for the gone window.
TEST_F(ContextMenuManagerTest, OwnerClosedWhileAReopenWaitsOpensNothing) {
  StderrCapture warnings;
  LogMark mark;
  whenOpen([&](GtkWidget*) {
    // The order matters: the reopening is requested while the window still exists, and the window
    // goes before the first menu's loop has ended.
    manager_.show(originX_ + 5, originY_ + 5, window_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  });
  manager_.show(originX_ + 20, originY_ + 20, window_);
  // A full second of looping gives a wrongly reopened menu time to appear.
  velkor::test::pumpFor(1000);
  EXPECT_TRUE(mark.has("[INFO] [ContextMenuManager] menu is active"));
  EXPECT_FALSE(ContextMenuManager::menuActive());
  EXPECT_EQ(velkor::test::openPopupMenu(), nullptr);
  // The two calls to show each build once; the third build seen in the reopening test must be
  // missing here.
  EXPECT_EQ(builds_, 2);
  EXPECT_TRUE(chosen_.empty());
  const std::string written = warnings.text();
  EXPECT_EQ(written.find("WARNING"), std::string::npos) << written;
  EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
}

// Another client holds the pointer: the menu's grab fails until it lets go 300 ms later.
// The tries go on from a timer, so the thread's other sources keep running meanwhile,
// the release among them, and the menu opens after it.
TEST_F(ContextMenuManagerTest, PointerHeldElsewhereIsRetriedWithoutStoppingTheThread) {
  // X grabs belong to a client connection. A grab taken through GTK's own display would not make
  // the menu's grab fail, so a second connection is opened.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(other, False);

  // Times are microseconds from g_get_monotonic_time. The struct lives on the test's stack while
  // two timers point to it, so both must be gone before the test returns.
  struct Ticks {
    gint64 last = 0;
    gint64 longestGap = 0;
    gint64 released = 0;
    Display* other = nullptr;
  } ticks;
  ticks.other = other;
  ticks.last = g_get_monotonic_time();
  const guint ticker = g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* t = static_cast<Ticks*>(data);
        const gint64 now = g_get_monotonic_time();
        // The ticker is due every 10 ms; a much longer gap means something blocked the thread.
        t->longestGap = std::max(t->longestGap, now - t->last);
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  const guint release = g_timeout_add(
      300,
      +[](gpointer data) -> gboolean {
        auto* t = static_cast<Ticks*>(data);
        XUngrabPointer(t->other, CurrentTime);
        // XUngrabPointer only queues the request. The sync makes sure the server has handled it
        // before the release time is noted.
        XSync(t->other, False);
        t->released = g_get_monotonic_time();
        return G_SOURCE_REMOVE;
      },
      &ticks);

  gint64 opened = 0;
  whenOpen([&](GtkWidget*) {
    opened = g_get_monotonic_time();
    input_.key(XK_Escape);
  });
  manager_.show(originX_ + 30, originY_ + 30, window_);
  g_source_remove(ticker);
  // Once it has run, the release timer has removed itself, and removing its id again would draw a
  // GLib critical.
  if (ticks.released == 0)
    g_source_remove(release);
  XCloseDisplay(other);

  ASSERT_NE(ticks.released, 0) << "the release never ran while the menu was tried";
  EXPECT_GT(opened, ticks.released) << "the menu opened after the pointer was free";
  // 400,000 microseconds is 400 ms, against a pointer held for 300 ms.
  EXPECT_LT(ticks.longestGap, 400 * 1000) << "longest stop of the thread in microseconds";
  EXPECT_TRUE(chosen_.empty());
  EXPECT_FALSE(ContextMenuManager::menuActive());
}

TEST(MenuLabelTest, LanguagesAndFallbacks) {
  struct Case {
    std::string language;
    MenuItemId id;
    std::string label;
  };
  const Case cases[] = {
      {"en", MenuItemId::ServerSettings, "Server Settings"},
      {"pt", MenuItemId::ServerSettings, "Configurações do Servidor"},
      {"es", MenuItemId::PlayerSettings, "Configuración del Reproductor"},
      {"pt", MenuItemId::DetachPlayer, "Desassociar Player"},
      {"es", MenuItemId::Quit, "Salir"},
      {"pt", MenuItemId::MediaInternals, "Internos de Mídia"},
      {"fr", MenuItemId::GpuInfo, "GPU Info"},
      {"", MenuItemId::VersionInfo, "Version Info"},
  };
  // "fr" has no labels of its own and gets the English ones.
  for (const Case& c : cases)
    EXPECT_EQ(menuLabel(c.language, static_cast<int>(c.id)), c.label) << c.language;
  // Each language has seven labels, so id 7 matches none; the answer is "Unknown" even for
  // Portuguese.
  EXPECT_EQ(menuLabel("pt", 7), "Unknown");
  EXPECT_EQ(menuLabelTable().size(), 3u);
  for (const auto& [language, labels] : menuLabelTable())
    EXPECT_EQ(labels.size(), 7u) << language;
}

}  // namespace
