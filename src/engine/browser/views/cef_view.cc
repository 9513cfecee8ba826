// Views: the common part of every view (bounds, visibility, focus, parent chain,
// deferred layout).
#include "engine/browser/views/cef_view.h"

#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_panel.h"
#include "engine/browser/views/cef_window.h"

GdkRGBA cefColorToRgba(cef_color_t color) {
  GdkRGBA rgba;
  rgba.alpha = ((color >> 24) & 0xFF) / 255.0;
  rgba.red = ((color >> 16) & 0xFF) / 255.0;
  rgba.green = ((color >> 8) & 0xFF) / 255.0;
  rgba.blue = (color & 0xFF) / 255.0;
  return rgba;
}

CefView::CefView(GtkWidget* widget, CefRefPtr<CefViewDelegate> delegate)
    : widget_(GTK_WIDGET(g_object_ref_sink(widget))), delegate_(std::move(delegate)) {
  // A top-level window is shown by CefWindow::Show, any other view at creation.
  if (!GTK_IS_WINDOW(widget_))
    gtk_widget_show(widget_);
}

CefView::~CefView() {
  if (layoutSource_)
    g_source_remove(layoutSource_);
  g_object_unref(widget_);
}

bool CefView::Release() const {
  if (refCount_.Release()) {
    delete this;
    return true;
  }
  return false;
}

CefRefPtr<CefBrowserView> CefView::AsBrowserView() {
  return nullptr;
}

CefRefPtr<CefPanel> CefView::AsPanel() {
  return nullptr;
}

CefRefPtr<CefWindow> CefView::AsWindow() {
  return nullptr;
}

bool CefView::storeBounds(const CefRect& bounds) {
  if (bounds == bounds_)
    return false;
  bounds_ = bounds;
  if (parent_)
    static_cast<CefPanel*>(parent_)->placeChild(this);
  return true;
}

void CefView::SetBounds(const CefRect& bounds) {
  if (!storeBounds(bounds))
    return;
  CefRefPtr<CefView> keep(this);
  layoutChildren();
  if (delegate_)
    delegate_->OnLayoutChanged(this, bounds_);
}

CefRect CefView::GetBounds() {
  return bounds_;
}

CefPoint CefView::GetPosition() {
  CefRect bounds = GetBounds();
  return CefPoint{bounds.x, bounds.y};
}

CefSize CefView::GetSize() {
  CefRect bounds = GetBounds();
  return CefSize{bounds.width, bounds.height};
}

void CefView::SetVisible(bool visible) {
  visible_ = visible;
  gtk_widget_set_visible(widget_, visible);
  // What lay under the view is drawn again: the views above the fill child sit in an
  // overlay layer of their own.
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
  if (gtk_widget_is_toplevel(toplevel))
    gtk_widget_queue_draw(toplevel);
}

bool CefView::IsVisible() {
  return visible_;
}

void CefView::RequestFocus() {
  gtk_widget_grab_focus(widget_);
}

void CefView::SetBackgroundColor(cef_color_t color) {
  background_ = color;
}

CefRefPtr<CefWindow> CefView::GetWindow() {
  CefView* view = this;
  while (view->parent_)
    view = view->parent_;
  return view->AsWindow();
}

CefRefPtr<CefView> CefView::GetParentView() {
  return parent_;
}

void CefView::InvalidateLayout() {
  CefRefPtr<CefWindow> window = GetWindow();
  if (!window || window->layoutSource_)
    return;
  CefWindow* target = window.get();
  target->AddRef();
  window->layoutSource_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CefWindow*>(data);
        self->layoutSource_ = 0;
        if (!self->IsClosed())
          self->Layout();
        return G_SOURCE_REMOVE;
      },
      target, [](gpointer data) { static_cast<CefWindow*>(data)->Release(); });
  g_source_set_name_by_id(window->layoutSource_, "[engine] view layout");
}

void CefView::windowChanged(bool added) {
  if (delegate_)
    delegate_->OnWindowChanged(this, added);
}
