// Top-level windows: a GtkWindow with a GtkOverlay whose main child is the first child
// view (it fills the window) and whose overlay is a GtkFixed layer for the panels. The
// layer passes input through where it has no child. Window-manager requests (full
// screen, above, activation) go through GDK; their outcome arrives as window-state and
// configure events; what the window manager states about the window is read through
// platform::XWindowService. With no window manager nobody would act on a full-screen request,
// so the window covers its monitor itself and follows the screen's RandR changes.
#include "engine/browser/views/cef_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace {

// Windows from creation until destruction.
std::set<CefRefPtr<CefWindow>>& openWindows() {
  static std::set<CefRefPtr<CefWindow>> windows;
  return windows;
}

}  // namespace

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  if (!CefCurrentlyOn(TID_UI)) {
    ENGINE_LOG(ERROR) << "[CefWindow] CreateTopLevelWindow off TID_UI";
    return nullptr;
  }
  CefRefPtr<CefWindow> window = new CefWindow(delegate);
  openWindows().insert(window);
  GtkWindow* gtkWindow = GTK_WINDOW(window->widget_);
  if (delegate) {
    bool isMenu = false;
    bool canActivateMenu = true;
    if (CefRefPtr<CefWindow> parent =
            delegate->GetParentWindow(window, &isMenu, &canActivateMenu)) {
      if (!parent->IsClosed())
        gtk_window_set_transient_for(gtkWindow, GTK_WINDOW(parent->widget_));
      gtk_window_set_modal(gtkWindow, delegate->IsWindowModalDialog(window));
    }
    if (delegate->IsFrameless(window))
      gtk_window_set_decorated(gtkWindow, FALSE);
    gtk_window_set_resizable(gtkWindow, delegate->CanResize(window));
  }
  CefRect bounds = delegate ? delegate->GetInitialBounds(window) : CefRect();
  if (bounds.IsEmpty()) {
    CefSize size = delegate ? delegate->GetPreferredSize(window) : CefSize();
    if (size.IsEmpty())
      size = CefSize{800, 600};
    gtk_window_set_default_size(gtkWindow, size.width, size.height);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
    window->bounds_ = CefRect(0, 0, size.width, size.height);
  } else {
    window->SetBounds(bounds);
  }
  if (delegate) {
    CefSize minimum = delegate->GetMinimumSize(window);
    if (!minimum.IsEmpty()) {
      GdkGeometry hints{};
      hints.min_width = minimum.width;
      hints.min_height = minimum.height;
      gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    window->initialState_ = delegate->GetInitialShowState(window);
  }
  gtk_widget_realize(window->widget_);
  if (window->boundsPending_)
    window->applyBounds();
  if (delegate) {
    unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (delegate->CanResize(window))
      functions |= GDK_FUNC_RESIZE;
    if (delegate->CanMaximize(window))
      functions |= GDK_FUNC_MAXIMIZE;
    if (delegate->CanMinimize(window))
      functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(window->widget_),
                             static_cast<GdkWMFunction>(functions));
  }

  if (delegate)
    delegate->OnWindowCreated(window);
  if (!window->closed_)
    window->Layout();
  return window;
}

void CefWindow::closeAllWindows() {
  std::set<CefRefPtr<CefWindow>> windows = openWindows();
  for (const CefRefPtr<CefWindow>& window : windows)
    window->destroyWindow();
}

CefWindow::CefWindow(CefRefPtr<CefWindowDelegate> delegate)
    : CefPanel(gtk_window_new(GTK_WINDOW_TOPLEVEL), delegate), windowDelegate_(delegate) {
  visible_ = false;
  overlay_ = gtk_overlay_new();
  layer_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(widget_), overlay_);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer_, TRUE);
  gtk_widget_show(overlay_);
  gtk_widget_show(layer_);
  g_signal_connect(widget_, "delete-event", G_CALLBACK(&CefWindow::onDelete), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(&CefWindow::onDestroy), this);
  g_signal_connect(widget_, "configure-event", G_CALLBACK(&CefWindow::onConfigure), this);
  gtk_widget_add_events(widget_, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(widget_, "property-notify-event", G_CALLBACK(&CefWindow::onProperty), this);
  g_signal_connect(widget_, "map-event", G_CALLBACK(&CefWindow::onMap), this);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(&CefWindow::onWindowState), this);
  g_signal_connect(widget_, "notify::is-active", G_CALLBACK(&CefWindow::onActive), this);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(&CefWindow::onOverlayAllocate), this);
  GdkScreen* screen = gtk_widget_get_screen(widget_);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(&CefWindow::onMonitorsChanged), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(&CefWindow::onMonitorsChanged), this);
}

CefWindow::~CefWindow() {
  if (css_)
    g_object_unref(css_);
}

void CefWindow::attachWidget(CefView* child) {
  if (!fillChild_) {
    fillChild_ = child;
    gtk_container_add(GTK_CONTAINER(overlay_), child->widget());
    return;
  }
  gtk_fixed_put(GTK_FIXED(layer_), child->widget(), child->GetBounds().x, child->GetBounds().y);
}

void CefWindow::detachWidget(CefView* child) {
  if (child == fillChild_) {
    fillChild_ = nullptr;
    gtk_container_remove(GTK_CONTAINER(overlay_), child->widget());
    return;
  }
  gtk_container_remove(GTK_CONTAINER(layer_), child->widget());
}

void CefWindow::placeChild(CefView* child) {
  // The fill child takes the overlay's whole allocation by itself.
  if (child == fillChild_)
    return;
  CefRect bounds = child->GetBounds();
  gtk_fixed_move(GTK_FIXED(layer_), child->widget(), bounds.x, bounds.y);
  gtk_widget_set_size_request(child->widget(), std::max(bounds.width, 0),
                              std::max(bounds.height, 0));
}

void CefWindow::layoutChildren() {
  if (closed_)
    return;
  // Every child starts from the content area; panel delegates move theirs from there.
  int width = allocatedWidth_;
  int height = allocatedHeight_;
  if (width <= 0 || height <= 0) {
    width = bounds_.width;
    height = bounds_.height;
  }
  std::vector<CefRefPtr<CefView>> children = children_;
  for (CefRefPtr<CefView>& child : children) {
    child->storeBounds(CefRect(0, 0, width, height));
    child->layoutChildren();
    if (CefRefPtr<CefViewDelegate> delegate = child->GetDelegate())
      delegate->OnLayoutChanged(child, child->GetBounds());
  }
}

void CefWindow::onOverlayAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  if (allocation->width == self->allocatedWidth_ && allocation->height == self->allocatedHeight_)
    return;
  self->allocatedWidth_ = allocation->width;
  self->allocatedHeight_ = allocation->height;
  // Not inside the allocation pass: the layout changes size requests.
  self->InvalidateLayout();
}

void CefWindow::Show() {
  if (closed_)
    return;
  visible_ = true;
  // The first show brings the window up in the delegate's initial state.
  cef_show_state_t state = std::exchange(initialState_, CEF_SHOW_STATE_NORMAL);
  if (state == CEF_SHOW_STATE_MAXIMIZED)
    gtk_window_maximize(GTK_WINDOW(widget_));
  if (state == CEF_SHOW_STATE_FULLSCREEN)
    SetFullscreen(true);
  gtk_widget_show(widget_);
  if (state == CEF_SHOW_STATE_MINIMIZED)
    gtk_window_iconify(GTK_WINDOW(widget_));
}

void CefWindow::Hide() {
  if (closed_)
    return;
  visible_ = false;
  gtk_widget_hide(widget_);
}

bool CefWindow::IsVisible() {
  return !closed_ && gtk_widget_get_visible(widget_);
}

void CefWindow::SetVisible(bool visible) {
  visible ? Show() : Hide();
}

void CefWindow::SetTitle(const CefString& title) {
  if (!closed_)
    gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
}

CefString CefWindow::GetTitle() {
  const char* title = closed_ ? nullptr : gtk_window_get_title(GTK_WINDOW(widget_));
  return title ? CefString(title) : CefString();
}

std::optional<platform::FrameExtents> CefWindow::frameExtents() {
  platform::XWindowService* service = platform::XWindowService::get();
  CefWindowHandle handle = GetWindowHandle();
  if (!service || !handle)
    return std::nullopt;
  return service->frameExtents(handle);
}

void CefWindow::requestFrameExtents() {
  platform::XWindowService* service = platform::XWindowService::get();
  CefWindowHandle handle = GetWindowHandle();
  if (!service || !handle || gtk_widget_get_mapped(widget_))
    return;
  service->requestFrameExtents(handle);
}

void CefWindow::SetBounds(const CefRect& bounds) {
  if (closed_)
    return;
  if (ownFullscreen_) {
    restoreBounds_ = bounds;
    return;
  }
  requestedBounds_ = bounds;
  boundsPending_ = true;
  applyBounds();
}

void CefWindow::applyBounds() {
  std::optional<platform::FrameExtents> known = frameExtents();
  platform::FrameExtents frame = known.value_or(platform::FrameExtents{});
  // The frame is in physical pixels, the content in DIP: the content takes what is left
  // of the outer size, to the nearest DIP.
  GdkWindow* gdkWindow = gtk_widget_get_window(widget_);
  long scale = gdkWindow ? std::max(gdk_window_get_scale_factor(gdkWindow), 1) : 1;
  auto content = [scale](int outer, long frameSum) {
    long physical = static_cast<long>(outer) * scale - frameSum;
    return static_cast<int>(std::max((physical + scale / 2) / scale, 1L));
  };
  int width = content(requestedBounds_.width, frame.left + frame.right);
  int height = content(requestedBounds_.height, frame.top + frame.bottom);
  gtk_window_move(GTK_WINDOW(widget_), requestedBounds_.x, requestedBounds_.y);
  if (gtk_window_get_resizable(GTK_WINDOW(widget_))) {
    gtk_window_resize(GTK_WINDOW(widget_), width, height);
  } else {
    // A fixed-size window takes its size from its size request.
    gtk_widget_set_size_request(widget_, width, height);
    gtk_window_resize(GTK_WINDOW(widget_), width, height);
  }
  bounds_ = requestedBounds_;
  // The frame is settled once the window manager has mapped the window in it (the extents
  // it reports before may be an estimate), or when there is no window manager that would.
  if (known && mappedByWm_) {
    boundsPending_ = false;
  } else if (platform::XWindowService* service = platform::XWindowService::get();
             service && GetWindowHandle() && !service->supportsNetWmHint("_NET_FRAME_EXTENTS")) {
    boundsPending_ = false;
  } else {
    requestFrameExtents();
  }
}

gboolean CefWindow::onMap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  self->mappedByWm_ = true;
  if (self->boundsPending_ && !self->closed_) {
    CefRefPtr<CefWindow> keep(self);
    self->applyBounds();
  }
  return FALSE;
}

gboolean CefWindow::onProperty(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  if (self->closed_ || event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
    return FALSE;
  CefRefPtr<CefWindow> keep(self);
  if (self->boundsPending_)
    self->applyBounds();
  if (self->windowDelegate_ && !self->closed_)
    self->windowDelegate_->OnWindowFrameChanged(self);
  return FALSE;
}

CefRect CefWindow::GetBounds() {
  GdkWindow* gdkWindow = closed_ ? nullptr : gtk_widget_get_window(widget_);
  if (!gdkWindow || !gtk_widget_get_mapped(widget_) || boundsPending_)
    return bounds_;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdkWindow, &frame);
  return CefRect(frame.x, frame.y, frame.width, frame.height);
}

CefRect CefWindow::GetClientAreaBoundsInScreen() {
  GdkWindow* gdkWindow = closed_ ? nullptr : gtk_widget_get_window(widget_);
  if (!gdkWindow || !gtk_widget_get_mapped(widget_))
    return bounds_;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdkWindow, &x, &y);
  return CefRect(x, y, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow));
}

void CefWindow::SetFullscreen(bool fullscreen) {
  if (closed_ || fullscreen == fullscreen_)
    return;
  fullscreen_ = fullscreen;
  CefRefPtr<CefWindow> keep(this);
  if (windowDelegate_)
    windowDelegate_->OnWindowFullscreenTransition(this, false);
  if (fullscreen && !windowManagerRunning()) {
    // With no window manager only this window moves itself: the bounds last set are where
    // it is or is about to be (the toolkit moves at once but resizes later).
    restoreBounds_ = requestedBounds_.IsEmpty() ? GetBounds() : requestedBounds_;
    ownFullscreen_ = true;
    placeOverMonitor();
  } else if (!fullscreen && ownFullscreen_) {
    ownFullscreen_ = false;
    SetBounds(restoreBounds_);
  } else {
    fullscreen ? gtk_window_fullscreen(GTK_WINDOW(widget_))
               : gtk_window_unfullscreen(GTK_WINDOW(widget_));
    return;
  }
  if (windowDelegate_ && !closed_)
    windowDelegate_->OnWindowFullscreenTransition(this, true);
}

bool CefWindow::windowManagerRunning() {
  platform::XWindowService* service = platform::XWindowService::get();
  return !service || service->windowManagerRunning();
}

void CefWindow::placeOverMonitor() {
  GdkDisplay* display = gtk_widget_get_display(widget_);
  const CefRect& current = restoreBounds_;
  GdkMonitor* best = nullptr;
  long bestArea = 0;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    long width =
        std::min(current.x + current.width, area.x + area.width) - std::max(current.x, area.x);
    long height =
        std::min(current.y + current.height, area.y + area.height) - std::max(current.y, area.y);
    if (width > 0 && height > 0 && width * height > bestArea) {
      best = monitor;
      bestArea = width * height;
    }
  }
  if (!best)
    best = gdk_display_get_primary_monitor(display);
  if (!best && gdk_display_get_n_monitors(display) > 0)
    best = gdk_display_get_monitor(display, 0);
  if (!best)
    return;
  GdkRectangle area;
  gdk_monitor_get_geometry(best, &area);
  requestedBounds_ = CefRect(area.x, area.y, area.width, area.height);
  boundsPending_ = true;
  applyBounds();
}

void CefWindow::onMonitorsChanged(GdkScreen*, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  if (self->closed_ || !self->ownFullscreen_)
    return;
  CefRefPtr<CefWindow> keep(self);
  self->placeOverMonitor();
}

bool CefWindow::IsFullscreen() {
  return fullscreen_;
}

void CefWindow::SetAlwaysOnTop(bool onTop) {
  if (closed_)
    return;
  alwaysOnTop_ = onTop;
  gtk_window_set_keep_above(GTK_WINDOW(widget_), onTop);
}

bool CefWindow::IsAlwaysOnTop() {
  return alwaysOnTop_;
}

void CefWindow::Activate() {
  GdkWindow* gdkWindow = closed_ ? nullptr : gtk_widget_get_window(widget_);
  if (gdkWindow && gtk_widget_get_visible(widget_))
    gdk_window_focus(gdkWindow, gtk_get_current_event_time());
}

bool CefWindow::IsActive() {
  return !closed_ && gtk_window_is_active(GTK_WINDOW(widget_));
}

void CefWindow::BringToTop() {
  GdkWindow* gdkWindow = closed_ ? nullptr : gtk_widget_get_window(widget_);
  if (gdkWindow)
    gdk_window_raise(gdkWindow);
}

void CefWindow::Minimize() {
  if (!closed_)
    gtk_window_iconify(GTK_WINDOW(widget_));
}

void CefWindow::Maximize() {
  if (!closed_)
    gtk_window_maximize(GTK_WINDOW(widget_));
}

void CefWindow::Restore() {
  if (closed_)
    return;
  gtk_window_deiconify(GTK_WINDOW(widget_));
  gtk_window_unmaximize(GTK_WINDOW(widget_));
}

void CefWindow::Close() {
  if (closed_ || closing_)
    return;
  CefRefPtr<CefWindow> keep(this);
  if (windowDelegate_ && !windowDelegate_->CanClose(this))
    return;
  destroyWindow();
}

void CefWindow::destroyWindow() {
  if (closed_ || closing_)
    return;
  closing_ = true;
  CefRefPtr<CefWindow> keep(this);
  if (windowDelegate_)
    windowDelegate_->OnWindowClosing(this);
  gtk_widget_destroy(widget_);
}

gboolean CefWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close button: the same path as Close.
  static_cast<CefWindow*>(data)->Close();
  return TRUE;
}

void CefWindow::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  if (self->closed_)
    return;
  CefRefPtr<CefWindow> keep(self);
  self->closing_ = true;
  // The content goes first, so that browsers close before the delegate hears of it.
  std::vector<CefRefPtr<CefView>> children = self->children_;
  for (CefRefPtr<CefView>& child : children)
    gtk_widget_destroy(child->widget());
  self->closed_ = true;
  g_signal_handlers_disconnect_by_data(self->overlay_, self);
  g_signal_handlers_disconnect_by_data(self->widget_, self);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(self->widget_), self);
  if (self->layoutSource_) {
    g_source_remove(self->layoutSource_);
    self->layoutSource_ = 0;
  }
  if (self->windowDelegate_)
    self->windowDelegate_->OnWindowDestroyed(self);
  for (CefRefPtr<CefView>& child : children) {
    child->setParent(nullptr);
    child->windowChanged(false);
  }
  self->children_.clear();
  self->fillChild_ = nullptr;
  openWindows().erase(self);
}

gboolean CefWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  // Sizes on the way to bounds still being set are not reported.
  if (self->boundsPending_)
    return FALSE;
  CefRefPtr<CefWindow> keep(self);
  CefRect bounds = self->GetBounds();
  if (bounds != self->bounds_) {
    self->bounds_ = bounds;
    if (self->windowDelegate_)
      self->windowDelegate_->OnWindowBoundsChanged(self, bounds);
  }
  return FALSE;
}

gboolean CefWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
    return FALSE;
  CefRefPtr<CefWindow> keep(self);
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  if (self->windowDelegate_)
    self->windowDelegate_->OnWindowFullscreenTransition(self, true);
  return FALSE;
}

void CefWindow::onActive(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<CefWindow*>(data);
  CefRefPtr<CefWindow> keep(self);
  if (self->windowDelegate_)
    self->windowDelegate_->OnWindowActivationChanged(
        self, gtk_window_is_active(GTK_WINDOW(self->widget_)));
}

void CefWindow::SetBackgroundColor(cef_color_t color) {
  CefPanel::SetBackgroundColor(color);
  if (closed_)
    return;
  GdkRGBA rgba = cefColorToRgba(color);
  g_autofree char* text = gdk_rgba_to_string(&rgba);
  std::string css = std::string("window { background-color: ") + text + "; }";
  if (!css_) {
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

void CefWindow::RequestFocus() {
  if (fillChild_)
    fillChild_->RequestFocus();
}

CefWindowHandle CefWindow::GetWindowHandle() {
  GdkWindow* gdkWindow = closed_ ? nullptr : gtk_widget_get_window(widget_);
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
    return 0;
  return GDK_WINDOW_XID(gdkWindow);
}

CefRefPtr<CefWindow> CefWindow::GetForWindowHandle(CefWindowHandle handle) {
  if (!handle)
    return nullptr;
  for (const CefRefPtr<CefWindow>& window : openWindows()) {
    if (window->GetWindowHandle() == handle)
      return window;
  }
  return nullptr;
}

bool CefWindow::IsMapped() {
  return !closed_ && gtk_widget_get_mapped(widget_);
}

int CefWindow::GetScaleFactor() {
  GdkWindow* gdkWindow = GetWindowHandle() ? gtk_widget_get_window(widget_) : nullptr;
  return gdkWindow ? gdk_window_get_scale_factor(gdkWindow) : 1;
}

namespace {

CefInsets toInsets(const platform::FrameExtents& frame) {
  return CefInsets{static_cast<int>(frame.top), static_cast<int>(frame.left),
                   static_cast<int>(frame.bottom), static_cast<int>(frame.right)};
}

}  // namespace

CefInsets CefWindow::GetFrameInsets() {
  return toInsets(frameExtents().value_or(platform::FrameExtents{}));
}

CefInsets CefWindow::RequestFrameInsets(int timeoutMs) {
  platform::XWindowService* service = platform::XWindowService::get();
  CefWindowHandle handle = GetWindowHandle();
  if (!service || !handle)
    return CefInsets{};
  return toInsets(service->awaitFrameExtents(handle, timeoutMs));
}

bool CefWindow::IsFramed() {
  platform::XWindowService* service = platform::XWindowService::get();
  CefWindowHandle handle = GetWindowHandle();
  if (!service || !handle)
    return true;
  std::vector<long> hints = service->motifHints(handle);
  return !(hints.size() >= 3 && (hints[0] & 2) && hints[2] == 0);
}

void CefWindow::SetFramed(bool framed) {
  platform::XWindowService* service = platform::XWindowService::get();
  if (CefWindowHandle handle = GetWindowHandle(); service && handle)
    service->setFramed(handle, framed);
}

void CefWindow::RemoveMinimizeMaximize() {
  platform::XWindowService* service = platform::XWindowService::get();
  if (CefWindowHandle handle = GetWindowHandle(); service && handle)
    service->removeMinimizeMaximize(handle);
}
