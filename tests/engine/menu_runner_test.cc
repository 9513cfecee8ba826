// CefMenuRunner on an X server of its own: the popup shows the model's labels and
// separators at the point asked for, returns the chosen item's command id, and ends with
// -1 when cancelled, also while a pointer held by another client keeps it from opening,
// or when the pointer is never let go.
#include "engine/browser/cef_menu_runner.h"

// GoogleTest before Xlib, whose macros (None) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// The GtkMenu of the process's open popup, or null.
GtkWidget* openPopupMenu() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = child;
  }
  g_list_free(toplevels);
  return found;
}

// Runs `step` with the popup once it is open, from a source inside RunMenuAt's loop.
guint whenOpen(std::function<void(GtkWidget*)>* step) {
  return g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<std::function<void(GtkWidget*)>*>(data);
        GtkWidget* menu = openPopupMenu();
        if (!menu)
          return G_SOURCE_CONTINUE;
        (*pending)(menu);
        return G_SOURCE_REMOVE;
      },
      step);
}

class MenuRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    owner_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_move(owner_, 50, 50);
    gtk_window_resize(owner_, 300, 200);
    gtk_widget_show(GTK_WIDGET(owner_));
    model_ = CefMenuModel::CreateMenuModel();
    model_->AddItem(7, "Seven");
    model_->AddSeparator();
    model_->AddItem(9, "Nine");
  }
  void TearDown() override { gtk_widget_destroy(GTK_WIDGET(owner_)); }

  GtkWindow* owner_ = nullptr;
  CefRefPtr<CefMenuModel> model_;
};

TEST_F(MenuRunnerTest, ChosenItemGivesItsCommandIdAndSeparatorsShowAsSeparators) {
  CefRefPtr<CefMenuRunner> runner = CefMenuRunner::Create(model_);
  std::vector<std::string> labels;
  int x = 0, y = 0;
  std::function<void(GtkWidget*)> step = [&](GtkWidget* menu) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* nine = nullptr;
    for (GList* l = children; l; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      std::string label =
          GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
      labels.push_back(label);
      if (label == "Nine")
        nine = item;
    }
    g_list_free(children);
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
    ASSERT_TRUE(nine);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), nine, TRUE);
  };
  whenOpen(&step);
  EXPECT_EQ(runner->RunMenuAt(owner_, CefPoint{120, 90}, 0), 9);
  EXPECT_EQ(labels, (std::vector<std::string>{"Seven", "-", "Nine"}));
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 90);
  EXPECT_EQ(openPopupMenu(), nullptr);
}

TEST_F(MenuRunnerTest, CancelClosesTheOpenMenuWithoutAChoice) {
  CefRefPtr<CefMenuRunner> runner = CefMenuRunner::Create(model_);
  bool opened = false;
  std::function<void(GtkWidget*)> step = [&](GtkWidget*) {
    opened = true;
    runner->Cancel();
  };
  whenOpen(&step);
  EXPECT_EQ(runner->RunMenuAt(owner_, CefPoint{60, 60}, 0), -1);
  EXPECT_TRUE(opened);
  EXPECT_EQ(openPopupMenu(), nullptr);
}

// Another client holds the pointer, so every try to open fails.
TEST_F(MenuRunnerTest, PointerHeldElsewhereEndsByCancelOrAfterTheLastTry) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  using Clock = std::chrono::steady_clock;
  auto millisSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };

  CefRefPtr<CefMenuRunner> cancelled = CefMenuRunner::Create(model_);
  g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        static_cast<CefMenuRunner*>(data)->Cancel();
        return G_SOURCE_REMOVE;
      },
      cancelled.get());
  Clock::time_point start = Clock::now();
  EXPECT_EQ(cancelled->RunMenuAt(owner_, CefPoint{60, 60}, 0), -1);
  EXPECT_LT(millisSince(start), 900) << "Cancel ended the tries";

  CefRefPtr<CefMenuRunner> givenUp = CefMenuRunner::Create(model_);
  start = Clock::now();
  EXPECT_EQ(givenUp->RunMenuAt(owner_, CefPoint{60, 60}, 0), -1);
  EXPECT_GE(millisSince(start), 49 * 20) << "fifty tries, 20 ms apart";
  EXPECT_EQ(openPopupMenu(), nullptr);

  XUngrabPointer(other, CurrentTime);
  XCloseDisplay(other);
}

}  // namespace
