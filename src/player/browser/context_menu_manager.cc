// show() blocks like a modal menu: the engine's menu runner pops the entries up and runs a
// nested main loop until one is chosen or the menu is gone; the 15 s self-close and a
// second right-click end it from sources inside that loop.
#include "player/browser/context_menu_manager.h"

#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/settings.h"
#include "engine/browser/cef_menu_model.h"
#include "engine/browser/cef_menu_runner.h"
#include "engine/thread_check.h"

namespace {

constexpr guint kAutoCloseMs = 15000;

// The one open menu of the process.
bool menu_active_ = false;
CefMenuRunner* active_runner_ = nullptr;
guint close_timer_id_ = 0;

std::string threadId() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

void endMenu() {
  if (active_runner_)
    active_runner_->Cancel();
}

gboolean autoClose(gpointer) {
  if (g_source_get_id(g_main_current_source()) == close_timer_id_) {
    close_timer_id_ = 0;
    endMenu();
  }
  return G_SOURCE_REMOVE;
}

// A fresh menu for a right-click that came while one was open: waits until the old one
// is gone, then shows at the pointer. The owner window may close meanwhile (a quit from
// the monitor): it is held by a weak reference, and a gone owner gets no menu.
struct Reopen {
  ContextMenuManager* manager;
  GWeakRef owner;
};

gboolean reopen(gpointer data) {
  auto* request = static_cast<Reopen*>(data);
  if (menu_active_)
    return G_SOURCE_CONTINUE;
  g_autoptr(GObject) owner = G_OBJECT(g_weak_ref_get(&request->owner));
  if (!owner || gtk_widget_in_destruction(GTK_WIDGET(owner)))
    return G_SOURCE_REMOVE;
  CefPoint pointer = CefMenuRunner::GetPointerScreenPoint();
  request->manager->show(pointer.x, pointer.y, GTK_WINDOW(owner));
  return G_SOURCE_REMOVE;
}

void deleteReopen(gpointer data) {
  auto* request = static_cast<Reopen*>(data);
  g_weak_ref_clear(&request->owner);
  delete request;
}

}  // namespace

ContextMenuManager::ContextMenuManager() {
  LOG(INFO) << "[ContextMenuManager] Constructor";
}

ContextMenuManager::~ContextMenuManager() {
  LOG(INFO) << "[ContextMenuManager] Destructor";
  builder_ = nullptr;
  items_.clear();
}

void ContextMenuManager::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Clearing menu items";
  items_.clear();
}

void ContextMenuManager::addSeparator() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Adding separator";
  items_.push_back(ContextMenuItem{"", nullptr, true});
}

void ContextMenuManager::registerAction(const std::string& label, std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Registering menu action: " << label;
  items_.push_back(ContextMenuItem{label, std::move(action), false});
}

void ContextMenuManager::setBuilder(std::function<void()> builder) {
  builder_ = std::move(builder);
}

std::vector<ContextMenuItem> ContextMenuManager::items() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return items_;
}

bool ContextMenuManager::menuActive() {
  return menu_active_;
}

void ContextMenuManager::show(int x, int y, GtkWindow* owner, uint32_t pressTime) {
  CEF_REQUIRE_UI_THREAD();
  if (!Settings::getString("lockPassword").empty() && !unlocked_.load()) {
    LOG(INFO) << "[ContextMenuManager] suppressing context menu due to lockPassword";
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (builder_)
      builder_();
  }
  if (items_.empty())
    return;

  if (menu_active_) {
    std::ostringstream handle;
    handle << static_cast<const void*>(owner);
    LOG(INFO) << "[ContextMenuManager] menu is active" << threadId() << handle.str();
    endMenu();
    auto* request = new Reopen{this, {}};
    g_weak_ref_init(&request->owner, owner);
    const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, 10, reopen, request, deleteReopen);
    g_source_set_name_by_id(id, "[ContextMenuManager] reopen");
    return;
  }

  // Commands are numbered from 1 in menu order; separators take none.
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel();
  int command = 0;
  for (const ContextMenuItem& item : items_) {
    if (item.separator)
      model->AddSeparator();
    else
      model->AddItem(++command, item.label);
  }
  CefRefPtr<CefMenuRunner> runner = CefMenuRunner::Create(model);
  std::ostringstream menuHandle;
  menuHandle << runner->GetHandle();
  LOG(INFO) << "[ContextMenuManager] created menu" << menuHandle.str() << threadId();

  menu_active_ = true;
  active_runner_ = runner.get();
  LOG(INFO) << "[ContextMenuManager] tracking menu" << menuHandle.str() << threadId();

  close_timer_id_ = g_timeout_add(kAutoCloseMs, autoClose, nullptr);
  // A menu does not outlive its window (the player closed meanwhile).
  GWeakRef ownerRef;
  g_weak_ref_init(&ownerRef, owner);
  const gulong ownerGone =
      owner ? g_signal_connect(owner, "destroy",
                               G_CALLBACK(+[](GtkWidget*, gpointer) { endMenu(); }), nullptr)
            : 0;
  const int chosen = runner->RunMenuAt(owner, CefPoint{x, y}, pressTime);
  if (g_autoptr(GObject) alive = G_OBJECT(g_weak_ref_get(&ownerRef));
      alive && ownerGone != 0 && g_signal_handler_is_connected(alive, ownerGone))
    g_signal_handler_disconnect(alive, ownerGone);
  g_weak_ref_clear(&ownerRef);

  LOG(INFO) << "[ContextMenuManager] tracked menu" << threadId();
  if (close_timer_id_ != 0) {
    g_source_remove(close_timer_id_);
    close_timer_id_ = 0;
  }
  menu_active_ = false;

  if (chosen > 0) {
    // A copy: the action may rebuild or clear the entries.
    std::function<void()> action;
    int n = 0;
    for (const ContextMenuItem& item : items_) {
      if (!item.separator && ++n == chosen) {
        action = item.action;
        break;
      }
    }
    if (action)
      action();
  }

  LOG(INFO) << "[ContextMenuManager] destroying menu" << menuHandle.str() << threadId();
  active_runner_ = nullptr;
}
