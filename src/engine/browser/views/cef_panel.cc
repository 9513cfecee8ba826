// Panels: child views at fixed rectangles in a GtkFixed, or filling the panel. The
// background colour is painted by the panel itself (a GtkFixed draws nothing).
#include "engine/browser/views/cef_panel.h"

#include <algorithm>

#include "engine/browser/views/cef_window.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

CefRefPtr<CefPanel> CefPanel::CreatePanel(CefRefPtr<CefPanelDelegate> delegate) {
  if (!CefCurrentlyOn(TID_UI)) {
    ENGINE_LOG(ERROR) << "[CefPanel] CreatePanel off TID_UI";
    return nullptr;
  }
  return new CefPanel(gtk_fixed_new(), delegate);
}

CefPanel::CefPanel(GtkWidget* widget, CefRefPtr<CefPanelDelegate> delegate)
    : CefView(widget, delegate) {
  if (GTK_IS_FIXED(widget_))
    g_signal_connect(widget_, "draw", G_CALLBACK(&CefPanel::onDraw), this);
}

gboolean CefPanel::onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CefPanel*>(data);
  if (self->background_ >> 24) {
    GdkRGBA rgba = cefColorToRgba(self->background_);
    gdk_cairo_set_source_rgba(cr, &rgba);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
  }
  return FALSE;
}

CefRefPtr<CefPanelDelegate> CefPanel::GetDelegate() {
  return dynamic_cast<CefPanelDelegate*>(delegate_.get());
}

bool CefPanel::inWindow() {
  return GetWindow() != nullptr;
}

void CefPanel::AddChildView(CefRefPtr<CefView> view) {
  if (!view || view.get() == this)
    return;
  if (CefView* old = view->parent()) {
    if (CefRefPtr<CefPanel> oldPanel = old->AsPanel())
      oldPanel->RemoveChildView(view);
  }
  CefRefPtr<CefPanel> keep(this);
  children_.push_back(view);
  view->setParent(this);
  attachWidget(view.get());
  placeChild(view.get());
  if (CefRefPtr<CefViewDelegate> delegate = view->GetDelegate())
    delegate->OnParentViewChanged(view, true, this);
  if (delegate_)
    delegate_->OnChildViewChanged(this, true, view);
  if (inWindow())
    view->windowChanged(true);
  InvalidateLayout();
}

void CefPanel::RemoveChildView(CefRefPtr<CefView> view) {
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end())
    return;
  CefRefPtr<CefPanel> keep(this);
  bool wasInWindow = inWindow();
  detachWidget(view.get());
  children_.erase(it);
  view->setParent(nullptr);
  if (CefRefPtr<CefViewDelegate> delegate = view->GetDelegate())
    delegate->OnParentViewChanged(view, false, this);
  if (delegate_)
    delegate_->OnChildViewChanged(this, false, view);
  if (wasInWindow)
    view->windowChanged(false);
}

CefRefPtr<CefView> CefPanel::GetChildViewAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= children_.size())
    return nullptr;
  return children_[static_cast<size_t>(index)];
}

void CefPanel::SetToFillLayout() {
  fill_ = true;
  Layout();
}

void CefPanel::Layout() {
  CefRefPtr<CefPanel> keep(this);
  layoutChildren();
}

void CefPanel::layoutChildren() {
  if (!isFillLayout())
    return;
  CefSize size = GetSize();
  // A copy: delegates may add or remove views while they are told.
  std::vector<CefRefPtr<CefView>> children = children_;
  for (CefRefPtr<CefView>& child : children) {
    CefRect fill(0, 0, size.width, size.height);
    if (!child->storeBounds(fill)) {
      // Unchanged bounds still count as a layout pass for the child.
      child->layoutChildren();
      if (CefRefPtr<CefViewDelegate> delegate = child->GetDelegate())
        delegate->OnLayoutChanged(child, child->GetBounds());
      continue;
    }
    child->layoutChildren();
    if (CefRefPtr<CefViewDelegate> delegate = child->GetDelegate())
      delegate->OnLayoutChanged(child, child->GetBounds());
  }
}

void CefPanel::attachWidget(CefView* child) {
  gtk_fixed_put(GTK_FIXED(widget_), child->widget(), child->GetBounds().x, child->GetBounds().y);
}

void CefPanel::detachWidget(CefView* child) {
  gtk_container_remove(GTK_CONTAINER(widget_), child->widget());
}

void CefPanel::placeChild(CefView* child) {
  CefRect bounds = child->GetBounds();
  gtk_fixed_move(GTK_FIXED(widget_), child->widget(), bounds.x, bounds.y);
  gtk_widget_set_size_request(child->widget(), std::max(bounds.width, 0),
                              std::max(bounds.height, 0));
}

void CefPanel::SetBackgroundColor(cef_color_t color) {
  CefView::SetBackgroundColor(color);
  gtk_widget_queue_draw(widget_);
}

void CefPanel::RequestFocus() {
  if (!children_.empty())
    children_.front()->RequestFocus();
}

void CefPanel::windowChanged(bool added) {
  CefView::windowChanged(added);
  std::vector<CefRefPtr<CefView>> children = children_;
  for (CefRefPtr<CefView>& child : children)
    child->windowChanged(added);
}
